// SPDX-License-Identifier: MIT
#include "modulepeer.h"

#include <QtEndian>

namespace sim {

namespace {

// Plays the module's two side channels, binary pin messages and a text setup dialogue, without
// touching a socket or the supply. ModulePins merges each message into its registers and tells its
// caller when a restart is due. SetupDialogue builds lines out of chunks, moves through its modes
// line by line, and gathers the answers in a SetupChange. A save only sets that change aside; the
// caller has to collect it with takeSaved() after feed().
constexpr quint8 commandDirections = 0x19;
constexpr quint8 commandActiveLevels = 0x1A;
constexpr quint8 commandStates = 0x1B;
// Pins 0 to 2; the other pins have no part in the restart.
constexpr quint32 restartPins = 0x07;

const QByteArray menu = QByteArrayLiteral("\r\nSetup menu:\r\n"
                                          "  0 Network (address, gateway, netmask)\r\n"
                                          "  1 Command channel (protocol)\r\n"
                                          "  8 Show settings\r\n"
                                          "  9 Save and restart\r\n"
                                          "Your choice ? ");

// The command channel's fields, asked one per line after menu choice 1.
const char *const channelFields[] = {
    "Baud rate (9600) ? ",   "Interface mode (4C) ? ",     "Flow control (00) ? ",
    "Local port (10001) ? ", "Connect mode (C0) ? ",       "Datagram type (00) ? ",
    "Remote port (0) ? ",    "Disconnect mode (00) ? ",    "Flush mode (00) ? ",
    "Pack control (00) ? ",  "Disconnect time (00:00) ? ", "Send char 1 (00) ? ",
    "Send char 2 (00) ? ",
};
// Counted from the array, so a prompt added there is asked without further changes.
constexpr int channelFieldCount = int(sizeof(channelFields) / sizeof(channelFields[0]));

// Single-key answers to yes/no questions arrive without a line end, glued to
// the front of the next line.
QByteArray withoutYesNo(const QByteArray &line)
{
    // "NY9" becomes "9". A lone "N" becomes an empty line, which leaves the setting in question
    // unchanged.
    int start = 0;
    while (start < line.size() && (line.at(start) == 'Y' || line.at(start) == 'N' ||
                                   line.at(start) == 'y' || line.at(start) == 'n'))
        ++start;
    return line.mid(start).trimmed();
}

} // namespace

bool ModulePins::apply(const QByteArray &message)
{
    // A message of another size is dropped with every register and the restart sequence as they
    // were.
    if (message.size() != pinMessageSize)
        return false;
    // Byte 0 is the command, bytes 1 to 4 the mask and 5 to 8 the value, both little-endian
    // whatever the host's own order.
    const auto *bytes = reinterpret_cast<const uchar *>(message.constData());
    const quint32 mask = qFromLittleEndian<quint32>(bytes + 1);
    const quint32 value = qFromLittleEndian<quint32>(bytes + 5);
    // Only pins in the mask change: old 0x03 with mask 0x04 and value 0x04 gives 0x07.
    const auto merged = [mask, value](quint32 old) { return (old & ~mask) | (value & mask); };
    switch (bytes[0]) {
    case commandDirections:
        pinDirections = merged(pinDirections);
        return false;
    case commandActiveLevels:
        pinLevels = merged(pinLevels);
        return false;
    case commandStates: {
        pinStates = merged(pinStates);
        const quint32 restartBits = pinStates & restartPins;
        // Judged on the merged states, and before the line below rearms. States 3 then 7 restart;
        // 3, 1, 7 do not, and a repeated 7 does not restart again. Direction and level messages in
        // between leave the sequence armed.
        const bool restart = restartArmed && restartBits == 0x07;
        restartArmed = restartBits == 0x03;
        return restart;
    }
    default:
        return false;
    }
}

QByteArray SetupDialogue::greeting()
{
    return QByteArrayLiteral("Polvane Ethernet module (simulated)\r\n"
                             "Press Enter for setup mode\r\n");
}

// An unfinished line waits in pending, so "9" in one chunk and LF in the next still make one line.
// CR is dropped, which makes CR LF and LF equal.
QByteArray SetupDialogue::feed(const QByteArray &chunk)
{
    QByteArray answer;
    for (const char byte : chunk) {
        if (byte == '\n') {
            answer += "\r\n" + interpret(pending);
            pending.clear();
        } else if (byte != '\r') {
            // Unprintable bytes count as part of the line but are not echoed.
            pending.append(byte);
            if (byte >= 0x20 && byte < 0x7F)
                answer.append(byte);
        }
    }
    return answer;
}

std::optional<SetupChange> SetupDialogue::takeSaved()
{
    std::optional<SetupChange> result = saved;
    // Cleared so that each save is handed out once; a second save before this call replaces the
    // first.
    saved.reset();
    return result;
}

QByteArray SetupDialogue::interpret(const QByteArray &rawLine)
{
    const QByteArray line = withoutYesNo(rawLine);
    // Starts a fresh change as well, so a later save on this connection does not repeat the old
    // settings.
    const auto save = [this]() {
        saved = change;
        change = SetupChange();
        mode = Mode::Menu;
        return QByteArrayLiteral("Parameters stored, module restarts.\r\n");
    };
    switch (mode) {
    case Mode::Menu:
        if (line == "0") {
            mode = Mode::Address;
            return QByteArrayLiteral("IP address : ");
        }
        if (line == "1") {
            mode = Mode::Channel;
            channelField = 0;
            return channelFields[0];
        }
        if (line == "9")
            return save();
        // Shows what has been changed since the last save; nothing is stored by it.
        if (line == "8") {
            QByteArray settings = "Protocol ";
            settings += !change.transport                     ? "unchanged"
                        : *change.transport == Transport::Udp ? "UDP"
                                                              : "TCP";
            settings += ", address ";
            settings +=
                change.address.isEmpty() ? QByteArray("unchanged") : change.address.toLatin1();
            return settings + "\r\n" + menu;
        }
        // An empty line lands here too, so pressing Enter after the greeting brings up the menu.
        return menu;
    case Mode::Channel:
        // Answers are recognised by their text, whichever field was asked: C0 selects TCP and CC
        // selects UDP. Any other answer except 8 and 9 just moves on to the next prompt.
        if (line == "c0" || line == "C0")
            change.transport = Transport::Tcp;
        else if (line == "cc" || line == "CC")
            change.transport = Transport::Udp;
        else if (line == "9")
            return save();
        else if (line == "8") {
            // Leaves the remaining fields unasked but keeps a transport already chosen for a later
            // save.
            mode = Mode::Menu;
            return menu;
        }
        // The first answer moves the index to 1, and the thirteenth makes it 13 and returns to the
        // menu.
        if (++channelField >= channelFieldCount) {
            mode = Mode::Menu;
            return menu;
        }
        return channelFields[channelField];
    case Mode::Address:
        // Empty keeps the present address. The text is stored unchecked, and "9" is no save in
        // this mode.
        if (!line.isEmpty())
            change.address = QString::fromLatin1(line);
        mode = Mode::Gateway;
        return QByteArrayLiteral("Set gateway IP address (N) ? ");
    case Mode::Gateway:
        if (!line.isEmpty())
            change.gateway = QString::fromLatin1(line);
        mode = Mode::Netmask;
        return QByteArrayLiteral("Netmask: number of bits for host part (8) ? ");
    // The answer is discarded, as SetupChange has no field for a netmask.
    case Mode::Netmask:
        mode = Mode::Menu;
        return menu;
    }
    // Each case above returns; this is left for a mode outside the enumeration.
    return menu;
}

} // namespace sim
