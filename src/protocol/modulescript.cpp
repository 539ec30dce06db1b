// SPDX-License-Identifier: MIT
#include "protocol/modulescript.h"

#include <QRegularExpression>
#include <QStringList>
#include <QtEndian>

namespace {

// Builds the messages and dialogue steps meant for the Ethernet module, and checks addresses and
// finds MACs in text. Nothing here sends or waits: the two script functions return a SetupScript
// whose ticks hold actions made by sendItem and moveBar, for the caller to play in order. Both
// scripts end their ticks with saveItem, so the earlier choices come before the save. The text
// functions keep no state beyond patterns compiled once, and report a failed search with a null
// string or false.
QByteArray pinMessage(quint8 command, quint32 mask, quint32 value)
{
    // Byte 0 is the command, bytes 1 to 4 the mask and bytes 5 to 8 the value, so 0x19 with mask 7
    // and value 7 becomes 19 07 00 00 00 07 00 00 00.
    QByteArray message(9, '\0');
    auto *bytes = reinterpret_cast<uchar *>(message.data());
    bytes[0] = command;
    // Writes byte by byte at an odd offset, so neither the host's byte order nor its alignment
    // rules matter.
    qToLittleEndian(mask, bytes + 1);
    qToLittleEndian(value, bytes + 5);
    return message;
}

// The empty line that moves the module's dialogue on, and the choice that saves
// the settings and restarts the module.
const QByteArray lineEnd = QByteArrayLiteral("\r\n");
const QByteArray saveItem = QByteArrayLiteral("9\r\n");

// Leaves sends at its default; moveBar is the one that clears it.
protocol::SetupAction sendItem(const QByteArray &item, int settleMs, int advance)
{
    protocol::SetupAction action;
    action.item = item;
    action.settleMs = settleMs;
    action.advance = advance;
    return action;
}

// An action that only advances the progress: item and settleMs keep their defaults.
protocol::SetupAction moveBar(int advance)
{
    protocol::SetupAction action;
    action.sends = false;
    action.advance = advance;
    return action;
}

// Six pairs of hexadecimal digits joined by ":" or "-", the separators mixed or not.
bool isMac(const QByteArray &field)
{
    // \A and \z match the very ends of the field, where "$" would also let a trailing line feed
    // through.
    static const QRegularExpression pattern(
        QStringLiteral("\\A([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}\\z"));
    // Every byte counts: a NUL must not cut the field short into a MAC.
    return pattern.match(QString::fromLatin1(field.constData(), field.size())).hasMatch();
}

} // namespace

namespace protocol {

QList<QByteArray> pinMessages(int value)
{
    constexpr quint32 pins = 0x07;
    // The order is outputs, active levels, then states. Only the low byte of value is kept, so
    // 0x105 sends 5 in the last message.
    return {pinMessage(0x19, pins, pins), pinMessage(0x1A, pins, 0),
            pinMessage(0x1B, pins, quint32(value) & 0xFF)};
}

QByteArray gatewayItem(const QString &address)
{
    const QByteArray text = address.toLatin1();
    int end = -1;
    for (int dots = 0; dots < 3; ++dots) {
        // Each search starts just after the previous dot, so after three rounds end is the third
        // dot: "a.b.c.d" stops at 5 and gives "a.b.c.1". Running out of dots leaves end at -1,
        // which keeps the whole text below.
        end = text.indexOf('.', end + 1);
        if (end < 0)
            break;
    }
    return (end < 0 ? text : text.left(end)) + QByteArrayLiteral(".1\r\n");
}

bool isDottedIpv4(const QString &text)
{
    return numericIpv4(text).has_value();
}

QString dottedIpv4(quint32 address)
{
    // The highest byte comes first: 0x01020304 prints 1, 2, 3 and 4 in that order. The address is
    // unsigned, so the first shift needs no mask.
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

// Checks the characters first, then counts 16-bit groups around at most one "::". A zone such as
// "%eth0" is allowed but takes no part in the count.
bool isIpv6Text(const QString &text)
{
    // Only these characters ever reach a tool, so nothing starts with "-" or holds a blank.
    static const QRegularExpression shape(
        QStringLiteral("\\A([0-9A-Fa-f:.]+)(%[A-Za-z0-9_.-]+)?\\z"));
    const QRegularExpressionMatch match = shape.match(text);
    if (!match.hasMatch())
        return false;
    const QString address = match.captured(1);
    const int gap = address.indexOf(QLatin1String("::"));
    // The second search starts one character on, not two, so ":::" is refused as well as two
    // separate gaps.
    if (gap >= 0 && address.indexOf(QLatin1String("::"), gap + 1) >= 0)
        return false;

    QStringList groups;
    if (gap < 0) {
        groups = address.split(QLatin1Char(':'));
    } else {
        // Splitting an empty string would give one empty group, which the pattern below refuses.
        // Skipping an empty side lets "::" and "::1" pass.
        if (gap > 0)
            groups << address.left(gap).split(QLatin1Char(':'));
        if (gap + 2 < address.size())
            groups << address.mid(gap + 2).split(QLatin1Char(':'));
    }
    static const QRegularExpression group(QStringLiteral("\\A[0-9A-Fa-f]{1,4}\\z"));
    int count = 0;
    for (int i = 0; i < groups.size(); ++i) {
        if (i == groups.size() - 1 && groups.at(i).contains(QLatin1Char('.'))) {
            if (!numericIpv4(groups.at(i)))
                return false;
            // A dotted IPv4 part fills 32 bits, the room of two groups.
            count += 2;
        } else if (group.match(groups.at(i)).hasMatch()) {
            ++count;
        } else {
            // A single leading or trailing ":" ends here, because it leaves an empty group.
            return false;
        }
    }
    // "::" stands for one group or more.
    return gap < 0 ? count == 8 : count <= 7;
}

bool isToolAddress(const QString &text)
{
    return numericIpv4(text) || isIpv6Text(text);
}

QString macInIpNeigh(const QByteArray &output)
{
    for (const QByteArray &line : output.split('\n')) {
        // Collapsing runs of blanks first keeps empty fields out of the split; it also removes a
        // CR at the line's end.
        const QList<QByteArray> fields = line.simplified().split(' ');
        const int at = fields.indexOf("lladdr");
        // A line without "lladdr", or with something other than a MAC after it, is passed over and
        // the search goes on.
        if (at >= 0 && at + 1 < fields.size() && isMac(fields.at(at + 1)))
            return QString::fromLatin1(fields.at(at + 1).constData()).toUpper();
    }
    return {};
}

QString macInArp(const QByteArray &output)
{
    // Address, HWtype, HWaddress, ...: an incomplete entry has no type, so its
    // third field is the interface, which is no MAC. The BSD form names the
    // address in parentheses and puts the MAC after "at".
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // value() gives an empty field when the line is too short, where at() would be out of
        // range. The size test below then rejects such a line.
        const int column = fields.value(2) == "at" ? 3 : 2;
        if (fields.size() > column && isMac(fields.at(column)))
            return QString::fromLatin1(fields.at(column).constData()).toUpper();
    }
    return {};
}

SetupScript protocolSwitchScript(bool tcp)
{
    constexpr int settle = 50;
    const SetupAction blank = sendItem(lineEnd, settle, 1);
    // One tick of eight actions, added twice below, so sixteen empty lines go before the save
    // item.
    SetupTick eightBlanks;
    for (int i = 0; i < 8; ++i)
        eightBlanks << blank;

    SetupScript script;
    script.startProgress = 1;
    script.connectTimeoutMs = 6000;
    script.ticks << SetupTick{blank} << SetupTick{blank}
                 << SetupTick{sendItem(QByteArrayLiteral("1\r\n"), settle, 1)}
                 << SetupTick{moveBar(1), blank, blank, blank, blank}
                 << SetupTick{
                        sendItem(tcp ? QByteArrayLiteral("c0\r\n") : QByteArrayLiteral("cc\r\n"),
                                 settle, 1),
                        moveBar(1)};
    // Only the "cc" choice is followed by this item, so that script has nine ticks and the tcp one
    // eight.
    if (!tcp)
        script.ticks << SetupTick{sendItem(QByteArrayLiteral("01\r\n"), settle, 1)};
    script.ticks << eightBlanks << eightBlanks << SetupTick{sendItem(saveItem, settle, 1)};
    script.waitMs = 40;
    script.waitAdvance = 2;
    script.waitTicks = 40;
    script.announceOnOwnTick = true;
    return script;
}

// The address goes out without a line end, which the next tick's empty line supplies, while
// gatewayItem brings its own. newAddress is not checked here, so the caller must pass a complete
// one.
SetupScript ipChangeScript(const QString &newAddress)
{
    SetupScript script;
    script.startProgress = 3;
    script.connectTimeoutMs = 11000;
    script.ticks << SetupTick{sendItem(lineEnd, 100, 3)} << SetupTick{sendItem(lineEnd, 100, 3)}
                 << SetupTick{sendItem(QByteArrayLiteral("0\r\n"), 100, 3)}
                 << SetupTick{sendItem(newAddress.toLatin1(), 200, 3)}
                 << SetupTick{sendItem(lineEnd, 100, 3)}
                 << SetupTick{sendItem(QByteArrayLiteral("Y"), 200, 3)}
                 << SetupTick{sendItem(gatewayItem(newAddress), 200, 4)}
                 << SetupTick{sendItem(QByteArrayLiteral("8\r\n"), 200, 3)}
                 << SetupTick{sendItem(QByteArrayLiteral("N"), 200, 2),
                              sendItem(QByteArrayLiteral("N"), 200, 2)}
                 << SetupTick{sendItem(saveItem, 200, 3)};
    script.waitMs = 100;
    script.waitAdvance = 4;
    script.waitTicks = 20;
    script.endProgress = 100;
    return script;
}

} // namespace protocol
