// SPDX-License-Identifier: MIT
// The host tools' output searched for a MAC address, the address check that
// guards the tools' argument lists, and the address rules of the setup scripts.
#include "fuzzcheck.h"
#include "protocol/modulescript.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// A MAC found must stand in the output where the tool prints it, in any case.
bool standsAt(const QString &output, const QString &before, const QString &mac)
{
    const QRegularExpression place(before + QStringLiteral("(?i:") +
                                   QRegularExpression::escape(mac) + QStringLiteral(")(\\s|$)"));
    return place.match(output).hasMatch();
}

void checkMac(const QString &mac, const QByteArray &output)
{
    static const QRegularExpression shape(QStringLiteral("^([0-9A-F]{2}[:-]){5}[0-9A-F]{2}$"));
    if (!mac.isEmpty())
        FUZZ_CHECK(shape.match(mac).hasMatch(), output);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray output = fuzzcheck::bytes(data, size);
    // Every byte, NULs included, as one character.
    const QString text = QString::fromLatin1(output.constData(), output.size());

    const QString neighbour = protocol::macInIpNeigh(output);
    checkMac(neighbour, output);
    if (!output.contains("lladdr"))
        FUZZ_CHECK(neighbour.isEmpty(), output);
    if (!neighbour.isEmpty())
        FUZZ_CHECK(standsAt(text, QStringLiteral("(^|\\s)lladdr\\s+"), neighbour), output);

    const QString arp = protocol::macInArp(output);
    checkMac(arp, output);
    if (!arp.isEmpty())
        FUZZ_CHECK(standsAt(text,
                            QStringLiteral("(^|\\n)[ \\t\\v\\f\\r]*\\S+[ \\t\\v\\f\\r]+\\S+"
                                           "[ \\t\\v\\f\\r]+(at[ \\t\\v\\f\\r]+)?"),
                            arp),
                   output);

    // An IPv4 address read reads back as the very text, part by part; an address the tools
    // may get is never something they could read as an option.
    if (const std::optional<quint32> ipv4 = protocol::numericIpv4(text)) {
        const QStringList fields = text.split(QLatin1Char('.'));
        FUZZ_CHECK(fields.size() == 4, text);
        quint32 address = 0;
        for (const QString &field : fields) {
            bool number = false;
            const uint value = field.toUInt(&number);
            FUZZ_CHECK(number && value <= 255 && QString::number(value) == field, text);
            address = address << 8 | value;
        }
        FUZZ_CHECK(address == *ipv4 && protocol::dottedIpv4(address) == text, text);
    }
    if (protocol::isToolAddress(text)) {
        static const QRegularExpression harmless(
            QStringLiteral("\\A[0-9A-Fa-f:.][0-9A-Za-z:.%_-]*\\z"));
        FUZZ_CHECK(harmless.match(text).hasMatch(), text);
    }
    if (size >= 4) {
        quint32 address = 0;
        for (int i = 0; i < 4; ++i)
            address = address << 8 | data[i];
        FUZZ_CHECK(protocol::numericIpv4(protocol::dottedIpv4(address)) == address, output.left(4));
    }

    if (protocol::isDottedIpv4(text)) {
        FUZZ_CHECK(text.count(QLatin1Char('.')) == 3, text);
        FUZZ_CHECK(protocol::gatewayItem(text).endsWith(".1\r\n"), text);
    }
    return 0;
}
