// SPDX-License-Identifier: MIT
// The measurement readers' text rules, fed the bytes a supply might send, as
// the readers decode them: Latin-1 up to the first NUL.
#include "fuzzcheck.h"
#include "protocol/readingformat.h"
#include "protocol/readingvalues.h"
#include "protocol/replyfields.h"

#include <QRegularExpression>

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString reply = protocol::latin1UpToNul(fuzzcheck::bytes(data, size));

    // Output current: the cut field itself, or that field as a number with
    // exactly three decimals.
    QString cut = protocol::field(reply.trimmed(), 1);
    cut = cut.left(cut.indexOf(QLatin1Char('\r')));
    cut = cut.left(cut.indexOf(QLatin1Char('\n'))).trimmed();
    const QString current = protocol::currentText(reply);
    static const QRegularExpression threeDecimals(QStringLiteral("^-?[0-9]+\\.[0-9]{3}$"));
    bool isNumber = false;
    const double value = cut.toDouble(&isNumber);
    if (isNumber && std::isfinite(value))
        FUZZ_CHECK(threeDecimals.match(current).hasMatch(), reply);
    else
        FUZZ_CHECK(current == cut, reply);
    FUZZ_CHECK(!current.contains(QLatin1Char('\r')) && !current.contains(QLatin1Char('\n')), reply);

    // Temperatures and DC link: a number with exactly one decimal, nothing for
    // anything unreadable.
    const std::optional<QString> tenths = protocol::tenthsText(reply);
    static const QRegularExpression oneDecimal(QStringLiteral("^-?[0-9]+\\.[0-9]$"));
    bool fieldIsNumber = false;
    const double reading = protocol::field(reply, 1).toDouble(&fieldIsNumber);
    if (!fieldIsNumber || !std::isfinite(reading)) {
        FUZZ_CHECK(!tenths, reply);
    } else {
        FUZZ_CHECK(tenths && oneDecimal.match(*tenths).hasMatch(), reply);
        if (std::fabs(reading) < 1e12)
            FUZZ_CHECK(std::fabs(tenths->toDouble() - reading) <= 0.05 + 1e-9 * std::fabs(reading),
                       reply);
    }

    // Output voltage: field 1 less its last three characters, when they hold a digit.
    const QString whole = protocol::field(reply, 1);
    if (const std::optional<QString> voltage = protocol::voltageText(reply)) {
        FUZZ_CHECK(voltage->size() == qMax(0, whole.size() - 3), reply);
        FUZZ_CHECK(whole.startsWith(*voltage), reply);
    }

    // The same readings as numbers: present exactly where the label shows a
    // number read from the reply, never the 0.0 of an unreadable one.
    const std::optional<double> currentValue = protocol::currentValue(reply);
    FUZZ_CHECK(currentValue.has_value() == (isNumber && std::isfinite(value)), reply);
    if (currentValue)
        FUZZ_CHECK(*currentValue == current.toDouble(), reply);
    const std::optional<double> tenthsValue = protocol::tenthsValue(reply);
    FUZZ_CHECK(tenthsValue.has_value() == protocol::number(whole).has_value(), reply);
    if (tenthsValue && tenths)
        FUZZ_CHECK(*tenthsValue == tenths->toDouble() || std::fabs(*tenthsValue) >= 1e12, reply);
    const std::optional<double> voltageValue = protocol::voltageValue(reply);
    const std::optional<QString> voltageShown = protocol::voltageText(reply);
    FUZZ_CHECK(voltageValue.has_value() == (voltageShown && protocol::number(*voltageShown)),
               reply);
    return 0;
}
