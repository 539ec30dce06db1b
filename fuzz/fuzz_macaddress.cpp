// SPDX-License-Identifier: MIT
// The host tools' output searched for a MAC address, the address check that
// guards the tools' argument lists, and the address rules of the setup scripts.
#include "fuzzcheck.h"
#include "protocol/modulescript.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

namespace {

// The fields of each line, split at ASCII blanks as the tools lay out their columns.
// Scanned by hand: on a line with a long run of U+0085 a regular expression here ends
// in a match error, which reads as no match and raised an alarm where the parser is right.
QList<QList<QByteArray>> linesOfFields(const QByteArray &output)
{
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    QList<QList<QByteArray>> lines{{}};
    QByteArray field;
    for (int i = 0; i <= output.size(); ++i) {
        const char c = i < output.size() ? output.at(i) : '\n';
        if (!blank(c)) {
            field += c;
            continue;
        }
        if (!field.isEmpty())
            lines.last().append(field);
        field.clear();
        if (c == '\n')
            lines.append(QList<QByteArray>());
    }
    return lines;
}

bool sameMac(const QByteArray &field, const QString &mac)
{
    return field.compare(mac.toLatin1(), Qt::CaseInsensitive) == 0;
}

// The MAC of `ip neigh` is the whole field after a field "lladdr".
bool standsAfterLladdr(const QByteArray &output, const QString &mac)
{
    for (const QList<QByteArray> &fields : linesOfFields(output)) {
        for (int i = 0; i + 1 < fields.size(); ++i) {
            if (fields.at(i) == "lladdr" && sameMac(fields.at(i + 1), mac))
                return true;
        }
    }
    return false;
}

// The MAC of `arp` is a line's third field, or its fourth after "at" in the BSD form.
bool standsInArpColumn(const QByteArray &output, const QString &mac)
{
    for (const QList<QByteArray> &fields : linesOfFields(output)) {
        if (fields.size() > 2 && sameMac(fields.at(2), mac))
            return true;
        if (fields.size() > 3 && fields.at(2) == "at" && sameMac(fields.at(3), mac))
            return true;
    }
    return false;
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
        FUZZ_CHECK(standsAfterLladdr(output, neighbour), output);

    const QString arp = protocol::macInArp(output);
    checkMac(arp, output);
    if (!arp.isEmpty())
        FUZZ_CHECK(standsInArpColumn(output, arp), output);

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
