// SPDX-License-Identifier: MIT
#ifndef COMMANDS_H
#define COMMANDS_H

#include <QByteArray>
#include <QString>

// Every text the panel sends to the supply, in one place. Fixed commands carry
// their CR LF; the keywords that end in ":" are followed by an argument and
// `ender`.
namespace protocol {

inline constexpr char ender[] = "\r\n";
inline constexpr char get_slewrate[] = "MRSR\r\n";
inline constexpr char set_slewrate[] = "MWSR:";
inline constexpr char set_passw[] = "PASSWORD:";
inline constexpr char write_mem_n[] = "MWG:";
inline constexpr char read_mem_n[] = "MRG:";
inline constexpr char read_firm_ver[] = "MVER\r\n";
inline constexpr char read_volt[] = "MRV\r\n";
inline constexpr char read_status[] = "MST\r\n";
inline constexpr char read_dc_link[] = "MRP\r\n";
inline constexpr char read_Shunt_temp[] = "MRTS\r\n";
inline constexpr char read_Mos_temp[] = "MRT\r\n";
inline constexpr char stop_ramp[] = "MRM:STOP\r\n";
inline constexpr char ramp_current[] = "MRM:";
inline constexpr char set_current[] = "MWI:";
inline constexpr char read_c[] = "MRI\r\n";
inline constexpr char reset_ps[] = "MRESET\r\n";
inline constexpr char on[] = "MON\r\n";
inline constexpr char test[] = "TEST\r\n";
inline constexpr char off[] = "MOFF\r\n";

/// The requests that carry an argument, each ending in `ender`; every program
/// builds them here. The texts go as UTF-8, numbers in the C locale.
QByteArray readCellRequest(int cell);
QByteArray writeCellRequest(int cell, const QString &value);
QByteArray passwordRequest(const QString &password);
/// The current setpoint, ramped at the slew rate ("MRM:") or direct ("MWI:"),
/// as setpointText() writes it.
QByteArray setpointRequest(double current, bool ramped);
/// The same with the setpoint's text as given, for a caller that keeps it.
QByteArray setpointRequest(const QString &setpoint, bool ramped);
/// The slew-rate write, as slewRateText() writes the rate.
QByteArray slewRateRequest(double rate);

/// The scheduler's command codes, as queued by the operator's actions and the
/// connection; the numbers are fixed, and 1 and 9 to 15 are unused.
enum Code : int {
    CodeOn = 0,
    CodeOff = 2,
    CodeReset = 3,
    CodeSetCurrent = 4,
    CodeStatus = 5,
    CodeMosfetTemp = 6,
    CodeShuntTemp = 7,
    CodeDcLink = 8,
    CodeReadCell = 16,
    CodeWriteCell = 17,
    CodePassword = 18,
    CodeFirmwareVersion = 19,
    /// Closes a write run; sends nothing, but takes a tick.
    CodeEndWriteRun = 20,
    CodeStopRamp = 21,
    CodeSetSlewRate = 22,
};

} // namespace protocol

#endif
