// SPDX-License-Identifier: MIT
// The monitor's window against simulated supplies that stamp every reading
// with its exchange: the table shows what each supply sent for the sample it
// shows, a lost supply shows as lost with no value, faults and limits go to
// the event log and its file, supplies added and removed go to the inventory,
// the layout and plots are kept, and nothing but readings is ever asked.

#include "enginehelpers.h"
#include "limitsdialog.h"
#include "monitorwindow.h"
#include "readingsonly.h"
#include "supplydialog.h"
#include "trendview.h"

#include "protocol/monitorevents.h"

#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

using monitor::MonitorWindow;
using monitor::SupplyTableModel;
using namespace enginetest;

namespace {

// The entry points at the simulated supply's own address and command port. Without a transport
// argument the field stays unset, which is not the same as naming one.
protocol::InventorySupply entryFor(const QString &name, const sim::SimulatedSupply &supply,
                                   std::optional<protocol::InventoryTransport> transport = {})
{
    protocol::InventorySupply entry;
    entry.name = name;
    entry.address = supply.address();
    entry.port = supply.commandPort();
    entry.transport = transport;
    return entry;
}

// Qt gives an empty value for an invalid index, so an empty text can mean a blank cell or a cell
// that does not exist. Tests that depend on the difference check the row count as well.
QString cell(const MonitorWindow &window, const QString &name, int column)
{
    const SupplyTableModel *model = window.table();
    return model->index(model->rowOf(name), column).data().toString();
}

// The texts keep the order of the log and repeated entries stay in, so callers can check both the
// order and the number of events.
QStringList eventTexts(const MonitorWindow &window, const QString &name)
{
    QStringList texts;
    for (const protocol::EventLogEntry &entry : window.eventLog()->entries()) {
        if (entry.supply == name)
            texts << entry.text;
    }
    return texts;
}

// The cells each show the answer to the reading's exchange of that very sample,
// as the panel's label shows it (to its decimals).
QString notOwnValues(const MonitorWindow &window, const QString &name,
                     const sim::SimulatedSupply &supply, const Counts &before)
{
    // Ties each value column to its reading and to the number of decimals the cell shows. The
    // comparison needs the decimals because a cell holds a rounded value: a current shown as 3.127
    // has to match a reply to three places.
    const struct {
        int column;
        protocol::Reading reading;
        int decimals;
    } shown[] = {{SupplyTableModel::Current, protocol::Reading::Current, 3},
                 {SupplyTableModel::Voltage, protocol::Reading::Voltage, 2},
                 {SupplyTableModel::DcLink, protocol::Reading::DcLink, 1},
                 {SupplyTableModel::MosfetTemp, protocol::Reading::MosfetTemp, 1},
                 {SupplyTableModel::ShuntTemp, protocol::Reading::ShuntTemp, 1}};
    for (const auto &column : shown) {
        const QByteArray keyword = keywordOf(column.reading);
        const QString text = cell(window, name, column.column);
        bool ok = false;
        // A blank cell does not parse as a number, so a missing value is reported with its text
        // and is not compared as 0.
        const double value = text.toDouble(&ok);
        if (!ok)
            return QStringLiteral("%1 shows \"%2\"").arg(QLatin1String(keyword), text);
        // Looks at the replies sent since the counts were taken. The caller must count right
        // before the sample, with the regular sampling stopped, or replies of another sample would
        // be let in and an old value could pass.
        const QString wrong = conformance::notAnswerOf(
            keyword, value, supply.sent(keyword).mid(before.at(keyword)), column.decimals);
        if (!wrong.isEmpty())
            return wrong;
    }
    return QString();
}

} // namespace

// The tests share a temporary directory and a count of the windows made, and initTestCase prepares
// the environment for them all. The helpers make a window with files of its own and wait for
// samples by listening to its signal, because the sampling goes on in the event loop while a test
// waits.
class TestMonitorWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tableFollowsSupplies_data();
    void tableFollowsSupplies();
    void lostSupplyShowsLost_data();
    void lostSupplyShowsLost();
    void faultsAndLimitsLogged();
    void suppliesAddedAndRemoved();
    void settingsKept();
    void supplyDialog_data();
    void supplyDialog();
    void limitsDialog();
    void commandLine_data();
    void commandLine();
    void helpAndVersionNeedNoDisplay_data();
    void helpAndVersionNeedNoDisplay();

private:
    std::unique_ptr<MonitorWindow> window(const QList<protocol::InventorySupply> &supplies);
    // Waits for the next sample of the supply that the window shows; false when none came.
    bool nextSample(MonitorWindow &shown, const QString &name, int boundMs = 10000);
    // Starts a sample of every supply and waits until these supplies' are shown.
    bool sampleAll(MonitorWindow &shown, const QStringList &names, int boundMs = 10000);

    // Holds the settings, inventories and event logs of all the tests, and is removed together
    // with the test object.
    QTemporaryDir dir;
    // Numbers the windows' files. After a call of window() it still has that window's number, so a
    // test can work out the path of its inventory.
    int windows = 0;
};

// Qt Test runs this slot before the other tests. It moves the settings, configuration and data
// paths into the temporary directory, so that neither the windows nor the programs started later
// read or change the user's own.
void TestMonitorWindow::initTestCase()
{
    QVERIFY(dir.isValid());
    // Must be set before a window creates its settings, because a QSettings object that already
    // exists keeps its old path.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("settings"));
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    // An inventory named in the environment the tests are started from must not reach them or the
    // programs they start.
    qunsetenv("POLVANE_INVENTORY");
}

// Counts first and then builds the names, so the first window gets inventory-1 and events-1.csv.
// No two windows share a file, and nothing is left over from one test to the next.
std::unique_ptr<MonitorWindow>
TestMonitorWindow::window(const QList<protocol::InventorySupply> &supplies)
{
    ++windows;
    return std::make_unique<MonitorWindow>(
        supplies, dir.filePath(QStringLiteral("inventory-%1").arg(windows)),
        dir.filePath(QStringLiteral("events-%1.csv").arg(windows)));
}

// The spy starts empty, so samples shown before the call do not count. Signals of other supplies
// are recorded but do not end the wait.
bool TestMonitorWindow::nextSample(MonitorWindow &shown, const QString &name, int boundMs)
{
    QSignalSpy spy(&shown, &MonitorWindow::sampled);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < boundMs) {
        for (const QList<QVariant> &arguments : qAsConst(spy)) {
            if (arguments.at(0).toString() == name)
                return true;
        }
        // Runs the event loop until a signal comes or 100 ms have passed. The short steps let the
        // loop above check its time limit even when nothing arrives.
        spy.wait(100);
    }
    return false;
}

// The spy is set up before the samples are started, so one that ends at once is not lost. A sample
// already under way would count too, which is why the tests that compare values stop the regular
// sampling and let it run out first.
bool TestMonitorWindow::sampleAll(MonitorWindow &shown, const QStringList &names, int boundMs)
{
    QSignalSpy spy(&shown, &MonitorWindow::sampled);
    shown.sampleNow();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < boundMs) {
        // Built anew from all the signals so far on every pass, so the supplies may finish in any
        // order and more than once.
        QStringList waiting = names;
        for (const QList<QVariant> &arguments : qAsConst(spy))
            waiting.removeAll(arguments.at(0).toString());
        if (waiting.isEmpty())
            return true;
        spy.wait(100);
    }
    return false;
}

void TestMonitorWindow::tableFollowsSupplies_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addRow("TCP") << false;
    QTest::addRow("UDP, as the inventory asks") << true;
}

// Watches two supplies side by side. One has its output on and the other off, so a mix-up of the
// two rows shows in the output column as well as in the stamped values.
void TestMonitorWindow::tableFollowsSupplies()
{
    QFETCH(bool, udp);
    sim::SupplyOptions options;
    // The simulated supply and its inventory entry are given the same transport, since one that
    // listens on TCP alone would not answer a monitor told to use UDP.
    options.transport = udp ? sim::Transport::Udp : sim::Transport::Tcp;
    const auto first = startStampedSupply(options);
    const auto second = startStampedSupply(options);
    first->setOutput(true);
    const auto transport =
        udp ? protocol::InventoryTransport::Udp : protocol::InventoryTransport::Tcp;
    const auto shown =
        window({entryFor("QF1", *first, transport), entryFor("QD2", *second, transport)});
    QCOMPARE(shown->table()->rowCount(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(
        cell(*shown, "QF1", SupplyTableModel::LinkState),
        udp ? QStringLiteral("answering over UDP") : QStringLiteral("answering over TCP"), 10000);
    // Waits until the second supply shows a value as well, so that both links are up before the
    // sampling is stopped.
    QTRY_VERIFY_WITH_TIMEOUT(!cell(*shown, "QD2", SupplyTableModel::Current).isEmpty(), 10000);

    // With the tick held, each sample's cells are the answers of its own exchanges.
    shown->setSampling(false);
    // Lets a sample that had already begun come to its end. Its replies would otherwise fall after
    // the counts and be taken for the next sample's.
    QTest::qWait(500);
    for (int round = 0; round < 3; ++round) {
        // Counted anew in each round, so that a cell still holding the value of the round before
        // does not pass.
        const Counts before = counted(*first);
        const Counts otherBefore = counted(*second);
        QVERIFY(sampleAll(*shown, {"QF1", "QD2"}));
        QCOMPARE(notOwnValues(*shown, "QF1", *first, before), QString());
        QCOMPARE(cell(*shown, "QF1", SupplyTableModel::Output), QStringLiteral("ON"));
        QCOMPARE(cell(*shown, "QF1", SupplyTableModel::Fault), QStringLiteral("No"));
        QCOMPARE(notOwnValues(*shown, "QD2", *second, otherBefore), QString());
        QCOMPARE(cell(*shown, "QD2", SupplyTableModel::Output), QStringLiteral("OFF"));
    }
    QCOMPARE(shown->skippedSamples("QF1"), 0);
    // Returns an empty text when the supply was asked for nothing but readings, and is checked at
    // the end so that it covers the whole test.
    QCOMPARE(askedMoreThanReadings(*first), QString());
    QCOMPARE(askedMoreThanReadings(*second), QString());
}

// The words are the full text expected in the link column. They differ by the way the link was
// lost, so the operator can tell a silent supply from a refused connection.
void TestMonitorWindow::lostSupplyShowsLost_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("words");
    QTest::addRow("silent") << false << QStringLiteral("lost: no answer to the test command");
    QTest::addRow("reset, then refused, on TCP")
        << true
        << QStringLiteral("lost: the connection was refused; another program may hold the "
                          "module's one TCP connection");
}

// Takes a link through its loss and its return, with the supply either silent or refusing. It
// checks what the table and the event log show at each stage, and that values come back without
// any step by the user.
void TestMonitorWindow::lostSupplyShowsLost()
{
    QFETCH(bool, refused);
    QFETCH(QString, words);
    const auto supply = startStampedSupply();
    supply->setOutput(true);
    const auto shown = window({entryFor("QF1", *supply, protocol::InventoryTransport::Tcp)});
    QTRY_VERIFY_WITH_TIMEOUT(!cell(*shown, "QF1", SupplyTableModel::Current).isEmpty(), 10000);

    // The port refuses before the open connection is reset, so a new attempt right after the reset
    // already meets the refusal. The other way round the monitor could connect again in between.
    if (refused) {
        supply->setPortRefused(sim::Port::Command, true);
        supply->setFault(sim::Fault::ResetBefore);
    } else {
        supply->setFault(sim::Fault::Silent);
    }
    QTRY_COMPARE_WITH_TIMEOUT(cell(*shown, "QF1", SupplyTableModel::LinkState), words, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(eventTexts(*shown, "QF1").contains("link lost"), 5000);
    // While it stays lost, no sample shows a value, and the row is greyed.
    for (int i = 0; i < 3; ++i) {
        // Waiting for a new sample in each pass shows that the supply is still being tried while
        // it is lost, and that a later sample does not bring old values back.
        QVERIFY(nextSample(*shown, "QF1"));
        // Covers the columns from the current to the end of the enumeration, which must all be
        // blank. The name and the link state lie before them and stay filled, so a column that is
        // to show something for a lost supply must not be placed in this range.
        for (int column = SupplyTableModel::Current; column < SupplyTableModel::ColumnCount;
             ++column)
            QCOMPARE(cell(*shown, "QF1", column), QString());
        QCOMPARE(cell(*shown, "QF1", SupplyTableModel::LinkState), words);
    }
    const QModelIndex name = shown->table()->index(0, SupplyTableModel::Name);
    QCOMPARE(name.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));

    // It comes back by itself, with values of its own exchanges again.
    supply->setPortRefused(sim::Port::Command, false);
    supply->setFault(sim::Fault::None);
    QTRY_COMPARE_WITH_TIMEOUT(cell(*shown, "QF1", SupplyTableModel::LinkState),
                              QStringLiteral("answering over TCP"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(eventTexts(*shown, "QF1").contains("link back"), 5000);
    // As in the test of the table, the regular sampling is stopped and given time to run out, so
    // the counts taken next belong to one sample alone.
    shown->setSampling(false);
    QTest::qWait(500);
    const Counts before = counted(*supply);
    QVERIFY(sampleAll(*shown, {"QF1"}));
    QCOMPARE(notOwnValues(*shown, "QF1", *supply, before), QString());
    QCOMPARE(askedMoreThanReadings(*supply), QString());
}

// Follows a limit and a fault from the supply through the table to the event log, and from there
// into two CSV files. Sampling stays on throughout, so events may still be added while the test
// compares.
void TestMonitorWindow::faultsAndLimitsLogged()
{
    const auto supply = startStampedSupply();
    supply->setOutput(true);
    const auto shown = window({entryFor("QF1", *supply)});
    // The stamped current lies from 3.000 to 3.999 A, always above this limit.
    shown->setLimits("QF1", {{protocol::Reading::Current, std::nullopt, 2.5}});
    // Switching the output on came before the window was made, so this also shows that the state
    // found at the first contact is logged.
    QTRY_VERIFY_WITH_TIMEOUT(eventTexts(*shown, "QF1").contains("output on"), 10000);
    // The texts are joined into lines, and the multiline option lets ^ and $ match at each line. A
    // whole entry must therefore have this form, such as "current 3.127 above its limit 2.500".
    QTRY_VERIFY_WITH_TIMEOUT(
        eventTexts(*shown, "QF1")
            .join('\n')
            .contains(QRegularExpression("^current 3\\.\\d{3} above its limit 2\\.500$",
                                         QRegularExpression::MultilineOption)),
        5000);

    supply->setStatusFaults(0x08);
    QTRY_VERIFY_WITH_TIMEOUT(
        eventTexts(*shown, "QF1").contains("fault raised: MOSFET OVERTEMPERATURE"), 5000);
    QTRY_COMPARE(cell(*shown, "QF1", SupplyTableModel::Fault),
                 QStringLiteral("MOSFET OVERTEMPERATURE"));
    // The index asks the model afresh with each data() call, so it can be used again after the
    // fault is cleared. This holds because no row is added or removed in between.
    const QModelIndex row = shown->table()->index(0, SupplyTableModel::Name);
    QVERIFY(row.data(Qt::BackgroundRole).value<QBrush>().style() != Qt::NoBrush);
    supply->setStatusFaults(0);
    QTRY_VERIFY_WITH_TIMEOUT(
        eventTexts(*shown, "QF1").contains("fault cleared: MOSFET OVERTEMPERATURE"), 5000);
    QTRY_COMPARE(cell(*shown, "QF1", SupplyTableModel::Fault), QStringLiteral("No"));
    // Once cleared, the model must give no background at all, so that the view goes back to its
    // own colours.
    QVERIFY(!row.data(Qt::BackgroundRole).isValid());
    // Each event once, in order.
    const QStringList texts = eventTexts(*shown, "QF1");
    // The fault stayed set over several waits, with sampling going on, and is still logged once:
    // an entry marks a change of state, not a sample that shows the fault.
    QCOMPARE(texts.count("fault raised: MOSFET OVERTEMPERATURE"), 1);
    QVERIFY(texts.indexOf("fault raised: MOSFET OVERTEMPERATURE") <
            texts.indexOf("fault cleared: MOSFET OVERTEMPERATURE"));

    // The export and the file the log grows in both read back as the log's entries.
    const QList<protocol::EventLogEntry> entries = shown->eventLog()->entries();
    const QString exported = dir.filePath("exported.csv");
    QString problem;
    QVERIFY2(shown->exportEventLog(exported, &problem), qPrintable(problem));
    for (const QString &path : {exported, shown->eventLog()->fileName()}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::optional<QList<protocol::EventLogEntry>> back =
            protocol::parseEventLogCsv(QString::fromUtf8(file.readAll()));
        // The parser gives no list when the text cannot be read, so this has to be checked before
        // the result is used.
        QVERIFY(back);
        // Sampling goes on after the entries were copied, so a file may hold more of them by now.
        // The first ones must still be the same and in the same order.
        QVERIFY(back->size() >= entries.size());
        QCOMPARE(back->mid(0, entries.size()), entries);
    }
    QCOMPARE(askedMoreThanReadings(*supply), QString());
}

// Adds, changes and removes a supply and compares the inventory byte by byte after each step.
// Comments and the lines of other supplies, written by hand, have to survive.
void TestMonitorWindow::suppliesAddedAndRemoved()
{
    const auto supply = startStampedSupply();
    const auto shown = window({});
    // Relies on the window having just been made, because the counter then still has its number.
    const QString path = dir.filePath(QStringLiteral("inventory-%1").arg(windows));
    const QByteArray original = "# the ring\nQD9 127.0.0.1 port=10009 # spare\n";
    {
        // The file has a scope of its own, so it is closed and its text written out before the
        // window reads it. It is written after the window was made, so its supply QD9 is not
        // watched and the table stays empty.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(original);
    }
    auto readBack = [&path]() {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    QString problem;
    // Apart from its name this is a usable entry for the same supply, so it is the name that gets
    // it refused. The refusal must leave both the file and the table as they were.
    protocol::InventorySupply bad = entryFor("9QF", *supply);
    QVERIFY(!shown->addSupply(bad, &problem));
    QVERIFY(!problem.isEmpty());
    QCOMPARE(readBack(), original);
    QCOMPARE(shown->table()->rowCount(), 0);

    const protocol::InventorySupply added =
        entryFor("QF1", *supply, protocol::InventoryTransport::Tcp);
    QVERIFY2(shown->addSupply(added, &problem), qPrintable(problem));
    // The new entry goes in as one line at the end, and the lines before it stay as they are, down
    // to the comment behind QD9.
    QCOMPARE(readBack(), original + protocol::inventoryLine(added).toUtf8() + '\n');
    QCOMPARE(protocol::parseInventory(QString::fromUtf8(readBack())).find("QF1"), added);
    QCOMPARE(shown->table()->rowCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(cell(*shown, "QF1", SupplyTableModel::LinkState),
                              QStringLiteral("answering over TCP"), 10000);

    // Given again with another answer wait, its line changes in place and it is watched once.
    protocol::InventorySupply changed = added;
    changed.answerWaitMs = 200;
    QVERIFY2(shown->addSupply(changed, &problem), qPrintable(problem));
    // The changed line takes the place of the old one. Had it been added as a second line, the old
    // one would still stand between the original text and this.
    QCOMPARE(readBack(), original + protocol::inventoryLine(changed).toUtf8() + '\n');
    QCOMPARE(shown->table()->rowCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(cell(*shown, "QF1", SupplyTableModel::LinkState),
                              QStringLiteral("answering over TCP"), 10000);

    QVERIFY2(shown->removeSupply("QF1", &problem), qPrintable(problem));
    // The file is back to its first bytes, with no blank line left where the entry stood.
    QCOMPARE(readBack(), original);
    QCOMPARE(shown->table()->rowCount(), 0);
    // No sampler is left asking it.
    QTest::qWait(300);
    supply->clearReceived();
    QTest::qWait(500);
    QCOMPARE(supply->received(sim::Port::Command), QList<QByteArray>());
}

// Changes the selection, size and history span of one window, closes it, and opens a second one
// with the same supplies, which must come up the same way.
void TestMonitorWindow::settingsKept()
{
    const auto supply = startStampedSupply();
    const QList<protocol::InventorySupply> supplies = {entryFor("QF1", *supply),
                                                       entryFor("QD2", *supply)};
    QList<TrendKey> plotted;
    {
        const auto shown = window(supplies);
        shown->resize(900, 700);
        // Selecting a row plots that supply's current. The second row is taken, so that a plot
        // which merely starts with the first supply would not pass.
        shown->tableView()->selectRow(1);
        plotted = shown->trendView()->plotted();
        QCOMPARE(plotted.size(), 1);
        QCOMPARE(plotted.first().supply, QStringLiteral("QD2"));
        QCOMPARE(plotted.first().reading, protocol::Reading::Current);
        shown->trendView()->setHistorySeconds(7200);
        // The window is closed as a user would close it, and destroyed at the end of the scope,
        // before the second one is made.
        shown->close();
    }
    // This window gets new file names from the counter, so what it restores cannot come from the
    // first one's inventory or event log. The two have the redirected settings in common.
    const auto again = window(supplies);
    QCOMPARE(again->trendView()->plotted(), plotted);
    QCOMPARE(again->trendView()->historySeconds(), 7200);
    QCOMPARE(again->size(), QSize(900, 700));
}

// The rows cover every option given, some given and none given. An automatic transport that is
// written out is a case of its own, because the line must come back with the word still in it.
void TestMonitorWindow::supplyDialog_data()
{
    QTest::addColumn<QString>("line");
    QTest::addRow("every option") << QStringLiteral(
        "QF1 127.0.0.5 port=10002 transport=udp wait=250");
    QTest::addRow("TCP only") << QStringLiteral("QF1 127.0.0.5 transport=tcp");
    QTest::addRow("auto, written") << QStringLiteral("QF1 127.0.0.5 transport=auto wait=10");
    QTest::addRow("defaults left out") << QStringLiteral("B1-QF.3 127.0.0.6");
}

void TestMonitorWindow::supplyDialog()
{
    QFETCH(QString, line);
    const protocol::Inventory parsed = protocol::parseInventory(line);
    // Makes sure there is an entry before first() is called, which must not be used on an empty
    // list.
    QCOMPARE(parsed.supplies.size(), 1);
    const protocol::InventorySupply given = parsed.supplies.first();
    monitor::SupplyDialog dialog;
    dialog.setSupply(given);
    QCOMPARE(dialog.supply(), given);
    // The entry's written form is compared as well, since that is what goes into the inventory: an
    // option left out must stay left out, and one written must stay written.
    QCOMPARE(protocol::inventoryLine(dialog.supply()), protocol::inventoryLine(given));
}

// Gives the dialog three readings and limits for two of them, then edits its fields by name. The
// names are the reading's key with _low or _high behind it.
void TestMonitorWindow::limitsDialog()
{
    const QList<protocol::Reading> readings = {
        protocol::Reading::Current, protocol::Reading::MosfetTemp, protocol::Reading::ShuntTemp};
    const QList<protocol::ReadingLimit> given = {
        {protocol::Reading::Current, -2.125, 7.5},
        {protocol::Reading::ShuntTemp, std::nullopt, 45.0}};
    monitor::LimitsDialog dialog("QF1", readings, given);
    QCOMPARE(dialog.limits(), given);
    // A bound is read in the C locale whatever the user's, and a text that is no number sets none.
    dialog.findChild<QLineEdit *>("temp_mosfet_low")->setText(" 12.5 ");
    dialog.findChild<QLineEdit *>("current_high")->setText("7,5");
    // The comma makes "7,5" no number, so the current loses its upper bound and keeps the lower
    // one. The MOSFET temperature now has a bound and joins the list in the order of the readings,
    // not at the end.
    const QList<protocol::ReadingLimit> edited = {
        {protocol::Reading::Current, -2.125, std::nullopt},
        {protocol::Reading::MosfetTemp, 12.5, std::nullopt},
        {protocol::Reading::ShuntTemp, std::nullopt, 45.0}};
    QCOMPARE(dialog.limits(), edited);
}

// The statuses are 0 for a request that was met and 2 for arguments that cannot be used. The
// output is a part that must appear in what the program says, not the whole text.
void TestMonitorWindow::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");
    QTest::addRow("help") << QStringList{"--help"} << 0
                          << QStringLiteral("it only ever asks the supplies for their readings");
    QTest::addRow("version") << QStringList{"--version"} << 0
                             << QStringLiteral("polvane-monitor " VP_VERSION "\n");
    QTest::addRow("unknown option") << QStringList{"--follow"} << 2
                                    << QStringLiteral("polvane-monitor: Unknown option 'follow'.");
    QTest::addRow("no address") << QStringList{"--host", "monitor.example"} << 2
                                << QStringLiteral("not a numeric IPv4 address: monitor.example");
    QTest::addRow("no such supply")
        << QStringList{"--inventory", "/nonexistent/inventory", "--supply", "QF1"} << 2
        << QStringLiteral("cannot read the inventory /nonexistent/inventory");
}

// Runs the real program, so its own start-up and exit status are tested. These arguments must all
// make it end by itself; one that opened the window would run into the 10 s limit.
void TestMonitorWindow::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, output);
    QProcess program;
    program.start(QStringLiteral(POLVANE_MONITOR), arguments);
    QVERIFY(program.waitForFinished(10000));
    // An exit code means something only after a normal exit, so a crash is ruled out first.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    // Help goes to one stream and errors may go to the other, so both are searched together.
    const QString said =
        QString::fromUtf8(program.readAllStandardOutput() + program.readAllStandardError());
    QVERIFY2(said.contains(output), qPrintable(said));
}

void TestMonitorWindow::helpAndVersionNeedNoDisplay_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addRow("help") << QStringLiteral("--help");
    QTest::addRow("version") << QStringLiteral("--version");
}

// Help and version must work over a bare remote shell or in a build without a screen. A Qt program
// that sets up its graphical application with no display to reach is aborted, so the answer has to
// come before that.
void TestMonitorWindow::helpAndVersionNeedNoDisplay()
{
    QFETCH(QString, argument);
    QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
    // Takes out what Qt would use to find a display or choose a platform, along with the runtime
    // directory. The rest of the environment stays, so the program can still find its libraries.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        bare.remove(QLatin1String(name));
    QProcess program;
    program.setProcessEnvironment(bare);
    program.start(QStringLiteral(POLVANE_MONITOR), {argument});
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // Nothing but the text asked for: no word of the toolkit on standard error.
    QCOMPARE(program.readAllStandardError(), QByteArray());
}

// Supplies main() with an application object for the windows and dialogs above. The moc output
// follows because the test class is declared in this source file.
QTEST_MAIN(TestMonitorWindow)
#include "tst_monitor_window.moc"
