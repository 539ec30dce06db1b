// SPDX-License-Identifier: MIT
#include "commands.h"
#include "link.h"

#include "link/exchange.h"
#include "netconfig/hostmac.h"
#include "netconfig/setupsocket.h"
#include "protocol/modulescript.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace cli {

namespace {

// The panel's bounds on the module's ports.
constexpr int controlAttempts = 5;
constexpr int controlWaitMs = 15000;
// The panel's setup procedures run one tick of their script every 150 ms.
constexpr int setupTickMs = 150;
// Between two looks for a supply coming back from a reboot.
constexpr int rebootLookMs = 500;

// Sets the module's pins 0 to 2 to value through its control port, as the panel does.
bool setPins(const QString &host, int value)
{
    QTcpSocket socket;
    bool connected = false;
    for (int attempt = 0; attempt < controlAttempts && !connected; ++attempt) {
        socket.abort();
        socket.connectToHost(QHostAddress(host), netconfig::controlPort, QIODevice::ReadWrite);
        connected = socket.waitForConnected(controlWaitMs);
    }
    if (!connected) {
        reportFailure(host, tr("Connection to port 77f0h refused"));
        return false;
    }
    for (const QByteArray &message : netconfig::pinMessages(value)) {
        devlink::drain(&socket);
        devlink::send(&socket, message);
        // The answer only paces the messages; it is never looked at.
        socket.waitForReadyRead(controlWaitMs);
    }
    socket.close();
    return true;
}

// Runs one setup script on the module's setup port as the panel does, a tick
// of items every tick period, then gives the module the time to restart that
// the panel gives it on its first run.
Exit runScript(const Context &context, const QString &host, const netconfig::SetupScript &script,
               const QString &done)
{
    QTcpSocket socket;
    if (!netconfig::connectSetupPort(&socket, host, script.connectTimeoutMs)) {
        reportFailure(host, tr("Connection to port 9999 refused"));
        return Exit::NoConnection;
    }
    QElapsedTimer settle;
    bool answered = false;
    for (int tick = 0; tick < script.ticks.size(); ++tick) {
        if (tick > 0)
            devlink::pause(setupTickMs);
        showProgress(
            context,
            tr("%1: setup step %2 of %3").arg(host).arg(tick + 1).arg(script.ticks.size()));
        for (const netconfig::SetupAction &action : script.ticks.at(tick)) {
            if (action.sends && !netconfig::sendSetupItem(&socket, settle, action.item,
                                                          action.settleMs, &answered)) {
                endProgress(context);
                reportFailure(host, tr("Connection to port 9999 lost"));
                return Exit::NoConnection;
            }
        }
    }
    socket.close();
    // A module that never said a word cannot be taken to have saved anything.
    if (!answered) {
        endProgress(context);
        reportFailure(host, tr("No answer from the module on port 9999"));
        return Exit::NoConnection;
    }
    showProgress(context, tr("%1: the module restarts").arg(host));
    devlink::pause((script.waitTicks + 1) * (setupTickMs + script.waitMs));
    endProgress(context);
    printOut(done + QLatin1Char('\n'));
    return Exit::Done;
}

} // namespace

Exit runReboot(const Context &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Restarts the supply through its Ethernet module's pins, as the panel's reboot does."));
    const QCommandLineOption wait(QStringLiteral("wait"),
                                  tr("Wait until the supply answers again."));
    const QCommandLineOption waitTimeout(QStringLiteral("wait-timeout"),
                                         tr("Longest wait in seconds (default 60)."),
                                         QStringLiteral("S"), QStringLiteral("60"));
    parser.addOptions({wait, waitTimeout});
    if (const auto done = parseCommand(parser, arguments, QStringLiteral("reboot [--wait]")))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return usageError(tr("reboot takes no arguments"));
    const std::optional<double> limit = parseNumber(parser.value(waitTimeout));
    if (!limit || *limit < 0)
        return usageError(tr("--wait-timeout takes seconds"));

    const QString host = context.hosts.first();
    if (!setPins(host, 3) || !setPins(host, 7))
        return Exit::NoConnection;
    if (!parser.isSet(wait))
        return Exit::Done;

    QElapsedTimer clock;
    clock.start();
    SupplyLink link(host, context.port, context.transport, context.answerWaitMs);
    while (clock.elapsed() < qint64(*limit * 1000.0)) {
        devlink::pause(rebootLookMs);
        showProgress(context, tr("%1: waiting for the supply, %2 s")
                                  .arg(host, QString::number(clock.elapsed() / 1000.0, 'f', 1)));
        if (link.open()) {
            endProgress(context);
            return Exit::Done;
        }
    }
    endProgress(context);
    reportFailure(host, tr("no answer within %1 s of the reboot").arg(parser.value(waitTimeout)));
    return Exit::Refused;
}

Exit runModule(const Context &context, const QStringList &arguments)
{
    const QString action = arguments.value(1);
    QCommandLineParser parser;
    QString usage;
    if (action == QLatin1String("protocol")) {
        parser.setApplicationDescription(
            tr("Switches the Ethernet module's command link between TCP and UDP through its "
               "setup port, with the panel's script."));
        parser.addPositionalArgument(QStringLiteral("tcp|udp"), tr("The new protocol."));
        usage = QStringLiteral("module protocol tcp|udp");
    } else if (action == QLatin1String("ip")) {
        parser.setApplicationDescription(
            tr("Gives the Ethernet module a new IP address (and the gateway .1 of its network) "
               "through its setup port, with the panel's script."));
        parser.addPositionalArgument(QStringLiteral("NEW"), tr("The new numeric IPv4 address."));
        usage = QStringLiteral("module ip NEW");
    } else if (action == QLatin1String("--help") || action == QLatin1String("-h")) {
        printOut(tr("Usage: polvane [global options] module protocol tcp|udp\n"
                    "       polvane [global options] module ip NEW\n"
                    "The Ethernet module's two setup procedures, as the panel runs them.\n"));
        return Exit::Done;
    } else {
        return usageError(action.isEmpty() ? tr("module needs an action: protocol or ip")
                                           : tr("unknown module action %1").arg(action));
    }
    if (const auto done = parseCommand(parser, arguments.mid(1), usage))
        return *done;
    const QStringList values = parser.positionalArguments();
    if (values.size() != 1)
        return usageError(tr("module %1 takes one value").arg(action));
    const QString host = context.hosts.first();

    if (action == QLatin1String("protocol")) {
        const QString protocol = values.first().toLower();
        if (protocol != QLatin1String("tcp") && protocol != QLatin1String("udp"))
            return usageError(tr("module protocol takes tcp or udp"));
        return runScript(context, host,
                         netconfig::protocolSwitchScript(protocol == QLatin1String("tcp")),
                         tr("Protocol set successfully"));
    }
    // A module given an empty or malformed address could no longer be reached at all.
    if (!netconfig::isDottedIpv4(values.first()))
        return usageError(tr("Invalid new IP address"));
    return runScript(context, host, netconfig::ipChangeScript(values.first()),
                     tr("IP address set successfully"));
}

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
        const QString mac = netconfig::hostMacAddress(host);
        if (mac.isEmpty()) {
            reportFailure(host, tr("MAC address unknown: no neighbour entry after a ping"));
            exit = worse(exit, Exit::NoConnection);
            continue;
        }
        if (context.json)
            printOut(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("host"), host},
                                                                 {QStringLiteral("mac"), mac}})
                                           .toJson(QJsonDocument::Compact)) +
                     QLatin1Char('\n'));
        else
            printOut(context.hosts.size() > 1
                         ? host + QStringLiteral("  ") + mac + QLatin1Char('\n')
                         : mac + QLatin1Char('\n'));
    }
    return exit;
}

} // namespace cli
