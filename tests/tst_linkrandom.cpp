// SPDX-License-Identifier: MIT
// The whole link under random timing: the simulated supply delays every reply
// by a seeded random time around the answer wait, some past it, while the
// operator presses buttons at random. No label and no table cell may ever show
// a value the supply did not give for that reading or that cell.
//
// The seed is printed; VP_LINK_SEED=<seed> replays a run.

#include "memoryhelpers.h"
#include "panelfixture.h"

#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

using namespace memorytest;

namespace {

constexpr int answerWait = 40;
// Replies take 60 to 180 ms each, drawn apart, so that one may overtake an
// earlier one: the single waits miss most of them, the cell reads some, the
// collected readings none.
constexpr int meanDelay = 120;
constexpr int exchanges = 200;

// Replies that name their command, so the stale rule has something to do, and
// whose label texts are all distinct.
const QList<QPair<QByteArray, QByteArray>> replies = {
    {"MRI", "#MRI:1.5\r"},     {"MRV", "#MRV:12.345 V\r"}, {"MRT", "#MRT:25.25\r"},
    {"MRTS", "#MRTS:-0.25\r"}, {"MRP", "#MRP:48.04\r"},    {"MST", "#MST:0004\r"},
};

const char *const labels[] = {
    "current_display_label", "voltage_display_label", "temp_label_M", "temp_label_S",
    "dc_link_label",         "on_off_label",          "fault_label"};

QStringList shown(const PanelFixture &f)
{
    QStringList texts;
    for (const char *name : labels)
        texts << f.widget<QLabel>(name)->text();
    return texts;
}

quint32 chosenSeed()
{
    bool ok = false;
    const quint32 given = qEnvironmentVariable("VP_LINK_SEED").toUInt(&ok);
    return ok ? given : QRandomGenerator::system()->generate();
}

} // namespace

class TestLinkRandom : public QObject
{
    Q_OBJECT

private slots:
    void everyValueOnItsOwnLabel();
};

void TestLinkRandom::everyValueOnItsOwnLabel()
{
    const quint32 seed = chosenSeed();
    qInfo("seed %u (replay with VP_LINK_SEED=%u)", seed, seed);

    PanelFixture f({{"ans_wait", QString::number(answerWait)}, {"refresh", "10000"}});
    QStringList cells;
    for (int cell = 0; cell < 31; ++cell) {
        if (cell != 30)
            f.supply().setCell(cell, QStringLiteral("cell %1").arg(cell));
        cells << f.supply().cell(cell);
    }
    for (const auto &reply : replies)
        f.supply().setReply(reply.first, reply.second);
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    // One idle cycle on time, so that every label holds its reading.
    f.tick(9);
    const QStringList expected = shown(f);
    QCOMPARE(valueColumn(memTable(f)), cells);

    f.supply().setSeed(seed);
    f.supply().setFault(sim::Fault::RandomDelay, meanDelay);
    QRandomGenerator operatorHand(seed);
    const char *const buttons[] = {"on_button",        "off_button",         "read_mem_button",
                                   "write_mem_button", "setslewrate_button", "reset_button"};
    for (int i = 0; i < exchanges; ++i) {
        if (operatorHand.bounded(20) == 0)
            f.widget<QPushButton>(buttons[operatorHand.bounded(6)])->click();
        f.tick();
        QVERIFY2(f.widget<QPushButton>("connect_button")->text() == QLatin1String("Disconnect"),
                 qPrintable(QStringLiteral("link lost at exchange %1, seed %2").arg(i).arg(seed)));
        const QStringList now = shown(f);
        for (int n = 0; n < now.size(); ++n) {
            QVERIFY2(now.at(n) == expected.at(n),
                     qPrintable(QStringLiteral("exchange %1: %2 shows \"%3\", seed %4")
                                    .arg(i)
                                    .arg(QLatin1String(labels[n]), now.at(n))
                                    .arg(seed)));
        }
        const QStringList values = valueColumn(memTable(f));
        for (int cell = 0; cell < values.size(); ++cell) {
            QVERIFY2(values.at(cell) == noItem || values.at(cell) == cells.at(cell),
                     qPrintable(QStringLiteral("exchange %1: row %2 shows \"%3\", seed %4")
                                    .arg(i)
                                    .arg(cell)
                                    .arg(values.at(cell))
                                    .arg(seed)));
        }
    }
    // Whatever was written went back into its own cell.
    f.supply().setFault(sim::Fault::None);
    QTest::qWait(300);
    for (int cell = 0; cell < 31; ++cell) {
        if (cell != 30)
            QCOMPARE(f.supply().cell(cell), cells.at(cell));
    }
}

QTEST_MAIN(TestLinkRandom)
#include "tst_linkrandom.moc"
