#ifndef MODULESCRIPT_H
#define MODULESCRIPT_H

#include <QByteArray>
#include <QList>
#include <QString>

// What the panel says to the Ethernet module and what it reads from the host's
// tools, decided away from any socket, process or widget.
namespace netconfig {

/// The module's control port, which takes 9-byte pin messages.
constexpr quint16 controlPort = 30704;
/// The module's text setup dialogue.
constexpr quint16 setupPort = 9999;

/// The three control-port messages that make pins 0 to 2 outputs, set their
/// active levels to 0 and set their states from the low byte of value.
QList<QByteArray> pinMessages(int value);

/// The gateway item for a new address: its first three dot-separated fields
/// (the whole text when it has fewer than three dots), then ".1" and CR LF.
QByteArray gatewayItem(const QString &address);

/// True when text is a dotted IPv4 address of exactly four decimal fields, each 0 to 255.
bool isDottedIpv4(const QString &text);

/// The first MAC address in a tool's output, in upper case with its separators
/// as printed; empty when there is none.
QString macInToolOutput(const QByteArray &output);

} // namespace netconfig

#endif
