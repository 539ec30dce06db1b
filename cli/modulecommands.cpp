// SPDX-License-Identifier: MIT
#include "commands.h"
#include "supplylink.h"

#include "engine/hostmac.h"
#include "engine/moduleport.h"
#include "engine/setupsocket.h"
#include "protocol/address.h"
#include "protocol/modulescript.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

namespace cli {

namespace {

// The longest the pin sequence of a reboot may take, whatever the module does.
constexpr int rebootBoundMs = 20000;
// The panel's setup procedures run one tick of their script every 150 ms.
constexpr int setupTickMs = 150;
// Between two looks for a supply coming back from a reboot.
constexpr int rebootLookMs = 500;

// Sets the module's pins 0 to 2 to value through its control port, as the
// panel does, within what is left of the reboot's bound.
bool setPins(const QString &host, int value, const QDeadlineTimer &bound)
{
    // The deadline is a fixed point in time shared by both calls of one reboot, so whatever the
    // first message uses up is no longer there for the second. The connect and answer limits are
    // set to the whole bound, which leaves the deadline to cut them short.
    engine::PinBounds bounds;
    bounds.connectMs = rebootBoundMs;
    bounds.answerMs = rebootBoundMs;
    bounds.deadline = bound;
    const engine::PinTrouble trouble = engine::setModulePins(host, {value}, bounds).trouble;
    if (trouble == engine::PinTrouble::None)
        return true;
    // The answer only paces the messages; a module that never gives one may or
    // may not have set its pins.
    reportFailure(host, trouble == engine::PinTrouble::NoAnswer
                            ? tr("%1; the supply may not reboot")
                                  .arg(engine::pinTroubleText(trouble, rebootBoundMs))
                            : engine::pinTroubleText(trouble, rebootBoundMs));
    // False also covers a missing answer, where the pins may have been set after all. runReboot
    // stops on it, so a first value without an acknowledgement is never followed by the second.
    return false;
}

// Runs one setup script on the module's setup port as the panel does, a tick
// of items every tick period, then gives the module the time to restart that
// the panel gives it on its first run.
Exit runScript(const Context &context, const QString &host, const protocol::SetupScript &script,
               const QString &done)
{
    engine::SetupPort port;
    // Nothing has been shown as progress yet, so this exit needs no endProgress(), unlike the
    // later ones.
    if (!port.open(host, script.connectTimeoutMs)) {
        reportFailure(host, tr("Connection to port %1 refused").arg(protocol::setupPort));
        return Exit::NoConnection;
    }
    for (int tick = 0; tick < script.ticks.size(); ++tick) {
        // The pause goes between ticks, not before the first: a script of 4 ticks sleeps 3 times,
        // 450 ms in all, on top of what the sends themselves take.
        if (tick > 0)
            QThread::msleep(setupTickMs);
        showProgress(
            context,
            tr("%1: setup step %2 of %3").arg(host).arg(tick + 1).arg(script.ticks.size()));
        // The items of one tick go out one after the other without a tick pause between them. An
        // action that sends nothing is passed over, but its tick still counts, so the script keeps
        // its pace.
        for (const protocol::SetupAction &action : script.ticks.at(tick)) {
            if (action.sends && !port.send(action.item, action.settleMs)) {
                // The progress display is ended before a failure or a result is printed, on this
                // exit and on the ones below.
                endProgress(context);
                reportFailure(host, tr("Connection to port %1 lost").arg(protocol::setupPort));
                return Exit::NoConnection;
            }
        }
    }
    // Whether the module answered is asked once, after the whole script and the close, so it
    // judges the conversation as a whole and not the single items.
    port.close();
    // A module that never said a word cannot be taken to have saved anything.
    if (!port.answered()) {
        endProgress(context);
        reportFailure(host, tr("No answer from the module on port %1").arg(protocol::setupPort));
        return Exit::NoConnection;
    }
    showProgress(context, tr("%1: the module restarts").arg(host));
    // One more period than waitTicks, each a tick plus the script's own wait: with waitTicks 9 and
    // waitMs 50 this is 10 * 200 = 2000 ms. The call blocks for that long, and success is printed
    // only afterwards.
    QThread::msleep(ulong((script.waitTicks + 1) * (setupTickMs + script.waitMs)));
    endProgress(context);
    // Acknowledged means here that the module said something during the script; the new setting is
    // not read back.
    if (context.json)
        printOut(jsonOut(
            QJsonDocument(QJsonObject{{QStringLiteral("host"), host},
                                      {QStringLiteral("sent"), QStringLiteral("setup script")},
                                      {QStringLiteral("acknowledged"), true},
                                      {QStringLiteral("result"), done}})));
    else
        printOut(done + QLatin1Char('\n'));
    return Exit::Done;
}

} // namespace

// Every check of the arguments comes before the question, and the question before the first pin
// message, so a refused command leaves the supply untouched. Without --wait, Done means that the
// pins were acknowledged; with it, that the supply was seen to go away and answer again. Pins that
// could not be set give NoConnection, and a wait that runs out gives Refused.
Exit runReboot(const Context &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Restarts the supply through its Ethernet module's pins, as the panel's reboot does. "
           "Asks first on a terminal; elsewhere --yes is needed."));
    const QCommandLineOption wait(QStringLiteral("wait"),
                                  tr("Wait until the supply has gone away and answers again."));
    const QCommandLineOption waitTimeout(QStringLiteral("wait-timeout"),
                                         tr("Longest wait in seconds (default 60)."),
                                         QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption yes(QStringLiteral("yes"), tr("Reboot without asking."));
    parser.addOptions({wait, waitTimeout, yes});
    // A value means that the command ends here with that exit code; only an empty result lets it
    // go on.
    if (const auto done = parseCommand(parser, arguments, QStringLiteral("reboot [--wait]")))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return usageError(tr("reboot takes no arguments"));
    // The option has a default, so its value is never missing; isSet() is what tells whether the
    // user gave it.
    if (parser.isSet(waitTimeout) && !parser.isSet(wait))
        return usageError(tr("--wait-timeout belongs to --wait"));
    // The default of 60 passes through the same check. Fractions are accepted, and 0 is valid too:
    // the loop below then makes no look at all and the command ends as Refused.
    const std::optional<double> limit = parseNumber(parser.value(waitTimeout));
    if (!limit || *limit < 0 || *limit > 86400)
        return usageError(tr("--wait-timeout takes 0 to 86400 seconds"));

    // Only the first host is rebooted. The list must not be empty, since first() needs an entry.
    const QString host = context.hosts.first();
    if (const auto stop =
            unconfirmed(parser.isSet(yes), host, QStringLiteral("reboot"),
                        tr("Reboot the supply at %1? Its output goes off.").arg(host)))
        return *stop;
    // Started after the question, so the time a user takes to answer it does not count against the
    // pins.
    const QDeadlineTimer bound(rebootBoundMs);
    // The order matters: 3 and 7 differ only in bit 2, which the first message leaves clear and
    // the second sets. The second is sent only when the first succeeded, and both draw on the same
    // bound.
    if (!setPins(host, 3, bound) || !setPins(host, 7, bound))
        return Exit::NoConnection;
    // The pins were acknowledged; with --wait, what the supply did after them.
    const auto result = [&](std::optional<bool> wentAway, std::optional<bool> back) {
        // Text output says nothing on success; the exit code is the answer.
        if (!context.json)
            return;
        QJsonObject readBack;
        // Both values are given or neither, as back is read whenever wentAway is set. Without
        // --wait read_back is null, which keeps "not looked" apart from "looked and saw false".
        if (wentAway)
            readBack = QJsonObject{{QStringLiteral("went_away"), *wentAway},
                                   {QStringLiteral("answers_again"), *back}};
        printOut(jsonOut(QJsonDocument(QJsonObject{
            {QStringLiteral("host"), host},
            {QStringLiteral("sent"), QStringLiteral("pins 3, 7")},
            {QStringLiteral("acknowledged"), true},
            {QStringLiteral("read_back"), wentAway ? QJsonValue(readBack) : QJsonValue()}})));
    };
    if (!parser.isSet(wait)) {
        result(std::nullopt, std::nullopt);
        return Exit::Done;
    }

    // Only a supply that went away and came back has rebooted.
    QElapsedTimer clock;
    // The limit counts from the acknowledged pins, not from the start of the command.
    clock.start();
    SupplyLink link(linkOptions(context, host));
    bool wentAway = false;
    // The limit is turned from seconds to milliseconds, so 2.5 becomes 2500. It is tested only
    // before a look, so a look already begun is finished and the command may run a little past it.
    while (clock.elapsed() < qint64(*limit * 1000.0)) {
        QThread::msleep(rebootLookMs);
        showProgress(context, (wentAway ? tr("%1: waiting for the supply to come back, %2 s")
                                        : tr("%1: waiting for the supply to go down, %2 s"))
                                  .arg(host, QString::number(clock.elapsed() / 1000.0, 'f', 1)));
        // A look is just an open and a close, with no reading asked for. One link object serves
        // all looks, so it has to be closed before the next open, whatever the result was.
        const bool answers = link.open();
        link.close();
        // wentAway stays set once a look has failed, and answers before that do not count. Looks
        // that give yes, yes, no, no, yes end the loop with Done at the fifth.
        if (!answers) {
            wentAway = true;
        } else if (wentAway) {
            endProgress(context);
            result(true, true);
            return Exit::Done;
        }
    }
    endProgress(context);
    // Only a wait that ran out gets here, so answers_again is false in both cases. went_away tells
    // a supply that is still gone from one that never stopped answering, as the two messages do.
    result(wentAway, false);
    reportFailure(
        host, wentAway ? tr("no answer within %1 s of the reboot").arg(parser.value(waitTimeout))
                       : tr("the supply kept answering for %1 s: it did not reboot")
                             .arg(parser.value(waitTimeout)));
    return Exit::Refused;
}

// Each action sets up its own description, value and usage, then both share the --yes option and
// the parsing. The new value is checked in full before the question is asked, and runScript() is
// the last step, so nothing reaches the module before the user has agreed.
Exit runModule(const Context &context, const QStringList &arguments)
{
    // value() gives an empty string when there is no second argument, which ends in the usage
    // error below.
    const QString action = arguments.value(1);
    QCommandLineParser parser;
    QString usage;
    if (action == QLatin1String("protocol")) {
        parser.setApplicationDescription(
            tr("Switches the Ethernet module's command link between TCP and UDP through its "
               "setup port, with the panel's script."));
        parser.addPositionalArgument(QStringLiteral("tcp|udp"), tr("The new protocol."));
        usage = QStringLiteral("module protocol tcp|udp [--yes]");
    } else if (action == QLatin1String("ip")) {
        parser.setApplicationDescription(
            tr("Gives the Ethernet module a new IP address (and the gateway .1 of its network) "
               "through its setup port, with the panel's script."));
        parser.addPositionalArgument(QStringLiteral("NEW"), tr("The new numeric IPv4 address."));
        usage = QStringLiteral("module ip NEW [--yes]");
    } else if (action == QLatin1String("--help") || action == QLatin1String("-h")) {
        // Help for the command as a whole is answered here, since the parser is only filled in for
        // a known action.
        printOut(tr("Usage: polvane [global options] module protocol tcp|udp [--yes]\n"
                    "       polvane [global options] module ip NEW [--yes]\n"
                    "The Ethernet module's two setup procedures, as the panel runs them.\n"
                    "Each asks first on a terminal; elsewhere --yes is needed.\n"));
        return Exit::Done;
    } else {
        return usageError(action.isEmpty()
                              ? tr("module needs an action: protocol or ip")
                              : unknownAction(QStringLiteral("module"), action,
                                              {QStringLiteral("protocol"), QStringLiteral("ip")}));
    }
    const QCommandLineOption yes(QStringLiteral("yes"), tr("Run the procedure without asking."));
    parser.addOption(yes);
    // Dropping the first entry puts the action where the other commands have their own name, so it
    // is not counted among the positional values.
    if (const auto done = parseCommand(parser, arguments.mid(1), usage))
        return *done;
    const QStringList values = parser.positionalArguments();
    if (values.size() != 1)
        return usageError(tr("module %1 takes one value").arg(action));
    const QString host = context.hosts.first();

    if (action == QLatin1String("protocol")) {
        // Lower case from here on, so TCP and Tcp are taken as well.
        const QString protocol = values.first().toLower();
        if (protocol != QLatin1String("tcp") && protocol != QLatin1String("udp"))
            return usageError(tr("module protocol takes tcp or udp"));
        if (const auto stop = unconfirmed(
                parser.isSet(yes), host, QStringLiteral("module protocol"),
                tr("Switch the module at %1 to %2? It restarts.").arg(host, protocol.toUpper())))
            return *stop;
        // The switch takes a flag for tcp. The check above left only two words, so false can only
        // mean udp.
        return runScript(context, host,
                         protocol::protocolSwitchScript(protocol == QLatin1String("tcp")),
                         tr("Protocol set successfully"));
    }
    // A module given an empty or malformed address could no longer be reached at all.
    const QString proposed = values.first();
    const std::optional<quint32> address = protocol::numericIpv4(proposed);
    if (!address)
        return usageError(
            tr("Invalid new IP address: %1").arg(protocol::notNumericIpv4Message(proposed)));
    // The host must itself be a numeric IPv4 address here, as its parsed form is used directly. An
    // empty text means that the new address is acceptable.
    const QString problem = moduleAddressProblem(*protocol::numericIpv4(host), *address);
    if (!problem.isEmpty())
        return usageError(tr("Invalid new IP address: %1 %2").arg(proposed, problem));
    if (const auto stop = unconfirmed(
            parser.isSet(yes), host, QStringLiteral("module ip"),
            tr("Give the module at %1 the address %2? It restarts there.").arg(host, proposed)))
        return *stop;
    // The script gets the text as typed, which has passed both checks, and not the parsed number.
    // It is sent to the old address, which is also the host in the messages and the JSON; the new
    // one is not contacted.
    return runScript(context, host, protocol::ipChangeScript(proposed),
                     tr("IP address set successfully"));
}

// Unlike reboot and module, this command goes through all the hosts. One without an entry is
// reported and skipped, so with three hosts and the second unknown, two addresses are still
// printed and the exit code tells of the failure.
Exit runMac(const Context &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Finds the supply's MAC address in the host's neighbour table, with ping, ip and "
           "arp, as the panel does."));
    if (const auto done = parseCommand(parser, arguments, QStringLiteral("mac")))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return usageError(tr("mac takes no arguments"));
    Exit exit = Exit::Done;
    for (const QString &host : context.hosts) {
        const QString mac = engine::hostMacAddress(host);
        if (mac.isEmpty()) {
            reportFailure(host, tr("MAC address unknown: no neighbour entry after a ping"));
            exit = worse(exit, Exit::NoConnection);
            continue;
        }
        // Each host gets a JSON document of its own, not an entry in a common array. In text the
        // host is put in front only when there are several, so a single one gives the bare address
        // for a script to use.
        if (context.json)
            printOut(jsonOut(QJsonDocument(
                QJsonObject{{QStringLiteral("host"), host}, {QStringLiteral("mac"), mac}})));
        else
            printOut(context.hosts.size() > 1
                         ? host + QStringLiteral("  ") + mac + QLatin1Char('\n')
                         : mac + QLatin1Char('\n'));
    }
    return exit;
}

} // namespace cli
