// SPDX-License-Identifier: MIT
#include "commands.h"
#include "supplylink.h"

#include "protocol/readings.h"
#include "protocol/replyfields.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <memory>

namespace cli {

namespace {

// Between two looks at the supply, so the wait neither floods the link nor lags.
constexpr int lookEveryMs = 100;
// The longest wait when none is given.
constexpr double defaultWaitSeconds = 60.0;

// One periodic reading through its table row: nothing unless the reply came whole.
std::optional<double> readingOf(SupplyLink &link, protocol::Reading reading)
{
    const protocol::ReadingRow &row = protocol::readingRow(reading);
    // An unusable reply arrives from reading() as empty bytes, so a missed reading ends as an
    // empty optional and not as a zero.
    return row.value(protocol::completeReplyText(link.reading(row.command)));
}

// The readings the condition needs, and only those.
WaitReadings look(SupplyLink &link, const WaitCondition &condition)
{
    WaitReadings readings;
    // Both conditions are judged from the same status word, so one exchange serves them.
    if (condition.output || condition.noFault) {
        if (const std::optional<double> word = readingOf(link, protocol::Reading::Status))
            readings.statusWord = int(*word);
    }
    if (condition.current)
        readings.current = readingOf(link, protocol::Reading::Current);
    if (condition.temperatureBelow) {
        // The two temperatures are separate exchanges, and one may be missed while the other
        // arrives. With all conditions given, a look makes four exchanges one after another, so
        // its values are close in time but not simultaneous.
        readings.mosfetTemp = readingOf(link, protocol::Reading::MosfetTemp);
        readings.shuntTemp = readingOf(link, protocol::Reading::ShuntTemp);
    }
    return readings;
}

bool anyReading(const WaitReadings &readings)
{
    // Presence counts, not value: a measured current of 0 is still a reading.
    return readings.statusWord || readings.current || readings.mosfetTemp || readings.shuntTemp;
}

} // namespace

// Checks all options before connecting, so a usage error never touches the supply. Then it looks
// over one link until nothing is unmet or the time is up, and picks the exit code from the last
// look and from whether any reading ever came.
Exit runWait(const Context &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Waits until every condition given holds at once, reading the supply ten times a "
           "second; exits 0 when they hold and 1 when the wait timed out."));
    const QCommandLineOption output(QStringLiteral("output"), tr("The output is on, or off."),
                                    QStringLiteral("on|off"));
    const QCommandLineOption noFault(QStringLiteral("no-fault"),
                                     tr("No fault is set (a warning is no fault)."));
    const QCommandLineOption current(QStringLiteral("current"),
                                     tr("The measured current is within the tolerance of A."),
                                     QStringLiteral("A"));
    const QCommandLineOption tolerance(QStringLiteral("tolerance"),
                                       tr("Tolerance of --current in amperes (default 0.01)."),
                                       QStringLiteral("A"), QStringLiteral("0.01"));
    const QCommandLineOption below(QStringLiteral("temperature-below"),
                                   tr("Both temperatures, MOSFET and shunt, are below C."),
                                   QStringLiteral("C"));
    const QCommandLineOption waitTimeout(
        QStringLiteral("wait-timeout"),
        tr("Longest wait in seconds (default %1).").arg(defaultWaitSeconds), QStringLiteral("S"));
    parser.addOptions({output, noFault, current, tolerance, below, waitTimeout});
    const QStringList values = {QStringLiteral("--current"), QStringLiteral("--tolerance"),
                                QStringLiteral("--temperature-below"),
                                QStringLiteral("--wait-timeout")};
    if (const auto done = parseCommand(parser, negativeNumbersLast(arguments, values),
                                       QStringLiteral("wait CONDITION... [--wait-timeout S]")))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return usageError(tr("wait takes its conditions as options"));

    WaitCondition condition;
    if (parser.isSet(output)) {
        const QString state = parser.value(output);
        if (state != QLatin1String("on") && state != QLatin1String("off"))
            return usageError(tr("--output takes on or off"));
        condition.output = state == QLatin1String("on");
    }
    condition.noFault = parser.isSet(noFault);
    if (parser.isSet(current)) {
        condition.current = parseNumber(parser.value(current));
        if (!condition.current)
            return usageError(tr("--current: ") + notANumber(parser.value(current)));
    } else if (parser.isSet(tolerance)) {
        // isSet() is false for the default 0.01, so only a tolerance actually typed without
        // --current is refused.
        return usageError(tr("--tolerance belongs to --current"));
    }
    // Parsed even without --current, when value() yields the default 0.01.
    const std::optional<double> tol = parseNumber(parser.value(tolerance));
    if (!tol || *tol < 0)
        return usageError(tr("--tolerance takes a current of 0 or more"));
    condition.tolerance = *tol;
    if (parser.isSet(below)) {
        condition.temperatureBelow = parseNumber(parser.value(below));
        if (!condition.temperatureBelow)
            return usageError(tr("--temperature-below: ") + notANumber(parser.value(below)));
    }
    // A current of 0 counts as given, since the optional is tested and not its number. A wait
    // timeout alone is no condition and ends here.
    if (!condition.output && !condition.noFault && !condition.current &&
        !condition.temperatureBelow)
        return usageError(
            tr("wait needs a condition: --output, --no-fault, --current or --temperature-below"));
    double limitSeconds = defaultWaitSeconds;
    if (parser.isSet(waitTimeout)) {
        const std::optional<double> given = parseNumber(parser.value(waitTimeout));
        // 0 is allowed: the supply is looked at once and the wait ends with that result.
        if (!given || *given < 0)
            return usageError(tr("--wait-timeout takes seconds"));
        limitSeconds = *given;
    }

    // Only the first host is waited for; the list must not be empty here.
    const QString host = context.hosts.first();
    const std::unique_ptr<SupplyLink> opened = openLink(context, host);
    if (!opened)
        return Exit::NoConnection;
    SupplyLink &link = *opened;
    QElapsedTimer clock;
    // Started after the link is open, so the time spent connecting does not count against the
    // limit.
    clock.start();
    bool heard = false;
    QString unmet;
    while (true) {
        const WaitReadings readings = look(link, condition);
        // Stays true once any reading has come, even if the supply falls silent later.
        heard = heard || anyReading(readings);
        // Judged from this look's readings alone: a condition met earlier but not now is unmet
        // again.
        unmet = waitUnmet(condition, readings);
        // The limit is tested only after a look, so the wait can overrun it. With a limit of 1 s
        // and looks of 30 ms, looks end at 30, 160, 290 ms and so on, and the ninth, at 1070 ms,
        // is the last. Conditions that hold in that late look still count as held.
        if (unmet.isEmpty() || double(clock.elapsed()) >= limitSeconds * 1000.0)
            break;
        showProgress(context, tr("%1: waiting: %2").arg(host, unmet));
        // The pause comes on top of the time the look took, so rounds are at least 100 ms apart.
        QThread::msleep(lookEveryMs);
    }
    endProgress(context);
    const double waited = double(clock.elapsed()) / 1000.0;
    // Printed for every outcome of the loop, before the exit code is chosen; a supply that never
    // replied gives held as false.
    if (context.json)
        printOut(jsonOut(QJsonDocument(QJsonObject{{QStringLiteral("host"), host},
                                                   {QStringLiteral("held"), unmet.isEmpty()},
                                                   {QStringLiteral("waited_s"), waited}})));
    if (unmet.isEmpty())
        return Exit::Done;
    // Only a supply that gave no reading during the whole wait counts as no connection. One that
    // was heard and then lost ends as a timeout below.
    if (!heard) {
        reportFailure(host, link.withTrouble(tr("no reply while waiting")));
        return Exit::NoConnection;
    }
    // Names what was still unmet at the last look, with the limit given and not the time actually
    // waited.
    reportFailure(host,
                  tr("not within %1 s: %2").arg(QString::number(limitSeconds, 'f', 1), unmet));
    return Exit::Refused;
}

} // namespace cli
