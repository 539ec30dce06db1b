// SPDX-License-Identifier: MIT
#ifndef POLVANE_DECISIONS_H
#define POLVANE_DECISIONS_H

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
    Done = 0,         ///< everything asked was done
    Refused = 1,      ///< the supply refused, a read-back differed or a wait timed out
    Usage = 2,        ///< the command line or a file given on it is wrong
    NoConnection = 3, ///< no connection, or no reply
};

/// The status to leave with when two outcomes meet: a usage error outranks a
/// missing connection, which outranks a refusal, which outranks success.
Exit worse(Exit a, Exit b);

/// How the command link is opened.
enum class Transport { Auto, Tcp, Udp };

/// The answer wait in milliseconds: the given text as a whole number, clamped
/// to 10..1000 as the panel clamps its field; 50 for text that is not a number.
int answerWaitMs(const QString &text);

/// The allowed setpoint range.
struct CurrentRange {
    double min = -10;
    double max = 10;
};

/// The range from --min/--max when given, else from the stored limits (whole
/// amperes as the panel reads them), else -10..10; a stored maximum below the
/// stored minimum is raised to it, as the panel's spin box does.
CurrentRange currentRange(std::optional<double> minOption, std::optional<double> maxOption,
                          const QString *storedMin, const QString *storedMax);

/// True when value lies within the range, bounds included.
bool inRange(const CurrentRange &range, double value);

/// How long a wait for a setpoint may last, in milliseconds: the ramp time from
/// `from` to `to` at the slew rate (A/s) plus 10 s; 10 s when the rate is not
/// positive or the setpoint is set directly.
qint64 defaultWaitTimeoutMs(double from, double to, std::optional<double> slewRate, bool ramp);

/// True when the measured current is within the tolerance of the target.
bool reached(double measured, double target, double tolerance);

/// A cell list as typed, "13,14,20-25": ascending, without repeats; nothing
/// when a part is not a cell number 0..30 or a range runs backwards.
std::optional<QList<int>> parseCellList(const QString &text);

/// The cells as a compact list, "0-12,16,20-22", for a one-line report.
QString cellListText(const QList<int> &cells);

/// A number typed on the command line, in the C locale.
std::optional<double> parseNumber(const QString &text);

/// A whole number of milliseconds or seconds typed on the command line, 0 or more.
std::optional<qint64> parseCount(const QString &text);

/// The arguments with every negative number that is not an option's value
/// moved behind "--", so "set-current -2" reads -2 as the setpoint, not as options.
QStringList negativeNumbersLast(const QStringList &arguments, const QStringList &valueOptions);

/// The first line of a password file, without its line end; nothing when the
/// rest of the file holds more than blank lines, so a file that is not a
/// password file is never sent.
std::optional<QString> passwordFromFile(const QByteArray &contents);

/// The cells a parameter file sets, in the panel's line format; empty lines are
/// skipped and a later line for a cell wins.
struct ParamFile {
    QList<int> cells;
    QMap<int, QString> values;
    /// The 1-based number of the first line that is not "cell:value" for a
    /// cell 0..30, written as the panel writes it; 0 when every line is.
    int badLine = 0;
};

/// Reads the text of a parameter file strictly, so that a broken file is
/// refused instead of being taken for cell 0.
ParamFile parseParamFile(const QString &text);

} // namespace cli

#endif
