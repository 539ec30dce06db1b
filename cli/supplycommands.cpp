// SPDX-License-Identifier: MIT
#include "commands.h"
#include "link.h"
#include "report.h"

#include "link/exchange.h"
#include "protocol/cells.h"
#include "protocol/commands.h"
#include "protocol/readingformat.h"
#include "protocol/readingvalues.h"
#include "protocol/replyfields.h"
#include "protocol/setpoint.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace cli {

namespace {

// Between two readings of a wait, so the wait neither floods the link nor lags.
constexpr int waitPollMs = 100;

// The command as an operator reads it in a message: without its line end.
QString commandName(const QByteArray &command)
{
    return QString::fromLatin1(command).trimmed();
}

// A reading that counts only when its reply came whole.
template <class Value> Value complete(const QString &reply, Value (*parse)(const QString &))
{
    if (!reply.contains(QLatin1Char('\r')))
        return Value();
    return parse(reply);
}

// The version reply's field as shown: its trailing line end, when it is the last field, dropped.
std::optional<QString> versionField(const QString &reply, int n)
{
    if (!reply.contains(QLatin1Char('\r')))
        return std::nullopt;
    return devlink::field(reply, n).trimmed();
}

Exit acknowledged(SupplyLink &link, const QByteArray &command)
{
    switch (link.command(command)) {
    case Ack::Accepted:
        return Exit::Done;
    case Ack::Refused:
        reportFailure(link.host(), tr("%1 refused").arg(commandName(command)));
        return Exit::Refused;
    case Ack::NoReply:
        break;
    }
    reportFailure(link.host(), tr("no reply to %1").arg(commandName(command)));
    return Exit::NoConnection;
}

std::optional<double> currentNow(SupplyLink &link)
{
    return complete(link.reading(devlink::read_c), &supply::currentValue);
}

} // namespace

Exit runStatus(const Context &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("One snapshot of each supply: identification, model, firmware, output, current, "
           "voltage, DC link, both temperatures and the fault."));
    if (const auto done = parseCommand(parser, arguments, QStringLiteral("status")))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return usageError(tr("status takes no arguments"));

    Exit exit = Exit::Done;
    QJsonArray objects;
    QStringList blocks;
    for (const QString &host : context.hosts) {
        const std::unique_ptr<SupplyLink> opened = openLink(context, host);
        if (!opened) {
            exit = worse(exit, Exit::NoConnection);
            continue;
        }
        SupplyLink &link = *opened;
        Snapshot sample;
        sample.host = host;
        sample.time = QDateTime::currentDateTimeUtc();
        const memory::CellReply identification = memory::cellReadReply(link.readCell(27));
        if (identification.outcome == memory::CellReply::Value)
            sample.identification = identification.value;
        const QString version = link.reading(devlink::read_firm_ver);
        sample.model = versionField(version, 2);
        sample.firmware = versionField(version, 3);
        sample.current = currentNow(link);
        sample.voltage = complete(link.reading(devlink::read_volt), &supply::voltageValue);
        sample.dcLink = complete(link.reading(devlink::read_dc_link), &supply::tenthsValue);
        sample.tempShunt = complete(link.reading(devlink::read_Shunt_temp), &supply::tenthsValue);
        sample.tempMosfet = complete(link.reading(devlink::read_Mos_temp), &supply::tenthsValue);
        sample.statusWord = complete(link.reading(devlink::read_status), &supply::statusWordFromReply);
        if (!sample.statusWord) {
            reportFailure(host, tr("no reply to MST: the output state and the fault are unknown"));
            exit = worse(exit, Exit::NoConnection);
        }
        objects.append(statusJson(sample));
        blocks << statusLines(sample).join(QLatin1Char('\n'));
    }

    if (context.json && !objects.isEmpty()) {
        const QJsonDocument document = objects.size() == 1 && context.hosts.size() == 1
                                           ? QJsonDocument(objects.first().toObject())
                                           : QJsonDocument(objects);
        printOut(QString::fromUtf8(document.toJson(QJsonDocument::Indented)));
    } else if (!blocks.isEmpty()) {
        printOut(blocks.join(QStringLiteral("\n\n")) + QLatin1Char('\n'));
    }
    return exit;
}

Exit runSwitch(const Context &context, const QStringList &arguments)
{
    const QString name = arguments.value(0);
    const struct {
        const char *name;
        const char *command;
        const char *description;
    } switches[] = {
        {"on", devlink::on, "Switches the output on."},
        {"off", devlink::off, "Switches the output off."},
        {"reset", devlink::reset_ps, "Resets the supply's faults."},
        {"stop-ramp", devlink::stop_ramp, "Stops a running ramp where it stands."},
    };
    const auto *chosen = std::find_if(std::begin(switches), std::end(switches),
                                      [&](const auto &entry) { return name == entry.name; });
    QCommandLineParser parser;
    parser.setApplicationDescription(tr(chosen->description));
    if (const auto done = parseCommand(parser, arguments, name))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return usageError(tr("%1 takes no arguments").arg(name));

    const std::unique_ptr<SupplyLink> link = openLink(context, context.hosts.first());
    if (!link)
        return Exit::NoConnection;
    return acknowledged(*link, QByteArray(chosen->command));
}

Exit runSetCurrent(const Context &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Sets the output current, directly or as a ramp at the slew rate, and optionally "
           "waits until the current is reached."));
    const QCommandLineOption ramp(QStringLiteral("ramp"),
                                  tr("Ramp to the setpoint (the default when the panel's ramp "
                                     "choice is on)."));
    const QCommandLineOption direct(QStringLiteral("direct"), tr("Set the current directly."));
    const QCommandLineOption wait(QStringLiteral("wait"),
                                  tr("Wait until the current is within the tolerance."));
    const QCommandLineOption tolerance(QStringLiteral("tolerance"),
                                       tr("Tolerance of the wait in amperes (default 0.01)."),
                                       QStringLiteral("A"), QStringLiteral("0.01"));
    const QCommandLineOption waitTimeout(
        QStringLiteral("wait-timeout"),
        tr("Longest wait in seconds (default: the ramp time at the slew rate plus 10 s)."),
        QStringLiteral("S"));
    const QCommandLineOption minimum(QStringLiteral("min"),
                                     tr("Lowest allowed setpoint (default: the panel's limit)."),
                                     QStringLiteral("A"));
    const QCommandLineOption maximum(QStringLiteral("max"),
                                     tr("Highest allowed setpoint (default: the panel's limit)."),
                                     QStringLiteral("A"));
    parser.addOptions({ramp, direct, wait, tolerance, waitTimeout, minimum, maximum});
    parser.addPositionalArgument(QStringLiteral("A"), tr("The setpoint in amperes."));
    const QStringList values = {QStringLiteral("--tolerance"), QStringLiteral("--wait-timeout"),
                                QStringLiteral("--min"), QStringLiteral("--max")};
    if (const auto done = parseCommand(parser, negativeNumbersLast(arguments, values),
                                       QStringLiteral("set-current A")))
        return *done;
    if (parser.positionalArguments().size() != 1)
        return usageError(tr("set-current takes one setpoint in amperes"));
    if (parser.isSet(ramp) && parser.isSet(direct))
        return usageError(tr("--ramp and --direct exclude each other"));
    if (!parser.isSet(wait) && (parser.isSet(tolerance) || parser.isSet(waitTimeout)))
        return usageError(tr("--tolerance and --wait-timeout belong to --wait"));

    const std::optional<double> target = parseNumber(parser.positionalArguments().first());
    if (!target)
        return usageError(tr("%1 is not a current").arg(parser.positionalArguments().first()));
    const std::optional<double> tol = parseNumber(parser.value(tolerance));
    if (!tol || *tol < 0)
        return usageError(tr("--tolerance takes a current of 0 or more"));
    std::optional<double> minValue;
    std::optional<double> maxValue;
    if (parser.isSet(minimum) && !(minValue = parseNumber(parser.value(minimum))))
        return usageError(tr("--min takes a current"));
    if (parser.isSet(maximum) && !(maxValue = parseNumber(parser.value(maximum))))
        return usageError(tr("--max takes a current"));
    std::optional<double> timeoutSeconds;
    if (parser.isSet(waitTimeout)) {
        timeoutSeconds = parseNumber(parser.value(waitTimeout));
        if (!timeoutSeconds || *timeoutSeconds < 0)
            return usageError(tr("--wait-timeout takes seconds"));
    }
    const CurrentRange range =
        currentRange(minValue, maxValue, context.storedMin ? &*context.storedMin : nullptr,
                     context.storedMax ? &*context.storedMax : nullptr);
    const QString host = context.hosts.first();
    if (range.min > range.max)
        return usageError(tr("the lowest setpoint is above the highest"));
    if (!inRange(range, *target)) {
        reportFailure(
            host, tr("%1 A is outside the limits %2 to %3 A")
                      .arg(currentField(target), currentField(range.min), currentField(range.max)));
        return Exit::Usage;
    }
    const bool ramped = parser.isSet(ramp) || (!parser.isSet(direct) && context.storedRamp);

    const std::unique_ptr<SupplyLink> opened = openLink(context, host);
    if (!opened)
        return Exit::NoConnection;
    SupplyLink &link = *opened;
    std::optional<double> start;
    std::optional<double> slewRate;
    if (parser.isSet(wait)) {
        start = currentNow(link);
        if (ramped)
            slewRate = supply::slewRateFromReply(link.query(devlink::get_slewrate));
    }
    const QByteArray command = QByteArray(ramped ? devlink::ramp_current : devlink::set_current) +
                               supply::setpointText(*target).toUtf8() + devlink::ender;
    const Exit sent = acknowledged(link, command);
    if (sent != Exit::Done || !parser.isSet(wait))
        return sent;

    const qint64 limitMs =
        timeoutSeconds ? qint64(*timeoutSeconds * 1000.0)
                       : defaultWaitTimeoutMs(start.value_or(0.0), *target, slewRate, ramped);
    QElapsedTimer clock;
    clock.start();
    std::optional<double> last;
    while (true) {
        const std::optional<double> now = currentNow(link);
        if (now) {
            last = now;
            showProgress(
                context,
                tr("%1: %2 A, setpoint %3 A").arg(host, currentField(now), currentField(target)));
            if (reached(*now, *target, *tol)) {
                endProgress(context);
                return Exit::Done;
            }
        }
        if (clock.elapsed() >= limitMs)
            break;
        devlink::pause(waitPollMs);
    }
    endProgress(context);
    if (!last) {
        reportFailure(host, tr("no reply to MRI while waiting for %1 A").arg(currentField(target)));
        return Exit::NoConnection;
    }
    reportFailure(host, tr("the current is %1 A and has not reached %2 A within %3 s")
                            .arg(currentField(last), currentField(target),
                                 QString::number(double(limitMs) / 1000.0, 'f', 1)));
    return Exit::Refused;
}

Exit runSlewRate(const Context &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Reads the ramp's slew rate in A/s, or sets it and reads it back."));
    parser.addPositionalArgument(QStringLiteral("R"), tr("The new slew rate in A/s."),
                                 QStringLiteral("[R]"));
    if (const auto done = parseCommand(parser, arguments, QStringLiteral("slew-rate [R]")))
        return *done;
    const QStringList values = parser.positionalArguments();
    if (values.size() > 1)
        return usageError(tr("slew-rate takes at most one rate"));
    std::optional<double> rate;
    if (!values.isEmpty()) {
        rate = parseNumber(values.first());
        if (!rate || *rate < 0)
            return usageError(tr("%1 is not a slew rate").arg(values.first()));
    }

    const QString host = context.hosts.first();
    const std::unique_ptr<SupplyLink> opened = openLink(context, host);
    if (!opened)
        return Exit::NoConnection;
    SupplyLink &link = *opened;
    if (rate) {
        const QByteArray command = QByteArray(devlink::set_slewrate) +
                                   supply::slewRateText(*rate).toUtf8() + devlink::ender;
        if (const Exit sent = acknowledged(link, command); sent != Exit::Done)
            return sent;
    }
    const std::optional<double> now = supply::slewRateFromReply(link.query(devlink::get_slewrate));
    if (!now) {
        reportFailure(host, tr("no readable reply to MRSR"));
        return Exit::NoConnection;
    }
    if (context.json)
        printOut(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("host"), host},
                                                             {QStringLiteral("slew_rate"), *now}})
                                       .toJson(QJsonDocument::Compact)) +
                 QLatin1Char('\n'));
    else
        printOut(supply::slewRateText(*now) + QLatin1Char('\n'));
    // The command carries one decimal, so that is what must come back.
    if (rate && supply::slewRateText(*now) != supply::slewRateText(*rate)) {
        reportFailure(host, tr("the slew rate reads back %1 A/s, not %2 A/s")
                                .arg(supply::slewRateText(*now), supply::slewRateText(*rate)));
        return Exit::Refused;
    }
    return Exit::Done;
}

} // namespace cli
