// SPDX-License-Identifier: MIT
#include "decisions.h"

#include "protocol/cells.h"
#include "protocol/paramfile.h"
#include "protocol/replyfields.h"
#include "protocol/setpoint.h"
#include "protocol/statusword.h"
#include "protocol/timing.h"

#include <QLocale>
#include <QStringList>
#include <QTextCodec>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace cli {

namespace {

// The order of gravity that worse() goes by, kept apart from the numeric exit statuses so that
// neither constrains the other. Interrupted and Terminated weigh the same; Unlocked outweighs all
// the others.
int rank(Exit exit)
{
    switch (exit) {
    case Exit::Done:
        return 0;
    case Exit::Refused:
        return 1;
    case Exit::NoConnection:
        return 2;
    case Exit::Usage:
        return 3;
    case Exit::Interrupted:
    case Exit::Terminated:
        return 4;
    case Exit::Unlocked:
        return 5;
    }
    return 0;
}

// Base 10 is fixed, so "010" is cell 10 and "0x10" is refused. Blanks around the number are
// allowed; an empty text is not a cell.
std::optional<int> cellNumber(const QString &text)
{
    bool ok = false;
    const int cell = text.trimmed().toInt(&ok, 10);
    if (!ok || cell < 0 || cell > protocol::lastCell)
        return std::nullopt;
    return cell;
}

// The panel's integer reading of a limit field: text that is no whole number is 0.
double storedLimit(const QString &text)
{
    return protocol::currentLimit(text);
}

// The panel's limits when the store holds none.

int editDistance(const QString &a, const QString &b)
{
    // Levenshtein distance kept in a single row: after pass i, row[j] is the number of edits from
    // the first i characters of a to the first j of b. Swapped letters cost two edits, so "wiat"
    // is 2 away from "wait".
    QVector<int> row(b.size() + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            // The cheapest of dropping a character of a, adding one of b, and replacing one, which
            // is free when both are equal. row[j] still holds the previous pass here, row[j - 1]
            // already this one, and diagonal the previous pass's row[j - 1], saved before it was
            // overwritten.
            row[j] = std::min(
                {row[j] + 1, row[j - 1] + 1, diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The C0 range, DEL and the C1 range; tab and line end count as control characters too.
bool isControl(QChar c)
{
    const ushort code = c.unicode();
    return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

} // namespace

Exit worse(Exit a, Exit b)
{
    // On equal rank the first argument stays, so folding results over several supplies keeps the
    // earliest of two equally grave ones.
    return rank(a) >= rank(b) ? a : b;
}

int answerWaitMs(const QString &text)
{
    return protocol::clampedTiming(text, protocol::answerWaitMinMs, protocol::answerWaitMaxMs)
        .value;
}

WrittenRange writtenRange(const QString *minOption, const QString *maxOption,
                          const QString *storedMin, const QString *storedMax)
{
    // Each source overrides the one before: the defaults, then the stored limits, then the
    // options. A null pointer means that source gave nothing.
    WrittenRange written;
    CurrentRange &range = written.range;
    range.min = protocol::defaultMinCurrent;
    range.max = protocol::defaultMaxCurrent;
    if (storedMin)
        range.min = storedLimit(*storedMin);
    // A stored maximum below the minimum is raised to it: stored 10 and 5 give the range 10 to 10.
    // The options further down are taken without this step.
    if (storedMax)
        range.max = std::max(range.min, storedLimit(*storedMax));
    written.minText = QString::number(range.min);
    written.maxText = QString::number(range.max);
    // The text keeps the operator's own spelling, so "5.0" stays "5.0" instead of becoming the "5"
    // that formatting the number would give.
    if (minOption) {
        range.min = parseNumber(*minOption).value_or(range.min);
        written.minText = minOption->trimmed();
    }
    if (maxOption) {
        range.max = parseNumber(*maxOption).value_or(range.max);
        written.maxText = maxOption->trimmed();
    }
    return written;
}

bool inRange(const CurrentRange &range, double value)
{
    // Both limits belong to the range. A NaN fails both comparisons and is therefore outside.
    return value >= range.min && value <= range.max;
}

qint64 defaultWaitTimeoutMs(double from, double to, std::optional<double> slewRate, bool ramp)
{
    constexpr qint64 margin = 10000;
    // With no ramp, or no usable rate, only the margin is left. The negated comparison also
    // catches a NaN rate, which <= 0 would let through to the division.
    if (!ramp || !slewRate || !(*slewRate > 0))
        return margin;
    // The rate is per second, hence the factor 1000: from 0 to 50 at a rate of 2 takes 25000 ms,
    // and the timeout becomes 35000 ms with the margin.
    const double rampMs = std::fabs(to - from) / *slewRate * 1000.0;
    // A rate near zero would make the wait endless; a day is the most it may be.
    return margin + qint64(std::ceil(std::min(rampMs, 86400000.0)));
}

bool reached(double measured, double target, double tolerance)
{
    // A difference of exactly the tolerance counts as reached; a NaN reading never does.
    return std::fabs(measured - target) <= tolerance;
}

std::optional<QList<int>> parseCellList(const QString &text)
{
    // "3,1-2,2" gives 1, 2, 3: sorted, with duplicates dropped. One bad part refuses the whole
    // list, so an empty part as in "1,,2" does too.
    QList<int> cells;
    if (text.trimmed().isEmpty())
        return std::nullopt;
    for (const QString &part : text.split(QLatin1Char(','))) {
        // Only the first dash splits. "-3" leaves an empty first cell and "1-2-3" leaves "2-3" as
        // the last one; neither is a number, so both are refused.
        const int dash = part.indexOf(QLatin1Char('-'));
        const std::optional<int> first = cellNumber(dash < 0 ? part : part.left(dash));
        const std::optional<int> last = dash < 0 ? first : cellNumber(part.mid(dash + 1));
        if (!first || !last || *last < *first)
            return std::nullopt;
        for (int cell = *first; cell <= *last; ++cell) {
            if (!cells.contains(cell))
                cells.append(cell);
        }
    }
    std::sort(cells.begin(), cells.end());
    return cells;
}

QString cellListText(const QList<int> &cells)
{
    // The inverse of parseCellList: 1, 2, 3, 7 becomes "1-3,7". The cells must be ascending and
    // free of duplicates, since a run is found only by comparing each cell with the next.
    QStringList parts;
    for (int i = 0; i < cells.size();) {
        int j = i;
        while (j + 1 < cells.size() && cells.at(j + 1) == cells.at(j) + 1)
            ++j;
        parts << (j > i ? QStringLiteral("%1-%2").arg(cells.at(i)).arg(cells.at(j))
                        : QString::number(cells.at(i)));
        i = j + 1;
    }
    return parts.join(QLatin1Char(','));
}

std::optional<double> parseNumber(const QString &text)
{
    bool ok = false;
    // The C locale keeps the decimal point whatever language the host is set to. A conversion that
    // yields infinity or NaN is refused below, so callers get only finite numbers.
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool echoesOtherValue(const QByteArray &command, const QByteArray &reply)
{
    const QString sent = protocol::field(QString::fromLatin1(command), 1).trimmed();
    const QString echoed = protocol::field(QString::fromUtf8(reply), 1).trimmed();
    const std::optional<double> sentValue = parseNumber(sent);
    const std::optional<double> echoedValue = parseNumber(echoed);
    // Without a number on both sides there is nothing to compare, so false means that no other
    // value was seen, not that the echo was right.
    if (!sentValue || !echoedValue)
        return false;
    // The echo is compared at the precision that was sent. "1.50" has two decimals, so an echo of
    // 1.504 rounds to the same text and passes, while 1.51 is another value.
    const int point = int(sent.indexOf(QLatin1Char('.')));
    const int decimals = point < 0 ? 0 : int(sent.size()) - point - 1;
    return QString::number(*sentValue, 'f', decimals) !=
           QString::number(*echoedValue, 'f', decimals);
}

QString notANumber(const QString &text)
{
    // The hint appears only when a point in place of the comma would make it a number: "1,5" gets
    // it, "a,b" does not.
    if (text.contains(QLatin1Char(',')) && parseNumber(QString(text).replace(',', '.')))
        return QStringLiteral("not a number: %1 (use a point)").arg(text);
    return QStringLiteral("not a number: %1").arg(text);
}

QString closestName(const QString &text, const QStringList &candidates)
{
    QString best;
    // Starting at 3 lets only names at most two edits away through; beyond that the result is
    // empty and no suggestion is made. On a tie the earlier candidate stays.
    int bestDistance = 3;
    for (const QString &candidate : candidates) {
        // A beginning of at least two characters counts as one edit however much is missing, so a
        // short abbreviation still finds its name. Only the typed text is lowercased for the
        // distance, so candidates are expected in lower case.
        const int distance = candidate.startsWith(text) && text.size() >= 2
                                 ? 1
                                 : editDistance(text.toLower(), candidate);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

// Lets global options stand after the command as well: with --json among the flags, "polvane
// status --json" becomes "polvane --json status". Options not listed here stay behind the command,
// for its own parser.
QStringList globalOptionsFirst(const QStringList &arguments, const QStringList &valueOptions,
                               const QStringList &flags)
{
    // arguments[0] is the program; the command is the first word that is no
    // option and no option's value.
    QStringList globals;
    QStringList rest;
    bool commandSeen = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // From "--" on, every word stays in place, even one spelled like a global option.
        if (argument == QLatin1String("--")) {
            rest += arguments.mid(i);
            break;
        }
        const QString name = argument.section(QLatin1Char('='), 0, 0);
        if (valueOptions.contains(name)) {
            globals << argument;
            // The next word is taken along whatever it looks like; otherwise the value would pass
            // for the command. The form with "=" already carries its value, and an option that
            // comes last is passed on without one.
            if (!argument.contains(QLatin1Char('=')) && i + 1 < arguments.size())
                globals << arguments.at(++i);
            continue;
        }
        if (flags.contains(argument)) {
            globals << argument;
            continue;
        }
        if (!argument.startsWith(QLatin1Char('-')))
            commandSeen = true;
        // Before the command, --help and --version are the program's own.
        if (!commandSeen)
            globals << argument;
        else
            rest << argument;
    }
    // value(0) gives an empty string for an empty list, where at(0) would be out of bounds.
    return QStringList{arguments.value(0)} + globals + rest;
}

QString moduleAddressProblem(quint32 current, quint32 proposed)
{
    const quint32 first = proposed >> 24;
    const bool currentLoopback = (current >> 24) == 127;
    if (first == 0)
        return QStringLiteral("is not a host address");
    if (proposed == 0xFFFFFFFFu || (proposed & 0xFF) == 0xFF)
        return QStringLiteral("is a broadcast address");
    if (first >= 224 && first <= 239)
        return QStringLiteral("is a multicast address");
    if (first >= 240)
        return QStringLiteral("is a reserved address");
    // The move must stay on its side: a module on loopback may only go to another 127 address, and
    // any other module may not go to one.
    if (first == 127 && !currentLoopback)
        return QStringLiteral("is a loopback address, which no one could reach the module at");
    if (first != 127 && currentLoopback)
        return QStringLiteral("is not a loopback address, and the module answers on loopback");
    return QString();
}

QString cellValueProblem(const QByteArray &value)
{
    QTextCodec::ConverterState state;
    const QString text =
        QTextCodec::codecForName("UTF-8")->toUnicode(value.constData(), value.size(), &state);
    // remainingChars catches a sequence cut off at the end, such as a lone 0xC3. U+FFFD is valid
    // UTF-8 in itself, but it marks text that was already damaged by an earlier decoding.
    if (state.invalidChars > 0 || state.remainingChars > 0 || text.contains(QChar(0xFFFD)))
        return QStringLiteral("the value is not valid UTF-8");
    if (std::any_of(text.cbegin(), text.cend(), isControl))
        return QStringLiteral("the value holds a control character");
    return QString();
}

QString waitUnmet(const WaitCondition &condition, const WaitReadings &readings)
{
    // Every unmet condition is collected, so the message names them all; an empty result means the
    // wait is over. A reading that is missing counts as unmet, so a failed read cannot end the
    // wait.
    QStringList unmet;
    if (condition.output || condition.noFault) {
        if (!readings.statusWord) {
            unmet << QStringLiteral("no status word");
        } else {
            const protocol::StatusVerdict verdict = protocol::statusVerdict(*readings.statusWord);
            if (condition.output && verdict.outputOn != *condition.output)
                unmet << (verdict.outputOn ? QStringLiteral("the output is on")
                                           : QStringLiteral("the output is off"));
            // Only the severity Fault holds the wait up; problems of a lesser severity do not.
            if (condition.noFault && verdict.severity == protocol::Severity::Fault)
                unmet << QStringLiteral("a fault is set: %1")
                             .arg(verdict.problems.join(QStringLiteral(", ")));
        }
    }
    if (condition.current) {
        if (!readings.current)
            unmet << QStringLiteral("no current read");
        else if (!reached(*readings.current, *condition.current, condition.tolerance))
            unmet << QStringLiteral("the current is %1 A")
                         .arg(QString::number(*readings.current, 'f', 3));
    }
    // Both temperatures must be below the limit, and strictly: with a limit of 40, a reading of
    // 39.9 passes and 40.0 does not.
    if (condition.temperatureBelow) {
        const struct {
            std::optional<double> value;
            const char *name;
        } temperatures[] = {{readings.mosfetTemp, "MOSFET"}, {readings.shuntTemp, "shunt"}};
        for (const auto &temperature : temperatures) {
            if (!temperature.value)
                unmet << QStringLiteral("no %1 temperature read")
                             .arg(QLatin1String(temperature.name));
            else if (*temperature.value >= *condition.temperatureBelow)
                unmet << QStringLiteral("the %1 temperature is %2 °C")
                             .arg(QLatin1String(temperature.name),
                                  QString::number(*temperature.value, 'f', 1));
        }
    }
    return unmet.join(QStringLiteral("; "));
}

std::optional<quint16> parsePortOption(const QString &text)
{
    // Only ASCII digits pass, which refuses signs, blanks and the digits of other scripts that
    // QChar::isDigit would accept. An empty text passes all_of, hence the separate test below.
    const bool digits = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    quint16 port = 0;
    // The leading zero refuses "0" as well as "080".
    if (text.isEmpty() || !digits || text.startsWith(QLatin1Char('0')) ||
        !protocol::parsePort(text, &port))
        return std::nullopt;
    return port;
}

std::optional<qint64> parseCount(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    // Zero is a valid count. A number too large for 64 bits fails the conversion and is refused
    // like any other text.
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

// QCommandLineParser would read "-5" as an option, so such words are moved behind a "--":
// set-current -5 --ramp becomes set-current --ramp -- -5.
QStringList negativeNumbersLast(const QStringList &arguments, const QStringList &valueOptions)
{
    QStringList options;
    QStringList numbers;
    bool separated = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--")) {
            // The words after the operator's own "--" join the numbers already found, and a single
            // "--" is put back in front of them all.
            numbers += arguments.mid(i + 1);
            separated = true;
            break;
        }
        // A negative number right after an option that takes a value is that value, and moving it
        // would tear the two apart.
        const bool isValue = i > 0 && valueOptions.contains(arguments.at(i - 1));
        // "-1,5" goes with the numbers too, so it is refused as a number, not as options.
        const bool numeric = argument.size() > 1 && argument.startsWith(QLatin1Char('-')) &&
                             (argument.at(1).isDigit() || argument.at(1) == QLatin1Char('.'));
        if (!isValue && numeric)
            numbers << argument;
        else
            options << argument;
    }
    if (numbers.isEmpty() && !separated)
        return options;
    return options + QStringList{QStringLiteral("--")} + numbers;
}

std::optional<QString> passwordFromFile(const QByteArray &contents)
{
    const int end = contents.indexOf('\n');
    QByteArray line = end < 0 ? contents : contents.left(end);
    // One carriage return goes with the line end, so "abc\r\n" gives "abc"; any other makes the
    // contents refused below. Blanks are kept, as they may belong to the password.
    if (line.endsWith('\r'))
        line.chop(1);
    // Blank lines may follow, but further text means this is not a file with just a password. An
    // empty file gives an empty password, not nullopt.
    if (end >= 0 && !contents.mid(end + 1).trimmed().isEmpty())
        return std::nullopt;
    if (line.contains('\r') || line.contains('\0'))
        return std::nullopt;
    return QString::fromUtf8(line);
}

ParamFile checkedParamFile(const QByteArray &content)
{
    // A file is usable only while problem is empty. Callers must look at that first: when a value
    // is refused, cells and values may already hold the lines before it.
    ParamFile file;
    if (content.size() > protocol::maxParamFileSize) {
        file.problem = QStringLiteral("is too large for a parameter file");
        return file;
    }
    // The reader's decoding ends the text at a NUL, which would drop the rest.
    if (content.contains('\0')) {
        file.problem = QStringLiteral("holds a NUL byte");
        return file;
    }
    // The reader decodes in the system's encoding; bytes that are not valid in
    // it would come back as other characters.
    QTextCodec::ConverterState state;
    QTextCodec::codecForLocale()->toUnicode(content.constData(), content.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0) {
        file.problem = QStringLiteral("holds bytes that are not valid text");
        return file;
    }
    const protocol::ParamFile read = protocol::readParamFile(content);
    // One unreadable line refuses the whole file, so a restore cannot silently leave out a cell.
    if (read.skipped > 0) {
        file.problem = QStringLiteral("has %1 line(s) that are not cell:value for a cell 0 to %2")
                           .arg(read.skipped)
                           .arg(protocol::lastCell);
        return file;
    }
    if (!read.accepted) {
        file.problem = QStringLiteral("names no cells");
        return file;
    }
    for (const protocol::ParamLine &line : read.lines) {
        if (std::any_of(line.value.cbegin(), line.value.cend(), isControl) ||
            line.value.contains(QChar(0xFFFD))) {
            file.problem = QStringLiteral("cell %1: the value holds a control character or "
                                          "invalid text")
                               .arg(line.row);
            return file;
        }
        // A cell named twice is listed once and its last value wins: 7:a followed by 7:b gives
        // cell 7 with b.
        if (!file.values.contains(line.row))
            file.cells.append(line.row);
        file.values.insert(line.row, line.value);
    }
    // Ascending order is what cellListText needs to join neighbours into ranges.
    std::sort(file.cells.begin(), file.cells.end());
    return file;
}

QStringList restoreProblems(const ParamFile &file, const QList<int> &cells, bool cellsChosen,
                            const std::optional<QString> &identification, bool force)
{
    QStringList problems;
    QList<int> empty;
    for (int cell : cells) {
        // value() is empty for a cell the file lacks too, so a chosen cell that is not in the file
        // is reported here.
        if (file.values.value(cell).isEmpty())
            empty << cell;
    }
    if (!empty.isEmpty())
        problems << QStringLiteral("cells %1 hold an empty value").arg(cellListText(empty));
    // Without a choice of cells the whole supply is meant, so each cell from 0 to the last must be
    // in the file.
    if (!cellsChosen) {
        QList<int> missing;
        for (int cell = 0; cell <= protocol::lastCell; ++cell) {
            if (!file.values.contains(cell))
                missing << cell;
        }
        if (!missing.isEmpty())
            problems << QStringLiteral("cells %1 are not in the file (--cells names the cells "
                                       "meant)")
                            .arg(cellListText(missing));
    }
    const int id = protocol::identificationCell;
    // The test asks whether the file holds the identification, not whether that cell is to be
    // written, so a few cells chosen from another supply's file are stopped too. force skips both
    // the unread and the differing identification.
    if (file.values.contains(id) && !force) {
        if (!identification)
            problems << QStringLiteral("the supply's identification (cell %1) could not be read "
                                       "(--force writes it anyway)")
                            .arg(id);
        else if (*identification != file.values.value(id))
            problems << QStringLiteral("the file's identification (cell %1) \"%2\" is not the "
                                       "supply's \"%3\" (--force writes it anyway)")
                            .arg(id)
                            .arg(file.values.value(id), *identification);
    }
    return problems;
}

// With 1:a, 2:b, 3:c wanted and 1:a, 2:x present, cell 1 is skipped and cells 2 and 3 are written,
// in the order of cells. Each cell needs an entry in wanted, as a missing one would be planned as
// an empty value.
QList<PlannedWrite> plannedWrites(const QList<int> &cells, const QMap<int, QString> &wanted,
                                  const QMap<int, QString> &present)
{
    QList<PlannedWrite> writes;
    for (int cell : cells) {
        const QString value = wanted.value(cell);
        if (present.contains(cell) && present.value(cell) == value)
            continue;
        PlannedWrite write;
        write.cell = cell;
        // Set only when the cell was read, so an unknown old value is not mistaken for an empty
        // one.
        if (present.contains(cell))
            write.present = present.value(cell);
        write.value = value;
        writes << write;
    }
    return writes;
}

} // namespace cli
