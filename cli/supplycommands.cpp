// SPDX-License-Identifier: MIT
#include "commands.h"
#include "report.h"
#include "supplylink.h"

#include "protocol/cells.h"
#include "protocol/commands.h"
#include "protocol/readings.h"
#include "protocol/replyfields.h"
#include "protocol/setpoint.h"
#include "protocol/statusword.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <algorithm>
#include <memory>
#include <vector>

namespace cli {

namespace {

// Between two readings of a wait, so the wait neither floods the link nor lags.
constexpr int waitPollMs = 100;
// The cell the panel shows as the supply's identification.

// The command as an operator reads it in a message: without its line end.
QString commandName(const QByteArray &command)
{
    return QString::fromLatin1(command).trimmed();
}

// One periodic reading through its table row: nothing unless the reply came whole.
std::optional<double> readingOf(SupplyLink &link, protocol::Reading reading)
{
    const protocol::ReadingRow &row = protocol::readingRow(reading);
    return row.value(protocol::completeReplyText(link.reading(row.command)));
}

// The version reply's field as shown: its trailing line end, when it is the last field, dropped.
std::optional<QString> versionField(const QString &reply, int n)
{
    // A reply without its CR may end in the middle of a field, so it gives nothing rather than a
    // shortened model or version.
    if (!reply.contains(QLatin1Char('\r')))
        return std::nullopt;
    return protocol::field(reply, n).trimmed();
}

// Sends a command that is only acknowledged. A refusal is reported here; for
// the other outcomes the caller decides, since some are confirmed otherwise.
Ack sendCommand(SupplyLink &link, const QByteArray &command)
{
    // A caller that gets Ack::Refused back must not report the refusal again by itself; the other
    // outcomes are still unreported when this returns.
    const Ack ack = link.command(command);
    if (ack == Ack::Refused)
        reportFailure(link.host(), tr("%1 refused").arg(commandName(command)));
    return ack;
}

// The note or failure for an acknowledgement that did not come as it should.
QString ackTrouble(Ack ack, const QByteArray &command, const QString &answer = QString())
{
    // Accepted gives an empty text, as there is no trouble to tell. The answer is used for
    // OtherValue alone, so callers can leave it out for the rest. NoReply leaves the switch for
    // the shared ending.
    switch (ack) {
    case Ack::Accepted:
        return QString();
    case Ack::Refused:
        return tr("%1 refused").arg(commandName(command));
    case Ack::OtherValue:
        return tr("the acknowledgement of %1 carries another value: %2")
            .arg(commandName(command), visibleText(answer));
    case Ack::Unkeyed:
        return tr("the reply to %1 was not its acknowledgement").arg(commandName(command));
    case Ack::ClosedAfterSending:
        return tr("%1 sent, then the supply closed the connection: not confirmed")
            .arg(commandName(command));
    case Ack::NoReply:
        break;
    }
    return tr("no acknowledgement of %1 within the answer wait").arg(commandName(command));
}

// Nothing that moves a magnet is sent before the link has shown, by a keyed
// status reply, that a supply is at its other end.
std::unique_ptr<SupplyLink> openSupply(const Context &context, const QString &host)
{
    // When openLink gives no link, null is passed on without a further message here. A link that
    // fails the check is closed to the caller too: it gets null and so has nothing to send on.
    std::unique_ptr<SupplyLink> link = openLink(context, host);
    if (link && !link->keyedCheck()) {
        reportFailure(host, link->withTrouble(tr("no keyed reply to MST: what answers on port "
                                                 "%1 does not speak as a supply; nothing sent")
                                                  .arg(context.port)));
        return nullptr;
    }
    return link;
}

// A command whose acknowledgement is all there is to go by.
Exit acknowledged(SupplyLink &link, const QByteArray &command, Ack *answered)
{
    // The outcome is handed out through answered before it is judged, so the caller can still
    // print it when the exit status is a failure. Refused returns without a message because
    // sendCommand gave it; OtherValue is reported here with the supply's answer, and the remaining
    // outcomes share the ending below.
    const Ack ack = sendCommand(link, command);
    *answered = ack;
    switch (ack) {
    case Ack::Accepted:
        return Exit::Done;
    case Ack::Refused:
        return Exit::Refused;
    case Ack::OtherValue:
        reportFailure(link.host(), ackTrouble(ack, command, link.lastAnswer()));
        return Exit::Refused;
    case Ack::Unkeyed:
    case Ack::NoReply:
    case Ack::ClosedAfterSending:
        break;
    }
    reportFailure(link.host(), ackTrouble(ack, command));
    return Exit::NoConnection;
}

// These words go into the JSON result as the outcome. They are not passed through tr, so they stay
// the same whatever language the messages use.
QString ackName(Ack ack)
{
    switch (ack) {
    case Ack::Accepted:
        return QStringLiteral("accepted");
    case Ack::Refused:
        return QStringLiteral("refused");
    case Ack::OtherValue:
        return QStringLiteral("other value");
    case Ack::Unkeyed:
        return QStringLiteral("not an acknowledgement");
    case Ack::ClosedAfterSending:
        return QStringLiteral("closed after sending");
    case Ack::NoReply:
        break;
    }
    return QStringLiteral("none");
}

// The one result object a control command prints with --json: what was sent,
// what the supply answered to it, and what was read back after it.
void printResult(const Context &context, const SupplyLink &link, const QByteArray &command, Ack ack,
                 const QJsonObject &readBack)
{
    if (!context.json)
        return;
    // With no reply the acknowledgement is a JSON null, which a script can tell from an answer
    // that came but was wrong; the outcome field then reads none.
    printOut(jsonOut(QJsonDocument(
        QJsonObject{{QStringLiteral("host"), link.host()},
                    {QStringLiteral("sent"), commandName(command)},
                    {QStringLiteral("acknowledgement"),
                     ack == Ack::NoReply ? QJsonValue() : QJsonValue(link.lastAnswer())},
                    {QStringLiteral("outcome"), ackName(ack)},
                    {QStringLiteral("read_back"), readBack}})));
}

QJsonObject statusReadBack(std::optional<int> word)
{
    // Without a status word output_on is left out instead of being given as false, because the
    // output state is unknown then, not off.
    if (!word)
        return QJsonObject{{QStringLiteral("status_word"), QJsonValue()}};
    return QJsonObject{{QStringLiteral("status_word"), *word},
                       {QStringLiteral("output_on"), protocol::statusVerdict(*word).outputOn}};
}

std::optional<double> currentNow(SupplyLink &link)
{
    return readingOf(link, protocol::Reading::Current);
}

// Judges a setpoint command by its acknowledgement, and when none came, by a
// read-back: the status word, and the measured current against the target
// while the output is on and the setpoint was set directly. Only a read-back
// that contradicts the setpoint is a failure; one that cannot tell is a note.
Exit confirmedSetpoint(const Context &context, SupplyLink &link, const QByteArray &command, Ack ack,
                       double target, bool ramped, double tolerance)
{
    // These three outcomes settle the matter without a read-back, so read_back is printed as an
    // empty object. Only OtherValue needs a message here, since sendCommand has already reported a
    // refusal.
    if (ack == Ack::Accepted || ack == Ack::Refused || ack == Ack::OtherValue) {
        printResult(context, link, command, ack, QJsonObject());
        if (ack == Ack::OtherValue)
            reportFailure(link.host(), ackTrouble(ack, command, link.lastAnswer()));
        return ack == Ack::Accepted ? Exit::Done : Exit::Refused;
    }
    // The status word is used only if a new keyed check passes now, after the setpoint went out.
    // The check made while opening the link says nothing about the state after the command.
    const std::optional<int> word = link.keyedCheck() ? link.checkedStatus() : std::optional<int>();
    const std::optional<double> measured = currentNow(link);
    QJsonObject readBack = statusReadBack(word);
    readBack.insert(QStringLiteral("current"), measured ? QJsonValue(*measured) : QJsonValue());
    printResult(context, link, command, ack, readBack);
    const QString trouble = ackTrouble(ack, command);
    // One of the two readings is enough to go on. Only when both are missing does the setpoint
    // count as unanswered, with the link's own trouble added to the message.
    if (!word && !measured) {
        reportFailure(link.host(), link.withTrouble(trouble + tr(", and no read-back after it")));
        return Exit::NoConnection;
    }
    const bool outputOn = word && protocol::statusVerdict(*word).outputOn;
    // The current can be held against the target only if it is not ramping, the output is known to
    // be on and a reading came. With a target of 5 A and a tolerance of 0.01 A, a reading of 4.2 A
    // contradicts the setpoint and ends as Refused; 5 A ends as Done with a note.
    if (!ramped && outputOn && measured) {
        if (!reached(*measured, target, tolerance)) {
            reportFailure(link.host(),
                          tr("%1; the current reads %2 A, not %3 A")
                              .arg(trouble, currentField(measured), currentField(target)));
            return Exit::Refused;
        }
        reportFailure(link.host(),
                      tr("note: %1; the current reads %2 A").arg(trouble, currentField(measured)));
        return Exit::Done;
    }
    const QString why = ramped      ? tr("the current ramps")
                        : !outputOn ? tr("the output is off")
                                    : tr("no reply to MRI");
    // Done here means not contradicted, not confirmed. A caller that has to know that the current
    // arrived must go on measuring, as the wait of runSetCurrent does.
    reportFailure(link.host(), tr("note: %1; the read-back cannot tell: %2").arg(trouble, why));
    return Exit::Done;
}

} // namespace

// One supply's snapshot and the exit status it leaves.
struct Asked {
    Snapshot sample;
    Exit exit = Exit::Done;
};

// Fills one snapshot over a link of its own. It may run on several threads at once, so it only
// reads the context and keeps the link and the snapshot local until it returns them.
Asked askStatus(const Context &context, const QString &host)
{
    Asked asked;
    Snapshot &sample = asked.sample;
    sample.host = host;
    sample.name = context.nameOf(host);
    sample.time = QDateTime::currentDateTimeUtc();
    // The reason for a failed opening goes into the sample's error, which later keeps this supply
    // out of the text output while its JSON object is still written.
    const std::unique_ptr<SupplyLink> opened = openLink(context, host, &sample.error);
    if (!opened) {
        asked.exit = Exit::NoConnection;
        return asked;
    }
    SupplyLink &link = *opened;
    // The identification is optional: any outcome but a value leaves the field empty and does not
    // change the exit status.
    const protocol::CellReply identification =
        protocol::cellReadReply(link.readCell(protocol::identificationCell).reply);
    if (identification.outcome == protocol::CellReply::Value)
        sample.identification = identification.value;
    // One version reply serves both fields below, so the model and the firmware come from the same
    // answer. If its CR is missing, both stay empty.
    const QString version = QString::fromUtf8(link.reading(protocol::read_firm_ver));
    sample.model = versionField(version, 2);
    sample.firmware = versionField(version, 3);
    // A reading that did not come whole is left empty and the loop carries on, so one missed reply
    // does not cost the others.
    for (int i = 0; i < protocol::readingCount; ++i)
        sample.readings[size_t(i)] = readingOf(link, protocol::readingRows()[i].reading);
    // Of all the readings only the status word decides the exit status. A missing temperature, for
    // example, still ends as Done, whereas without this word neither the output state nor the
    // fault can be shown.
    if (!sample.statusWord()) {
        reportFailure(host, link.withTrouble(
                                tr("no reply to MST: the output state and the fault are unknown")));
        asked.exit = Exit::NoConnection;
    }
    return asked;
}

Exit runStatus(const Context &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("One snapshot of each supply: identification, model, firmware, output, current, "
           "voltage, DC link, both temperatures and the fault."));
    // A value from parseCommand means the command ends here with that status; an empty one means
    // the arguments were parsed and the work goes on.
    if (const auto done = parseCommand(parser, arguments, QStringLiteral("status")))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return usageError(tr("status takes no arguments"));

    // Every supply is asked at the same time, each on a link and a thread of
    // its own, so a silent one costs the others nothing.
    std::vector<Asked> asked(size_t(context.hosts.size()));
    // A single supply is asked on the calling thread, so no extra thread is started for the common
    // case of one host.
    if (context.hosts.size() == 1) {
        asked[0] = askStatus(context, context.hosts.first());
    } else {
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < context.hosts.size(); ++i) {
            // Each thread writes only the element of its own index, and the vector has its full
            // size before the first thread starts, so no lock is needed. The index is captured by
            // value because the loop changes it while threads run.
            threads.emplace_back(QThread::create([&context, &asked, i]() {
                asked[size_t(i)] = askStatus(context, context.hosts.at(i));
            }));
            threads.back()->start();
        }
        // All threads must have ended before the results are read, and before the QThread objects
        // go out of scope, as a QThread must not be destroyed while it runs.
        for (const auto &thread : threads)
            thread->wait();
    }
    Exit exit = Exit::Done;
    QJsonArray objects;
    QStringList blocks;
    for (const Asked &one : asked) {
        // The statuses are folded into one, so a single failed supply shows in the exit status
        // even if the others answered. The results follow the order of the hosts, not the order in
        // which the threads ended.
        exit = worse(exit, one.exit);
        objects.append(statusJson(one.sample));
        if (one.sample.error.isEmpty())
            blocks << statusLines(one.sample).join(QLatin1Char('\n'));
    }

    // Always an array, one element per host in the order given, so a script
    // never has to tell one supply from several.
    if (context.json)
        printOut(jsonOut(QJsonDocument(objects)));
    else if (!blocks.isEmpty())
        printOut(blocks.join(QStringLiteral("\n\n")) + QLatin1Char('\n'));
    return exit;
}

Exit runSwitch(const Context &context, const QStringList &arguments)
{
    const QString name = arguments.value(0);
    // Each row ties the operator's word to the command string sent and to the help text. The later
    // branches compare the same words, so a new row also needs its own test of success there.
    const struct {
        const char *name;
        const char *command;
        const char *description;
    } switches[] = {
        {"on", protocol::on, "Switches the output on."},
        {"off", protocol::off, "Switches the output off."},
        {"reset", protocol::reset_ps, "Resets the supply's faults."},
        {"stop-ramp", protocol::stop_ramp, "Stops a running ramp where it stands."},
    };
    // The row found is used straight away for the help text and the command, so the first argument
    // has to be one of the table's four names by the time this runs.
    const auto *chosen = std::find_if(std::begin(switches), std::end(switches),
                                      [&](const auto &entry) { return name == entry.name; });
    QCommandLineParser parser;
    parser.setApplicationDescription(tr(chosen->description));
    if (const auto done = parseCommand(parser, arguments, name))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return usageError(tr("%1 takes no arguments").arg(name));

    // Only the first host is switched, so the context must hold one. The link is opened after the
    // arguments are parsed; a usage error therefore never reaches a supply.
    const std::unique_ptr<SupplyLink> link = openSupply(context, context.hosts.first());
    if (!link)
        return Exit::NoConnection;
    const QByteArray command(chosen->command);
    // Stopping a ramp is judged by its acknowledgement alone, so it returns before the status word
    // is read back, and its JSON result has an empty read_back.
    if (name == QLatin1String("stop-ramp")) {
        Ack ack = Ack::NoReply;
        const Exit exit = acknowledged(*link, command, &ack);
        printResult(context, *link, command, ack, QJsonObject());
        return exit;
    }

    // The status word read afterwards says whether the supply did it, whatever
    // became of the acknowledgement.
    const Ack ack = sendCommand(*link, command);
    const QString host = link->host();
    // The check has to come before checkedStatus is read for the printed result. Its outcome is
    // kept, so that the JSON object is printed first whether or not the status word could be read.
    const bool checked = link->keyedCheck();
    printResult(context, *link, command, ack, statusReadBack(link->checkedStatus()));
    if (!checked) {
        if (ack != Ack::Refused)
            reportFailure(host,
                          ackTrouble(ack, command) + tr(", and no readable status word after it"));
        return Exit::NoConnection;
    }
    // The value is taken without a test of its own because keyedCheck succeeded above; moving this
    // line before that return would lose the guarantee.
    const int word = *link->checkedStatus();
    const protocol::StatusVerdict verdict = protocol::statusVerdict(word);
    // Each branch sets the test of success and, in advance, the state to report should the test
    // fail. That is why on carries the text that the output is off.
    bool done = false;
    QString state;
    if (name == QLatin1String("on")) {
        done = verdict.outputOn;
        state = tr("the output is off");
    } else if (name == QLatin1String("off")) {
        done = !verdict.outputOn;
        state = tr("the output is on");
    } else {
        // Only a severity of Fault fails the reset; a status word with any lesser severity counts
        // as done.
        done = verdict.severity != protocol::Severity::Fault;
        state = tr("a fault is still set: %1").arg(verdict.problems.join(QStringLiteral(", ")));
    }
    if (!done) {
        // An accepted or unanswered command is described by the state alone, as what was found
        // after it. For the other outcomes the trouble with the acknowledgement comes first, since
        // it may explain the state.
        reportFailure(host, ack == Ack::Accepted || ack == Ack::NoReply
                                ? tr("after %1 %2").arg(commandName(command), state)
                                : tr("%1; %2").arg(ackTrouble(ack, command), state));
        return Exit::Refused;
    }
    // The status word outweighs the acknowledgement: even a refused off ends as Done when the
    // output is found off, with a note that tells of the refusal.
    if (ack != Ack::Accepted)
        reportFailure(host,
                      tr("note: %1; the status word confirms it").arg(ackTrouble(ack, command)));
    return Exit::Done;
}

// Works in three stages: all arguments and limits are checked before a link is opened, then the
// setpoint is sent and judged by confirmedSetpoint, and with --wait the current is polled until it
// arrives or time runs out. Keep new checks in the first stage, so that a mistyped command sends
// nothing.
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
    // The default is given as text so that the value parses even when the option is absent. It is
    // needed without --wait as well, since confirmedSetpoint compares a direct setpoint with the
    // measured current by it.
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
    // QCommandLineParser would take a setpoint such as -5 for an option, so the arguments are
    // rearranged first. This list names the options followed by a value of their own; a new option
    // that takes a value belongs in it.
    const QStringList values = {QStringLiteral("--tolerance"), QStringLiteral("--wait-timeout"),
                                QStringLiteral("--min"), QStringLiteral("--max")};
    if (const auto done = parseCommand(parser, negativeNumbersLast(arguments, values),
                                       QStringLiteral("set-current A")))
        return *done;
    if (parser.positionalArguments().size() != 1)
        return usageError(tr("set-current takes one setpoint in amperes"));
    if (parser.isSet(ramp) && parser.isSet(direct))
        return usageError(tr("--ramp and --direct exclude each other"));
    // The test asks whether the options were given, not what they hold, because the tolerance
    // always has a value through its default.
    if (!parser.isSet(wait) && (parser.isSet(tolerance) || parser.isSet(waitTimeout)))
        return usageError(tr("--tolerance and --wait-timeout belong to --wait"));

    const std::optional<double> target = parseNumber(parser.positionalArguments().first());
    if (!target)
        return usageError(notANumber(parser.positionalArguments().first()));
    const std::optional<double> tol = parseNumber(parser.value(tolerance));
    if (!tol || *tol < 0)
        return usageError(tr("--tolerance takes a current of 0 or more"));
    const QString minText = parser.value(minimum);
    const QString maxText = parser.value(maximum);
    if (parser.isSet(minimum) && !parseNumber(minText))
        return usageError(tr("--min: ") + notANumber(minText));
    if (parser.isSet(maximum) && !parseNumber(maxText))
        return usageError(tr("--max: ") + notANumber(maxText));
    // Stays empty unless --wait-timeout is given; the default can only be worked out later, from
    // the current and slew rate read over the link. A timeout of 0 is accepted and still allows
    // one reading.
    std::optional<double> timeoutSeconds;
    if (parser.isSet(waitTimeout)) {
        timeoutSeconds = parseNumber(parser.value(waitTimeout));
        if (!timeoutSeconds || *timeoutSeconds < 0)
            return usageError(tr("--wait-timeout takes seconds"));
    }
    // A null pointer stands for a limit that was not given or not stored. The result keeps each
    // limit's text beside its number, so the message below can quote the limits as written.
    const WrittenRange limits = writtenRange(parser.isSet(minimum) ? &minText : nullptr,
                                             parser.isSet(maximum) ? &maxText : nullptr,
                                             context.storedMin ? &*context.storedMin : nullptr,
                                             context.storedMax ? &*context.storedMax : nullptr);
    const CurrentRange &range = limits.range;
    const QString host = context.hosts.first();
    // The two limits can come from different places, for example --min from the command line and
    // the maximum from the stored limits, so they may cross even if each is fine by itself.
    if (range.min > range.max)
        return usageError(tr("the lowest setpoint is above the highest"));
    if (!inRange(range, *target)) {
        reportFailure(host, tr("%1 A is outside the limits %2 to %3 A")
                                .arg(parser.positionalArguments().first().trimmed(), limits.minText,
                                     limits.maxText));
        return Exit::Usage;
    }
    // --ramp decides first, then --direct switches a stored ramp choice off, and with neither
    // option the stored choice applies.
    const bool ramped = parser.isSet(ramp) || (!parser.isSet(direct) && context.storedRamp);

    const std::unique_ptr<SupplyLink> opened = openSupply(context, host);
    if (!opened)
        return Exit::NoConnection;
    SupplyLink &link = *opened;
    std::optional<double> start;
    std::optional<double> slewRate;
    // Both values are read before the setpoint goes out, because the current may already be moving
    // afterwards. They serve only the default time limit, so without --wait the two exchanges are
    // spared, and a direct setpoint needs no slew rate.
    if (parser.isSet(wait)) {
        start = currentNow(link);
        if (ramped)
            slewRate = protocol::slewRateFromReply(
                protocol::completeReplyText(link.reading(protocol::get_slewrate)));
    }
    const QByteArray command = protocol::setpointRequest(*target, ramped);
    const Ack ack = sendCommand(link, command);
    // Anything but Done has been reported by now and ends the command, so no wait starts on a
    // refused setpoint. Done also covers the cases that ended with a note.
    const Exit sent = confirmedSetpoint(context, link, command, ack, *target, ramped, *tol);
    if (sent != Exit::Done)
        return sent;
    // The supply takes a setpoint with its output off, but no current flows until it is on.
    const bool outputOff =
        link.checkedStatus() && !protocol::statusVerdict(*link.checkedStatus()).outputOn;
    // With the output off the current is taken as 0 A. A target of 5 A then fails at once instead
    // of after the whole time limit, while a target of 0 A is already reached and goes on to the
    // loop.
    if (outputOff && parser.isSet(wait) && !reached(0.0, *target, *tol)) {
        reportFailure(host, tr("the output is off: the current cannot reach %1 A until it is "
                               "switched on")
                                .arg(currentField(target)));
        return Exit::Refused;
    }
    // A setpoint read back without an acknowledgement has had its note already.
    if (outputOff && !parser.isSet(wait) && ack == Ack::Accepted)
        reportFailure(host, tr("note: the output is off: the current follows the setpoint once "
                               "it is switched on"));
    if (!parser.isSet(wait))
        return sent;

    // A given timeout is turned into milliseconds, so 2.5 s becomes 2500. For the default, a start
    // current that could not be read counts as 0 A.
    const qint64 limitMs =
        timeoutSeconds ? qint64(*timeoutSeconds * 1000.0)
                       : defaultWaitTimeoutMs(start.value_or(0.0), *target, slewRate, ramped);
    QElapsedTimer clock;
    clock.start();
    std::optional<double> last;
    // The current is read before the clock is checked, so even a limit of 0 takes one reading, and
    // a current that arrives in the last round still counts.
    while (true) {
        const std::optional<double> now = currentNow(link);
        // A missed reply does not end the wait; last keeps the latest current that was read, for
        // the message after the loop.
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
        QThread::msleep(waitPollMs);
    }
    endProgress(context);
    // Tells a supply that gave no reading during the whole wait, which ends as NoConnection, from
    // one that answered but did not get there, which ends as Refused.
    if (!last) {
        reportFailure(host, tr("no reply to MRI while waiting for %1 A").arg(currentField(target)));
        return Exit::NoConnection;
    }
    reportFailure(host, tr("the current is %1 A and has not reached %2 A within %3 s")
                            .arg(currentField(last), currentField(target),
                                 QString::number(double(limitMs) / 1000.0, 'f', 1)));
    return Exit::Refused;
}

// Setting and reading share one path: the optional command is sent first, and then the rate is
// read in either case. What is printed is therefore the supply's own rate, not the one asked for.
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
        if (!rate)
            return usageError(notANumber(values.first()));
        // Zero passes this test and is caught by the next one, which looks at the text to be sent:
        // 0.04 is above zero but would go out as 0.0.
        if (*rate < 0)
            return usageError(tr("%1 is not a slew rate: it must be positive").arg(values.first()));
        // The command carries one decimal: what would go out as 0.0 stops every ramp.
        if (protocol::slewRateText(*rate).toDouble() <= 0)
            return usageError(tr("a slew rate of %1 A/s would be sent as %2")
                                  .arg(values.first(), protocol::slewRateText(*rate)));
    }

    const QString host = context.hosts.first();
    const std::unique_ptr<SupplyLink> opened = openSupply(context, host);
    if (!opened)
        return Exit::NoConnection;
    SupplyLink &link = *opened;
    // Starting from Accepted keeps a plain read free of any message about an acknowledgement, as
    // no command was sent.
    Ack ack = Ack::Accepted;
    QByteArray command;
    if (rate) {
        command = protocol::slewRateRequest(*rate);
        // The link is used directly instead of through sendCommand, which would report a refusal
        // at once. Here it is told together with the rate read back, which may still confirm the
        // setting.
        ack = link.command(command);
    }
    // The rate read back says whether the supply took it, whatever became of
    // the acknowledgement; a late one may take the place of the first reply.
    std::optional<double> now;
    // Up to three reads are made, ending at the first one that holds a rate.
    for (int attempt = 0; attempt < 3 && !now; ++attempt)
        now = protocol::slewRateFromReply(
            protocol::completeReplyText(link.reading(protocol::get_slewrate)));
    // Without a readable rate the command fails even if the setting was acknowledged. The
    // acknowledgement's trouble is added only when a rate was sent and not accepted.
    if (!now) {
        reportFailure(host, rate && ack != Ack::Accepted
                                ? ackTrouble(ack, command, link.lastAnswer()) +
                                      tr(", and no readable reply to MRSR")
                                : tr("no readable reply to MRSR"));
        return Exit::NoConnection;
    }
    // The rates are compared as one-decimal texts, not as numbers: 0.52 is sent as 0.5 and read
    // back as 0.5, which would differ as numbers but is what was sent.
    const bool confirmedRate =
        rate && protocol::slewRateText(*now) == protocol::slewRateText(*rate);
    if (confirmedRate && ack != Ack::Accepted)
        reportFailure(
            host,
            tr("note: %1; MRSR confirms it").arg(ackTrouble(ack, command, link.lastAnswer())));
    // The rate read back is printed before a mismatch is judged, so a script gets the actual value
    // along with the failing exit status. The fields about the command appear only when a rate was
    // given.
    if (context.json) {
        QJsonObject result{{QStringLiteral("host"), host}, {QStringLiteral("slew_rate"), *now}};
        if (rate) {
            result.insert(QStringLiteral("sent"), commandName(command));
            result.insert(QStringLiteral("acknowledgement"),
                          ack == Ack::NoReply ? QJsonValue() : QJsonValue(link.lastAnswer()));
            result.insert(QStringLiteral("outcome"), ackName(ack));
        }
        printOut(jsonOut(QJsonDocument(result)));
    } else
        printOut(protocol::slewRateText(*now) + QLatin1Char('\n'));
    // The command carries one decimal, so that is what must come back.
    if (rate && !confirmedRate) {
        // A refusal is put in front because it explains why the old rate still stands; both rates
        // are shown in the one-decimal form in which they were compared.
        reportFailure(host,
                      (ack == Ack::Refused ? ackTrouble(ack, command, link.lastAnswer()) + tr("; ")
                                           : QString()) +
                          tr("the slew rate reads back %1 A/s, not %2 A/s")
                              .arg(protocol::slewRateText(*now), protocol::slewRateText(*rate)));
        return Exit::Refused;
    }
    return Exit::Done;
}

} // namespace cli
