// SPDX-License-Identifier: MIT
// polvane: the command line of the Visual Polvane supplies, to script, log and
// automate them without a display.

#include "commands.h"
#include "supplies.h"

#include "engine/wiretrace.h"
#include "protocol/address.h"
#include "protocol/inventory.h"
#include "protocol/modulescript.h"
#include "protocol/replyfields.h"
#include "protocol/settingskeys.h"
#include "protocol/timing.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace {

using cli::tr;

// QT_TRANSLATE_NOOP only marks the text for the translation tools and leaves the array
// untranslated; main() passes it to tr() when it prints the help. The list is kept by hand beside
// the commands table, so a new command needs an entry in both. "help" stands here but not in the
// table, because main() rewrites it before the lookup.
const char commandList[] = QT_TRANSLATE_NOOP(
    "polvane", "Commands:\n"
               "  status                     one snapshot of each supply\n"
               "  watch                      sample the supplies: a table, CSV or JSON Lines\n"
               "  on, off, reset, stop-ramp  switch the output, reset faults, stop a ramp\n"
               "  set-current A              set the current directly or as a ramp, and wait\n"
               "  slew-rate [R]              read or set the ramp's slew rate\n"
               "  wait CONDITION...          until output, faults, current or temperatures hold\n"
               "  mem read|write|diff        the parameter cells, to and from parameter files\n"
               "  reboot                     restart the supply through its module's pins\n"
               "  module protocol|ip         the module's setup procedures\n"
               "  mac                        the supply's MAC address\n"
               "  help COMMAND               the help of a command\n"
               "\n"
               "Each command takes --help. The global options may also follow the command.\n"
               "The address, port, answer wait, ramp choice and current limits default to the\n"
               "panel's settings.\n"
               "Exit status: 0 done; 1 refused, a read-back mismatch, a wait that timed out or\n"
               "a failed write (an output file too); 2 a usage error; 3 no connection or no\n"
               "reply; 130 and 143 after Ctrl-C and SIGTERM in mem write.\n");

// One row ties the word typed as the command to the function that runs it. run gets the positional
// arguments with the command's name still in front, which lets one function serve several rows, as
// runSwitch does for on, off, reset and stop-ramp.
struct Entry {
    const char *name;
    cli::Exit (*run)(const cli::Context &, const QStringList &);
    /// Whether --host may repeat for it.
    bool severalSupplies;
};

// Both the lookup in main() and the spelling hint read this table. The lookup matches the whole
// name, case included, so the order of the rows does not affect it.
const Entry commands[] = {
    {"status", cli::runStatus, true},
    {"watch", cli::runWatch, true},
    {"on", cli::runSwitch, false},
    {"off", cli::runSwitch, false},
    {"reset", cli::runSwitch, false},
    {"stop-ramp", cli::runSwitch, false},
    {"set-current", cli::runSetCurrent, false},
    {"slew-rate", cli::runSlewRate, false},
    {"wait", cli::runWait, false},
    {"mem", cli::runMemory, false},
    {"reboot", cli::runReboot, false},
    {"module", cli::runModule, false},
    {"mac", cli::runMac, true},
};

// Qt's own warnings are for developers; the operator reads polvane's lines
// only, and the wire trace when it is asked for.
void quietMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The category is compared by its text, and this test comes first so that trace lines get
    // through while other non-fatal messages are dropped.
    if (qstrcmp(context.category, engine::wireLog().categoryName()) == 0) {
        cli::printTrace(message);
        return;
    }
    // With this handler installed Qt prints nothing itself, so the reason has to be reported here
    // before the process aborts.
    if (type == QtFatalMsg) {
        cli::reportFailure(QStringLiteral("internal error"), message);
        std::abort();
    }
}

// Built from the table at each call, so a suggestion can only name a command that the lookup would
// accept.
QStringList commandNames()
{
    QStringList names;
    for (const Entry &entry : commands)
        names << QLatin1String(entry.name);
    return names;
}

cli::Exit unknownCommand(const QString &name)
{
    // An empty result means that no command is close, and the message then leaves out the hint.
    // Both forms end as a usage error.
    const QString near = cli::closestName(name, commandNames());
    return cli::usageError(near.isEmpty()
                               ? tr("unknown command %1").arg(name)
                               : tr("unknown command %1; did you mean %2?").arg(name, near));
}

} // namespace

// Version and help are answered before the panel's store is opened or a supply is chosen, so they
// work even when the stored settings are bad. After that the command is looked up, the context is
// filled from options first and the store second, and the command's own status becomes the exit
// status.
int main(int argc, char *argv[])
{
    // Installed before the application object exists, so that messages from its construction are
    // filtered too.
    qInstallMessageHandler(quietMessages);
    // Qt's own Unix event dispatcher: the glib one wakes itself through an
    // eventfd each time a socket notifier is switched, twice per exchange,
    // which a rack of supplies sampled at 10 Hz pays for in CPU.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // Qt picks its event dispatcher while this object is constructed, so QT_NO_GLIB must be in the
    // environment by now. A value the user has set is left as it is.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("polvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(POLVANE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Scripts, logs and automates Visual Polvane power supplies."));
    // Everything from the command's name on stays positional, so a command's own options reach its
    // run function instead of being refused here as unknown.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption host(
        QStringLiteral("host"),
        tr("The supply's numeric IPv4 address; repeat it for commands that take several."),
        QStringLiteral("ADDRESS"));
    const QCommandLineOption supply(
        QStringLiteral("supply"),
        tr("The supply of that name in the inventory; repeat it as --host."),
        QStringLiteral("NAME"));
    const QCommandLineOption all(QStringLiteral("all"), tr("Every supply of the inventory."));
    const QCommandLineOption inventory(
        QStringLiteral("inventory"),
        tr("The inventory file of named supplies (default: $POLVANE_INVENTORY, else "
           "~/.config/%1).")
            .arg(QLatin1String(protocol::inventoryRelativePath)),
        QStringLiteral("FILE"));
    const QCommandLineOption port(QStringLiteral("port"), tr("The supply's command port."),
                                  QStringLiteral("P"));
    const QCommandLineOption tcp(QStringLiteral("tcp"), tr("Connect over TCP only."));
    const QCommandLineOption udp(QStringLiteral("udp"), tr("Connect over UDP only."));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     tr("The answer wait in milliseconds, %1 to %2.")
                                         .arg(protocol::answerWaitMinMs)
                                         .arg(protocol::answerWaitMaxMs),
                                     QStringLiteral("MS"));
    const QCommandLineOption json(QStringLiteral("json"), tr("Print results as JSON."));
    const QCommandLineOption trace(
        QStringLiteral("trace"),
        tr("Trace every byte sent and received on stderr, one line per event."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  tr("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"), tr("Show the version."));
    parser.addOptions(
        {host, supply, all, inventory, port, tcp, udp, timeout, json, trace, help, version});
    parser.addPositionalArgument(QStringLiteral("command"), tr("The command to run."),
                                 QStringLiteral("COMMAND [ARGS]"));

    // These two lists must agree with the options declared above: a value option listed as a flag
    // would be moved without its value, which would then be taken for the command. --help is in
    // neither list, so "mem --help" keeps it behind the command and asks for that command's help.
    const QStringList valueOptions = {QStringLiteral("--host"), QStringLiteral("--supply"),
                                      QStringLiteral("--inventory"), QStringLiteral("--port"),
                                      QStringLiteral("--timeout")};
    const QStringList flags = {QStringLiteral("--all"),   QStringLiteral("--tcp"),
                               QStringLiteral("--udp"),   QStringLiteral("--json"),
                               QStringLiteral("--trace"), QStringLiteral("--version")};
    // parse() hands an error back, where process() would print it and exit by itself with status
    // 1; this way a bad option leaves with the usage status, 2.
    if (!parser.parse(cli::globalOptionsFirst(QCoreApplication::arguments(), valueOptions, flags)))
        return int(cli::usageError(parser.errorText()));
    if (parser.isSet(version)) {
        cli::printOut(QStringLiteral("polvane ") + QCoreApplication::applicationVersion() +
                      QLatin1Char('\n'));
        return 0;
    }
    QStringList rest = parser.positionalArguments();
    // "polvane help" asks for this help, as --help does.
    bool askedHelp = parser.isSet(help);
    // value(0) gives an empty string for an empty list, so these tests need no size check first.
    if (rest.value(0) == QLatin1String("help") && rest.size() > 1) {
        // "polvane help mem write" is "polvane mem write --help".
        rest = rest.mid(1) + QStringList{QStringLiteral("--help")};
    } else if (rest.value(0) == QLatin1String("help")) {
        rest.clear();
        askedHelp = true;
    }
    // Help that was asked for goes out with status 0; a bare "polvane" is a usage error instead.
    if (askedHelp || rest.isEmpty()) {
        if (!askedHelp)
            return int(cli::usageError(tr("no command given")));
        // The parser's usage line names the program by its path.
        QString text = parser.helpText();
        // Cuts up to and including the first line end. Were there none, indexOf() would give -1
        // and mid(0) would keep the whole text.
        text = text.mid(text.indexOf(QLatin1Char('\n')) + 1);
        cli::printOut(QStringLiteral("Usage: polvane [global options] COMMAND [ARGS]\n") + text +
                      QLatin1Char('\n') + tr(commandList));
        return 0;
    }
    // first() needs a non-empty list, which the return above for an empty rest guarantees.
    const auto *entry = std::find_if(std::begin(commands), std::end(commands),
                                     [&](const Entry &e) { return rest.first() == e.name; });
    if (entry == std::end(commands))
        return int(unknownCommand(rest.first()));

    // The panel's store: read, never written.
    const QSettings store{QLatin1String(protocol::storeOrganisation),
                          QLatin1String(protocol::storeApplication)};
    // The fallback serves only a key that is absent; a key stored with a bad value returns that
    // value, for the checks below to judge.
    const auto stored = [&store](const char *key, const char *fallback) {
        return store.value(QLatin1String(key), QLatin1String(fallback)).toString();
    };

    // A bad value from the store is the store's, and is named as such.
    const auto storedProblem = [](const char *key, const QString &text, const QString &what) {
        cli::fileError(
            tr("the panel's settings give %1 \"%2\": %3").arg(QLatin1String(key), text, what));
        return int(cli::Exit::Usage);
    };

    cli::Context context;
    // The members are filled by position, so their order here must follow the struct. --tcp and
    // --udp are merged into one flag: the selection learns that a transport was given, not which.
    const cli::Selection selection{parser.values(host),  parser.values(supply),
                                   parser.isSet(all),    parser.value(inventory),
                                   parser.isSet(port),   parser.isSet(tcp) || parser.isSet(udp),
                                   parser.isSet(timeout)};
    if (const std::optional<cli::Exit> failed = cli::chooseSupplies(selection, &context))
        return int(*failed);
    // Taken before the next statement fills the list, because the address check below needs to
    // know whether to blame the store or the command line.
    const bool fromStore = context.hosts.isEmpty();
    if (fromStore)
        context.hosts =
            QStringList{stored(protocol::keyAddress, protocol::defaultAddress).trimmed()};
    // Runs before the count of hosts further down, so the same address given twice still counts as
    // one supply for a command that takes only one.
    context.hosts.removeDuplicates();
    // Only an address as written is ever connected to: 127.0.0.010 is no 127.0.0.8.
    for (const QString &address : context.hosts) {
        if (protocol::numericIpv4(address))
            continue;
        if (fromStore)
            return storedProblem(protocol::keyAddress, address,
                                 protocol::notNumericIpv4Message(address));
        return int(cli::usageError(protocol::notNumericIpv4Message(address)));
    }
    // A command's help needs no supply, so several hosts do not stop it; a bad address or port is
    // still refused.
    const bool wantsHelp =
        rest.contains(QStringLiteral("--help")) || rest.contains(QStringLiteral("-h"));
    if (!entry->severalSupplies && context.hosts.size() > 1 && !wantsHelp)
        return int(
            cli::usageError(tr("%1 talks to one supply; give one --host").arg(rest.first())));
    const QString portText =
        parser.isSet(port) ? parser.value(port) : stored(protocol::keyPort, protocol::defaultPort);
    // A typed port is taken only as written; the panel's store as the panel reads it.
    const std::optional<quint16> typedPort =
        parser.isSet(port) ? cli::parsePortOption(portText) : std::nullopt;
    // typedPort is empty both without --port and with a bad one, so the next branch tells the two
    // apart: "--port 010001" ends there as a usage error and never falls back to the stored port.
    if (typedPort)
        context.port = *typedPort;
    else if (parser.isSet(port))
        return int(cli::usageError(tr("%1 is not a port from 1 to 65535").arg(portText)));
    else if (!protocol::parsePort(portText.trimmed(), &context.port))
        return storedProblem(protocol::keyPort, portText, tr("not a port from 1 to 65535"));
    if (parser.isSet(tcp) && parser.isSet(udp))
        return int(cli::usageError(tr("--tcp and --udp exclude each other")));
    // Both flags together were refused just above, so the order of these tests does not matter;
    // with neither, the choice is left to Auto.
    context.transport = parser.isSet(tcp)   ? engine::Transport::Tcp
                        : parser.isSet(udp) ? engine::Transport::Udp
                                            : engine::Transport::Auto;
    if (parser.isSet(timeout)) {
        const std::optional<qint64> wait = cli::parseCount(parser.value(timeout));
        // The range is checked on the 64-bit value before it is narrowed to int: 4294967297 would
        // otherwise turn into 1. A typed wait out of range is refused, while a stored one is
        // clamped by answerWaitMs().
        if (!wait || *wait < protocol::answerWaitMinMs || *wait > protocol::answerWaitMaxMs)
            return int(cli::usageError(tr("--timeout takes %1 to %2 milliseconds")
                                           .arg(protocol::answerWaitMinMs)
                                           .arg(protocol::answerWaitMaxMs)));
        context.answerWaitMs = int(*wait);
    } else {
        context.answerWaitMs =
            cli::answerWaitMs(stored(protocol::keyAnswerWait, protocol::defaultAnswerWait));
    }
    context.json = parser.isSet(json);
    context.storedRamp = store.value(QLatin1String(protocol::keyRamp), true).toBool();
    // Testing for the key first leaves storedMin untouched when the panel has saved no limit, so a
    // missing limit is not mistaken for a stored one. The maximum is handled alike.
    if (store.contains(QLatin1String(protocol::keyMinCurrent)))
        context.storedMin = stored(protocol::keyMinCurrent, "");
    if (store.contains(QLatin1String(protocol::keyMaxCurrent)))
        context.storedMax = stored(protocol::keyMaxCurrent, "");
    context.relockPassword = stored(protocol::keyRelockPassword, protocol::defaultRelockPassword);
    // A progress line would break the trace's lines.
    context.progress = ::isatty(STDERR_FILENO) && !parser.isSet(trace);
    // Enables debug output for the wire category alone; quietMessages() then prints those lines.
    // It has to be set before the command runs for its exchanges to show.
    if (parser.isSet(trace))
        QLoggingCategory::setFilterRules(QLatin1String(engine::wireLog().categoryName()) +
                                         QStringLiteral(".debug=true"));

    return int(entry->run(context, rest));
}
