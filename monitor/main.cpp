// SPDX-License-Identifier: MIT
#include "monitorwindow.h"

#include "protocol/address.h"
#include "protocol/inventory.h"
#include "protocol/settingskeys.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

// Works out from the command line which supplies to watch, then opens the window on them and runs
// the event loop. Options are parsed first, then the inventory is read, then the list is put
// together from named supplies, plain addresses or the whole inventory. Bad input leaves main
// through fail() with status 2 before a window exists. The free functions here have no QObject to
// translate for them, so their texts go through tr() with one shared context.
QString tr(const char *text)
{
    return QCoreApplication::translate("polvane-monitor", text);
}

// Returns the exit status instead of exiting, so that main can return it and its locals are still
// destroyed.
int fail(const QString &message)
{
    std::fprintf(stderr, "polvane-monitor: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own Unix event dispatcher: the glib one wakes itself through an eventfd each time a
    // socket notifier is switched, twice per exchange, which many supplies at 10 Hz pay for.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // --help and --version print without a display: they are decided on a core application,
    // before the window's toolkit starts, and the whole line is judged then.
    std::unique_ptr<QCoreApplication> app;
    // The arguments are compared by hand because the parser runs only after the application object
    // exists, and the kind of that object depends on the answer.
    bool asksHelpOrVersion = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        asksHelpOrVersion = asksHelpOrVersion || argument == "-h" || argument == "--help" ||
                            argument == "--help-all" || argument == "-v" || argument == "--version";
    }
    if (asksHelpOrVersion)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    // These names go into the data folder QStandardPaths reports, where the window puts its
    // default event log, so they are set before the window is built.
    QCoreApplication::setOrganizationName(QLatin1String(protocol::storeOrganisation));
    QCoreApplication::setApplicationName(QStringLiteral("polvane-monitor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(POLVANE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Watches many Visual Polvane power supplies at once: their readings, state and faults "
           "in one table, their trends and an event log.\n"
           "It is a monitor: it only ever asks the supplies for their readings, and never sends "
           "a command that switches an output, moves a magnet's current or changes a cell."));
    const QCommandLineOption inventory(
        QStringLiteral("inventory"),
        tr("The inventory file of named supplies (default: $POLVANE_INVENTORY, else "
           "~/.config/%1); supplies added or removed in the window are written to it.")
            .arg(QLatin1String(protocol::inventoryRelativePath)),
        QStringLiteral("FILE"));
    const QCommandLineOption supply(
        QStringLiteral("supply"),
        tr("Watch the supply of that name in the inventory; repeat it for several. Without "
           "--supply and --host, every supply of the inventory is watched."),
        QStringLiteral("NAME"));
    const QCommandLineOption host(QStringLiteral("host"),
                                  tr("Watch the supply at this numeric IPv4 address; repeat it "
                                     "for several."),
                                  QStringLiteral("ADDRESS"));
    const QCommandLineOption eventLog(
        QStringLiteral("event-log"),
        tr("Append the event log to this CSV file (default: events.csv in the program's data "
           "folder)."),
        QStringLiteral("FILE"));
    parser.addOptions({inventory, supply, host, eventLog});
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    // parse() only reports an error, where process() would end the program itself with status 1;
    // this way a bad option gives status 2 like the other failures.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText());
    // showHelp() and showVersion() end the process, so nothing below runs after them.
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0);
    if (parser.isSet(versionOption))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return fail(tr("unexpected argument %1").arg(parser.positionalArguments().first()));

    const QString path = protocol::inventoryPath(parser.value(inventory));
    protocol::Inventory known;
    QString problem;
    // False only when --host is given without --supply. Problems in the inventory are then printed
    // but do not stop the start, as no supply is taken from it.
    const bool fromInventory = parser.values(host).isEmpty() || parser.isSet(supply);
    if (const std::optional<QString> text = protocol::readInventoryText(path, &problem)) {
        known = protocol::parseInventory(*text);
        for (const protocol::InventoryProblem &each : qAsConst(known.problems))
            std::fprintf(stderr, "%s\n", qPrintable(protocol::inventoryProblemText(path, each)));
        if (fromInventory && !known.problems.isEmpty())
            return 2;
    } else if (parser.isSet(inventory) || parser.isSet(supply)) {
        // An unreadable inventory is fatal only if the user asked for it by --inventory or
        // --supply. Otherwise known stays empty and the window opens with the --host supplies, or
        // with none.
        return fail(problem);
    }

    QList<protocol::InventorySupply> chosen;
    for (const QString &name : parser.values(supply)) {
        const std::optional<protocol::InventorySupply> found = known.find(name);
        if (!found)
            return fail(tr("the inventory %1 names no supply %2").arg(path, name));
        chosen << *found;
    }
    // Named supplies come first in the list and addresses after them, whatever their order on the
    // command line. The address doubles as the name, and port and transport stay unset, so the
    // link's defaults apply.
    for (const QString &address : parser.values(host)) {
        if (!protocol::numericIpv4(address))
            return fail(tr("not a numeric IPv4 address: %1").arg(address));
        protocol::InventorySupply given;
        given.name = address;
        given.address = address;
        chosen << given;
    }
    if (!parser.isSet(supply) && !parser.isSet(host))
        chosen = known.supplies;

    monitor::MonitorWindow window(chosen, path, parser.value(eventLog));
    window.show();
    return app->exec();
}
