// SPDX-License-Identifier: MIT
#ifndef POLVANE_DECISIONS_H
#define POLVANE_DECISIONS_H

#include "protocol/settingskeys.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The command line's decisions that need no socket: exit statuses, limits,
// waits and the lists operators type.
namespace cli {

/// What the process tells its caller.
enum class Exit {
    Done = 0,          ///< everything asked was done
    Refused = 1,       ///< refused, a read-back differed, a cell untrusted, a failed wait or write
    Usage = 2,         ///< the command line or a file given on it is wrong
    NoConnection = 3,  ///< no connection, or no reply
    Unlocked = 4,      ///< the memory may be left unlocked: the re-lock was not acknowledged
    Interrupted = 130, ///< Ctrl-C ended mem write, after its cell in flight and the re-lock
    Terminated = 143,  ///< SIGTERM did
};

/// The status to leave with when two outcomes meet: a memory that may be left
/// unlocked outranks everything, a signal outranks a usage
/// error, which outranks a missing connection, which outranks a refusal,
/// which outranks success.
Exit worse(Exit a, Exit b);

/// The answer wait in milliseconds from the panel's stored text, clamped as
/// the panel clamps its field.
int answerWaitMs(const QString &text);

/// The allowed setpoint range.
struct CurrentRange {
    double min = protocol::defaultMinCurrent;
    double max = protocol::defaultMaxCurrent;
};

/// The allowed setpoint range with its bounds as the operator wrote them.
struct WrittenRange {
    CurrentRange range;
    QString minText;
    QString maxText;
};

/// The range from --min/--max when given, else from the stored limits (whole
/// amperes as the panel reads them), else -10..10; a stored maximum below the
/// stored minimum is raised to it, as the panel's spin box does. Each bound
/// keeps the text it came from: the option as typed, the whole amperes the
/// store gives, or the default. An option that is no number is the caller's
/// to refuse first.
WrittenRange writtenRange(const QString *minOption, const QString *maxOption,
                          const QString *storedMin, const QString *storedMax);

/// True when value lies within the range, bounds included.
bool inRange(const CurrentRange &range, double value);

/// How long a wait for a setpoint may last, in milliseconds: the ramp time from
/// `from` to `to` at the slew rate (A/s) plus 10 s; 10 s when the rate is not
/// positive or the setpoint is set directly.
qint64 defaultWaitTimeoutMs(double from, double to, std::optional<double> slewRate, bool ramp);

/// True when the measured current is within the tolerance of the target.
bool reached(double measured, double target, double tolerance);

/// What polvane wait waits for: every part given must hold at once.
struct WaitCondition {
    /// The output on (true) or off (false).
    std::optional<bool> output;
    /// No fault in the status word (warnings are no fault).
    bool noFault = false;
    /// The measured current within tolerance of this value.
    std::optional<double> current;
    double tolerance = 0.01;
    /// Both temperatures below this limit, in °C.
    std::optional<double> temperatureBelow;
};

/// The readings a wait's condition is judged on; nothing for one that did not come.
struct WaitReadings {
    std::optional<int> statusWord;
    std::optional<double> current;
    std::optional<double> mosfetTemp;
    std::optional<double> shuntTemp;
};

/// Why the condition does not hold in these readings, in words for the
/// operator ("the output is off"); empty when it holds. A reading the
/// condition needs and did not get keeps it from holding.
QString waitUnmet(const WaitCondition &condition, const WaitReadings &readings);

/// A cell list as typed, "13,14,20-25": ascending, without repeats; nothing
/// when a part is not a cell number 0..protocol::lastCell or a range runs backwards.
std::optional<QList<int>> parseCellList(const QString &text);

/// The cells as a compact list, "0-12,16,20-22", for a one-line report.
QString cellListText(const QList<int> &cells);

/// True when an acknowledgement echoes its command with another value than
/// the one sent (a setpoint of 2.0 echoed for 1.0): both values compared as
/// numbers at the decimals the command carries. A reply without a number
/// echoes nothing.
bool echoesOtherValue(const QByteArray &command, const QByteArray &reply);

/// A number typed on the command line, in the C locale.
std::optional<double> parseNumber(const QString &text);

/// Why typed text is not a number, for a usage error: "not a number: TEXT",
/// with a hint when a decimal comma was used.
QString notANumber(const QString &text);

/// The name among candidates that text most likely misspells, for a "did you
/// mean"; empty when none is close.
QString closestName(const QString &text, const QStringList &candidates);

/// The global options of a command line moved before its command, so that
/// "polvane status --json --host X" reads as "polvane --json --host X status".
/// valueOptions take a value (as "--host X" or "--host=X"); flags take none.
/// Nothing after "--" is moved.
QStringList globalOptionsFirst(const QStringList &arguments, const QStringList &valueOptions,
                               const QStringList &flags);

/// Why a module must not be given this new address, from the address it has
/// now; empty when it may: 0.0.0.0 and the rest of 0/8, the broadcast address
/// and the last address of its /24 network, multicast and reserved addresses,
/// and a loopback address for a module that is not on loopback, are refused.
QString moduleAddressProblem(quint32 current, quint32 proposed);

/// Why a cell value cannot be trusted as a backup of the cell or written to
/// one: not valid UTF-8, or holding a control character; empty when it can.
QString cellValueProblem(const QByteArray &value);

/// A port typed on the command line: its digits only, without a sign or a
/// leading zero (so 010001 is not read as 10001), from 1 to 65535.
std::optional<quint16> parsePortOption(const QString &text);

/// A whole number of milliseconds or seconds typed on the command line, 0 or more.
std::optional<qint64> parseCount(const QString &text);

/// The arguments with every negative number that is not an option's value
/// moved behind "--", so "set-current -2" reads -2 as the setpoint, not as options.
QStringList negativeNumbersLast(const QStringList &arguments, const QStringList &valueOptions);

/// The first line of a password file, without its line end; nothing when the
/// rest of the file holds more than blank lines, so a file that is not a
/// password file is never sent.
std::optional<QString> passwordFromFile(const QByteArray &contents);

/// The cells a parameter file sets, read with the panel's reader; a later line
/// for a cell wins.
struct ParamFile {
    QList<int> cells;
    QMap<int, QString> values;
    /// Why the file must not be written to a supply or compared with one;
    /// empty when it may.
    QString problem;
};

/// Reads a parameter file's bytes with the panel's reader and checks them
/// strictly: a file with no cell, a line the reader skips, or a value that
/// cellValueProblem() refuses, makes the whole file refused.
ParamFile checkedParamFile(const QByteArray &content);

/// Why a parameter file must not be written to a supply, one reason a line;
/// empty when it may. cells are the cells to write, cellsChosen tells that
/// --cells named them, identification is the supply's cell 27 (none when it
/// could not be read). Refused: an empty value among the cells; a file not
/// naming every cell unless --cells chose them; a file naming an
/// identification that is not the supply's, or a supply's that could not be
/// read, unless force: whichever cells are chosen, the file is that supply's.
QStringList restoreProblems(const ParamFile &file, const QList<int> &cells, bool cellsChosen,
                            const std::optional<QString> &identification, bool force);

/// A write a restore would make.
struct PlannedWrite {
    int cell = 0;
    /// The supply's value now; none when it could not be read.
    std::optional<QString> present;
    QString value;
};

/// The writes that restoring wanted onto the cells would make: each cell
/// whose present value differs or is unknown, in the order of cells.
QList<PlannedWrite> plannedWrites(const QList<int> &cells, const QMap<int, QString> &wanted,
                                  const QMap<int, QString> &present);

} // namespace cli

#endif
