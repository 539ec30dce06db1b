// SPDX-License-Identifier: MIT
#include "decisions.h"

#include "protocol/paramfile.h"
#include "protocol/timing.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace cli {

namespace {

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
    }
    return 0;
}

std::optional<int> cellNumber(const QString &text)
{
    bool ok = false;
    const int cell = text.trimmed().toInt(&ok, 10);
    if (!ok || cell < 0 || cell > 30)
        return std::nullopt;
    return cell;
}

// The panel's integer reading of a limit field: text that is no whole number is 0.
double storedLimit(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

Exit worse(Exit a, Exit b)
{
    return rank(a) >= rank(b) ? a : b;
}

int answerWaitMs(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        return 50;
    return std::clamp(value, appshell::answerWaitMinMs, appshell::answerWaitMaxMs);
}

CurrentRange currentRange(std::optional<double> minOption, std::optional<double> maxOption,
                          const QString *storedMin, const QString *storedMax)
{
    CurrentRange range;
    if (storedMin)
        range.min = storedLimit(*storedMin);
    if (storedMax)
        range.max = std::max(range.min, storedLimit(*storedMax));
    if (minOption)
        range.min = *minOption;
    if (maxOption)
        range.max = *maxOption;
    return range;
}

bool inRange(const CurrentRange &range, double value)
{
    return value >= range.min && value <= range.max;
}

qint64 defaultWaitTimeoutMs(double from, double to, std::optional<double> slewRate, bool ramp)
{
    constexpr qint64 margin = 10000;
    if (!ramp || !slewRate || !(*slewRate > 0))
        return margin;
    const double rampMs = std::fabs(to - from) / *slewRate * 1000.0;
    // A rate near zero would make the wait endless; a day is the most it may be.
    return margin + qint64(std::ceil(std::min(rampMs, 86400000.0)));
}

bool reached(double measured, double target, double tolerance)
{
    return std::fabs(measured - target) <= tolerance;
}

std::optional<QList<int>> parseCellList(const QString &text)
{
    QList<int> cells;
    if (text.trimmed().isEmpty())
        return std::nullopt;
    for (const QString &part : text.split(QLatin1Char(','))) {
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
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<qint64> parseCount(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

QStringList negativeNumbersLast(const QStringList &arguments, const QStringList &valueOptions)
{
    QStringList options;
    QStringList numbers;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--")) {
            numbers += arguments.mid(i + 1);
            break;
        }
        const bool isValue = i > 0 && valueOptions.contains(arguments.at(i - 1));
        if (!isValue && argument.startsWith(QLatin1Char('-')) && parseNumber(argument))
            numbers << argument;
        else
            options << argument;
    }
    if (numbers.isEmpty())
        return options;
    return options + QStringList{QStringLiteral("--")} + numbers;
}

std::optional<QString> passwordFromFile(const QByteArray &contents)
{
    const int end = contents.indexOf('\n');
    QByteArray line = end < 0 ? contents : contents.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    if (end >= 0 && !contents.mid(end + 1).trimmed().isEmpty())
        return std::nullopt;
    if (line.contains('\r') || line.contains('\0'))
        return std::nullopt;
    return QString::fromUtf8(line);
}

ParamFile parseParamFile(const QString &text)
{
    ParamFile file;
    QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        memory::ParamLine parsed;
        // Only a line the panel would write for that cell is one: this rules
        // out "007:1", which the panel's loader takes for cell 7.
        if (!memory::parseParamFileLine(line, &parsed) ||
            memory::paramFileLine(parsed.row, parsed.value) != line) {
            file.badLine = i + 1;
            return file;
        }
        if (!file.values.contains(parsed.row))
            file.cells.append(parsed.row);
        file.values.insert(parsed.row, parsed.value);
    }
    std::sort(file.cells.begin(), file.cells.end());
    return file;
}

} // namespace cli
