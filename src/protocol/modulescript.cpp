#include "protocol/modulescript.h"

#include <QRegularExpression>
#include <QtEndian>

namespace {

QByteArray pinMessage(quint8 command, quint32 mask, quint32 value)
{
    QByteArray message(9, '\0');
    auto *bytes = reinterpret_cast<uchar *>(message.data());
    bytes[0] = command;
    qToLittleEndian(mask, bytes + 1);
    qToLittleEndian(value, bytes + 5);
    return message;
}

} // namespace

namespace netconfig {

QList<QByteArray> pinMessages(int value)
{
    constexpr quint32 pins = 0x07;
    return {pinMessage(0x19, pins, pins), pinMessage(0x1A, pins, 0),
            pinMessage(0x1B, pins, quint32(value) & 0xFF)};
}

QByteArray gatewayItem(const QString &address)
{
    const QByteArray text = address.toLatin1();
    int end = -1;
    for (int dots = 0; dots < 3; ++dots) {
        end = text.indexOf('.', end + 1);
        if (end < 0)
            break;
    }
    return (end < 0 ? text : text.left(end)) + QByteArrayLiteral(".1\r\n");
}

bool isDottedIpv4(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    for (int field = 1; field <= 4; ++field) {
        if (match.capturedRef(field).toInt() > 255)
            return false;
    }
    return true;
}

QString macInToolOutput(const QByteArray &output)
{
    static const QRegularExpression pattern(
        QStringLiteral("(([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2})"));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(output));
    if (!match.hasMatch())
        return {};
    return match.captured(0).toUpper();
}

} // namespace netconfig
