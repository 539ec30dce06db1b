// SPDX-License-Identifier: MIT
#ifndef SETTINGSKEYS_H
#define SETTINGSKEYS_H

#include <QtGlobal>

// The settings store the panel keeps, shared with the companions that read it.
namespace protocol {

/// The value of a decimal text known when compiling, so that a default
/// stands once, as the text the store would hold.
constexpr int compiledDecimal(const char *text)
{
    int value = 0;
    for (; *text; ++text)
        value = value * 10 + (*text - '0');
    return value;
}

inline constexpr char storeOrganisation[] = "Korvint Instruments srl";
inline constexpr char storeApplication[] = "Visual Polvane";

/// The values a store without the key stands for.
inline constexpr char defaultAddress[] = "192.168.0.10";
inline constexpr char defaultPort[] = "10001";
inline constexpr char defaultAnswerWait[] = "50";
/// The command port and the answer wait (in ms) every program starts from.
inline constexpr quint16 defaultCommandPort = quint16(compiledDecimal(defaultPort));
inline constexpr int defaultAnswerWaitMs = compiledDecimal(defaultAnswerWait);
/// The current setpoint's limits a store without them stands for, in A.
inline constexpr int defaultMinCurrent = -10;
inline constexpr int defaultMaxCurrent = 10;

inline constexpr char keyAddress[] = "ip_address";
inline constexpr char keyPort[] = "ip_port";
inline constexpr char keyRefresh[] = "refresh";
inline constexpr char keyAnswerWait[] = "ans_wait";
inline constexpr char keyTcp[] = "tcp";
inline constexpr char keyUdp[] = "udp";
inline constexpr char keyRamp[] = "ramp";
inline constexpr char keyMaxCurrent[] = "max_current";
inline constexpr char keyMinCurrent[] = "min_current";
/// The dummy password that closes the memory lock, for a site whose supply
/// happens to accept the default; only ever read.
inline constexpr char keyRelockPassword[] = "relock_password";
inline constexpr char defaultRelockPassword[] = "Wuxol";

} // namespace protocol

#endif
