// The host tools' output searched for a MAC address, and the address test that
// checks the address rules of the setup scripts.
#include "fuzzcheck.h"
#include "protocol/modulescript.h"

#include <QRegularExpression>

namespace {

bool isHex(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// The leftmost six hexadecimal pairs joined by ":" or "-", found by hand.
QString firstMac(const QString &text)
{
    for (int start = 0; start + 17 <= text.size(); ++start) {
        bool match = true;
        for (int i = 0; i < 17 && match; ++i) {
            const QChar c = text.at(start + i);
            match = i % 3 == 2 ? (c == QLatin1Char(':') || c == QLatin1Char('-')) : isHex(c);
        }
        if (match)
            return text.mid(start, 17).toUpper();
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray output = fuzzcheck::bytes(data, size);
    const QString mac = netconfig::macInToolOutput(output);
    static const QRegularExpression shape(QStringLiteral("^([0-9A-F]{2}[:-]){5}[0-9A-F]{2}$"));
    if (!mac.isEmpty())
        FUZZ_CHECK(shape.match(mac).hasMatch(), output);
    FUZZ_CHECK(mac == firstMac(QString::fromUtf8(output)), output);

    const QString text = QString::fromUtf8(output);
    if (netconfig::isDottedIpv4(text)) {
        FUZZ_CHECK(text.count(QLatin1Char('.')) == 3, text);
        FUZZ_CHECK(netconfig::gatewayItem(text).endsWith(".1\r\n"), text);
    }
    return 0;
}
