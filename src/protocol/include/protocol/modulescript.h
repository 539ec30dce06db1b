// SPDX-License-Identifier: MIT
#ifndef MODULESCRIPT_H
#define MODULESCRIPT_H

#include <QByteArray>
#include <QList>
#include <QString>

#include "protocol/address.h"

// What the panel says to the Ethernet module and what it reads from the host's
// tools, decided away from any socket, process or widget.
namespace protocol {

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

/// True when text is a numeric IPv4 address by the one address rule (numericIpv4).
bool isDottedIpv4(const QString &text);

/// The IPv4 address in its normal dotted form: four decimal fields, no leading zeros.
QString dottedIpv4(quint32 address);

/// True when text is an IPv6 address in one of its textual forms (hexadecimal groups, at most
/// one "::", an optional dotted IPv4 tail and an optional "%" zone of letters, digits, "_", "."
/// and "-"), and nothing else.
bool isIpv6Text(const QString &text);

/// True when text may be handed to a host tool as the address to look up: a numeric IPv4
/// address (numericIpv4) or an IPv6 address (isIpv6Text); nothing a tool could read as an
/// option, a prefix or a host name.
bool isToolAddress(const QString &text);

/// The MAC in the "lladdr" field of `ip neigh` output, upper-cased with its
/// separators as printed; empty when no line has one.
QString macInIpNeigh(const QByteArray &output);

/// The MAC in the hardware-address column of `arp -n` output: the third field of the net-tools
/// table, or the field after "at" in the BSD and busybox form ("? (a.b.c.d) at MAC [ether] on
/// eth0"); upper-cased with its separators as printed; empty when no line has one.
QString macInArp(const QByteArray &output);

/// One move of a setup script within a tick: send an item, or only move the bar.
struct SetupAction {
    bool sends = true;
    QByteArray item;
    /// How long an item the module answered is given before the next one goes.
    int settleMs = 0;
    /// Added to the progress shown after the move.
    int advance = 0;
};

/// One tick's moves.
using SetupTick = QList<SetupAction>;

/// A setup script on the module's setup port, run one tick at a time: a tick
/// that shows the start, a tick that connects and runs ticks[0], one tick per
/// further entry of ticks (the connection closes after the last), then the
/// waiting step while the module restarts, then the success box.
struct SetupScript {
    int startProgress = 0;
    int connectTimeoutMs = 0;
    QList<SetupTick> ticks;
    /// Each waiting tick waits this long, then adds waitAdvance to the bar.
    int waitMs = 0;
    int waitAdvance = 0;
    /// Waiting ticks that move the bar in the first run after program start.
    int waitTicks = 0;
    /// True when the success box comes a tick after the waiting step ends,
    /// false when the waiting step's last tick shows it.
    bool announceOnOwnTick = false;
    /// Shown with the success box; negative for no change.
    int endProgress = -1;
};

/// The script that switches the module's command link to TCP (tcp true) or UDP.
SetupScript protocolSwitchScript(bool tcp);

/// The script that gives the module newAddress, with newAddress's gateway item.
SetupScript ipChangeScript(const QString &newAddress);

} // namespace protocol

#endif
