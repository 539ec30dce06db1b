// SPDX-License-Identifier: MIT
// The table of misbehaving supplies, every row a supply of its own side by side
// in one window, as a lab's rack would be: no cell ever shows another reading's
// value, each misbehaviour is named in the link's words, and every supply comes
// back once it behaves again; nothing but readings is asked of any.

#include "enginehelpers.h"
#include "monitorwindow.h"
#include "readingsonly.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <vector>

using conformance::Misbehaviour;
using conformance::Quantity;
using conformance::Verdict;
using monitor::MonitorWindow;
using monitor::SupplyTableModel;

namespace {

// How long every supply misbehaves while the window watches.
constexpr int misbehaveMs = 3000;
// The bound on coming back once a supply behaves again, past its backlog.
constexpr int recoveryMs = 15000;

// The test runs one simulated supply per misbehaviour, all watched by a single window. It waits
// until every value is shown, switches the misbehaviours on, collects the link texts while
// checking each sampled row, and compares the texts with the expected verdicts. Then it clears the
// faults and waits for every supply to recover. The index ties it together: misbehaviour i belongs
// to supply i, named "S" and i, in table row i, with its texts in said[i].
const std::map<int, Quantity> &columnQuantities()
{
    static const std::map<int, Quantity> columns = {
        {SupplyTableModel::Current, Quantity::Current},
        {SupplyTableModel::Voltage, Quantity::Voltage},
        {SupplyTableModel::DcLink, Quantity::DcLink},
        {SupplyTableModel::MosfetTemp, Quantity::MosfetTemperature},
        {SupplyTableModel::ShuntTemp, Quantity::ShuntTemperature}};
    return columns;
}

// The text comes through the model's display role, so the checks see what a view would show.
QString cell(const MonitorWindow &window, int row, int column)
{
    return window.table()->index(row, column).data().toString();
}

// Empty when every value cell of the row lies in its own reading's range.
QString misplacedCells(const MonitorWindow &window, int row)
{
    // An empty cell is allowed, since a misbehaving supply may miss readings; a text that is no
    // number or lies outside the range is not.
    for (const auto &[column, quantity] : columnQuantities()) {
        const QString text = cell(window, row, column);
        if (text.isEmpty())
            continue;
        bool ok = false;
        const double value = text.toDouble(&ok);
        const QString wrong = ok ? conformance::misplaced(quantity, value)
                                 : QStringLiteral("\"%1\" is no number").arg(text);
        if (!wrong.isEmpty())
            return wrong;
    }
    return QString();
}

bool allValuesShown(const MonitorWindow &window, int row)
{
    for (const auto &entry : columnQuantities()) {
        if (cell(window, row, entry.first).isEmpty())
            return false;
    }
    return true;
}

} // namespace

class TestMonitorConformance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void misbehavingSupplies();

private:
    QTemporaryDir dir;
};

void TestMonitorConformance::initTestCase()
{
    QVERIFY(dir.isValid());
    // This has to come before the window is built, so that on Unix its settings land in the
    // temporary folder and not among the user's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("settings"));
}

void TestMonitorConformance::misbehavingSupplies()
{
    const QList<Misbehaviour> &rows = conformance::misbehaviours();
    // Declared before the window and so destroyed after it: the supplies are still there while the
    // window shuts down.
    std::vector<std::unique_ptr<sim::SimulatedSupply>> supplies;
    QList<protocol::InventorySupply> entries;
    for (int i = 0; i < rows.size(); ++i) {
        sim::SupplyOptions options;
        options.transport = rows.at(i).transport;
        supplies.push_back(enginetest::startStampedSupply(options));
        conformance::makeDistinct(*supplies.back());
        protocol::InventorySupply entry;
        // The names are unique, which lets rowOf lead from a signal's supply name back to the row.
        entry.name = QStringLiteral("S%1").arg(i);
        entry.address = supplies.back()->address();
        entry.port = supplies.back()->commandPort();
        entry.transport = rows.at(i).transport == sim::Transport::Udp
                              ? protocol::InventoryTransport::Udp
                              : protocol::InventoryTransport::Tcp;
        entry.answerWaitMs = rows.at(i).answerWaitMs;
        entries << entry;
    }
    // With an empty inventory path no inventory file is written, and the event log goes to the
    // temporary folder.
    MonitorWindow window(entries, QString(), dir.filePath("events.csv"));
    // All supplies have to work first; otherwise a cell still empty from connecting would look
    // like an effect of the misbehaviour.
    for (int i = 0; i < rows.size(); ++i)
        QTRY_VERIFY2_WITH_TIMEOUT(allValuesShown(window, i), rows.at(i).name, 10000);

    for (int i = 0; i < rows.size(); ++i)
        conformance::misbehave(*supplies[size_t(i)], rows.at(i));
    // Each row keeps its distinct link texts in the order first seen, so a state that shows only
    // briefly is not lost when a later one replaces it.
    std::vector<QStringList> said(size_t(rows.size()));
    QSignalSpy spy(&window, &MonitorWindow::sampled);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < misbehaveMs) {
        // The wait runs the event loop, which the sampling needs, and returns at the first sample
        // or after 50 ms, so the time limit is looked at regularly even if all supplies fall
        // silent.
        spy.wait(50);
        // The cells are read as they stand now, not as they were at the signal: two samples of one
        // supply in the same batch check its latest state twice.
        for (const QList<QVariant> &arguments : qAsConst(spy)) {
            const int row = window.table()->rowOf(arguments.at(0).toString());
            const QString wrong = misplacedCells(window, row);
            QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(
                                          QLatin1String(rows.at(row).name), wrong)));
            const QString words = cell(window, row, SupplyTableModel::LinkState);
            if (!said[size_t(row)].contains(words))
                said[size_t(row)] << words;
        }
        // Without this the next round would go through the old signals again.
        spy.clear();
    }
    for (int i = 0; i < rows.size(); ++i) {
        const Misbehaviour &row = rows.at(i);
        // The texts are joined so that the expected words may appear in any one of them.
        const QString seen = said[size_t(i)].join(QLatin1String(" | "));
        const QRegularExpression reason = conformance::reasonWords(row.verdict);
        // A healthy supply may never be called lost, and a slow one is held to no particular
        // words. All other verdicts must have been named at least once.
        if (row.verdict == Verdict::Healthy)
            QVERIFY2(!seen.contains(QLatin1String("lost")), qPrintable(row.name + (": " + seen)));
        else if (row.verdict != Verdict::Slow)
            QVERIFY2(seen.contains(reason), qPrintable(row.name + (": " + seen)));
    }

    // All faults are cleared before the first wait, so the supplies recover side by side and not
    // one after another.
    for (int i = 0; i < rows.size(); ++i)
        supplies[size_t(i)]->setFault(sim::Fault::None);
    for (int i = 0; i < rows.size(); ++i) {
        const Misbehaviour &row = rows.at(i);
        const QString answering = row.transport == sim::Transport::Udp
                                      ? QStringLiteral("answering over UDP")
                                      : QStringLiteral("answering over TCP");
        // The comparison is exact, so "reconnected" or "answers late" does not pass yet. The limit
        // grows with the row's backlog, which has to drain first.
        QTRY_COMPARE_WITH_TIMEOUT(cell(window, i, SupplyTableModel::LinkState), answering,
                                  recoveryMs + conformance::backlogMs(row));
        QTRY_VERIFY2_WITH_TIMEOUT(allValuesShown(window, i), row.name, recoveryMs);
        QCOMPARE(misplacedCells(window, i), QString());
        // Asked last, so that the commands sent while misbehaving and while reconnecting are
        // covered too.
        QVERIFY2(askedMoreThanReadings(*supplies[size_t(i)]).isEmpty(),
                 qPrintable(row.name + (": " + askedMoreThanReadings(*supplies[size_t(i)]))));
    }
}

QTEST_MAIN(TestMonitorConformance)
#include "tst_monitor_conformance.moc"
