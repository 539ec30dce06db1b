// SPDX-License-Identifier: MIT
// Write runs: which cells reach the supply, in what order, and what the
// operator sees when the supply refuses, stays silent or the output is on.

#include "memoryhelpers.h"
#include "panelfixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace memorytest;

// Drives the panel's write button against a simulated supply and checks the commands that arrive,
// the message boxes and the status bar. A test builds a PanelFixture, connects, normally ticks
// through the connect phase so that the table fills, and clears the received commands just before
// the click, so that only the run is compared. The run then advances one table row per tick, rows
// 0 to 30, whether or not the row is sent, so the tick counts matter. A loaded file decides which
// rows hold a value, and unlocking widens the writable set beyond six cells.
class TestCells : public QObject
{
    Q_OBJECT

private slots:
    void lockedWriteSendsFreeCells();
    void unlockedWriteSkipsRowsWithoutItem();
    void refusedWriteShowsBox();
    // Qt Test pairs this with the slot of the same name without _data and runs that slot once per
    // row, so the two must be renamed together.
    void writeReplyInStatusBar_data();
    void writeReplyInStatusBar();
    void writeRefusedWhileOutputOn_data();
    void writeRefusedWhileOutputOn();
    void lineBreakValuesAreNotSent();
};

void TestCells::lockedWriteSendsFreeCells()
{
    PanelFixture f;
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    // Every row has an item here, so a row absent from the commands was held back by the lock and
    // not by an empty table.
    QVERIFY(!valueColumn(memTable(f)).contains(noItem));
    f.supply().clearReceived();

    f.widget<QPushButton>("write_mem_button")->click();
    // 31 ticks for rows 0 to 30, one for the closing code and one for the reading after it; with
    // 32 the last comparison would find no MRI.
    f.tick(33);

    QStringList expected;
    // While locked, only these six cells are written, in rising order. The values come from the
    // table, so the test doesn't depend on what the simulated supply stores.
    for (int cell : {13, 14, 15, 27, 29, 30})
        expected << QString("MWG:%1:%2\r\n").arg(cell).arg(memTable(f)->item(cell, 1)->text());
    QStringList sent = f.commands();
    QCOMPARE(sent.mid(0, 6), expected);
    // The closing code sends nothing; the tick after it reads the current again.
    QCOMPARE(sent.mid(6), QStringList({"MRI\r\n"}));
}

void TestCells::unlockedWriteSkipsRowsWithoutItem()
{
    QTemporaryDir dir;
    QByteArray content;
    QStringList expected;
    for (int row = 0; row < 31; ++row) {
        // Without lines for rows 3 and 16, 29 of the 31 rows are expected.
        if (row == 3 || row == 16)
            continue;
        const QString value = QString("v%1").arg(row);
        content += QString("%1:%2\n").arg(row).arg(value).toUtf8();
        expected << QString("MWG:%1:%2\r\n").arg(row).arg(value);
    }
    QVERIFY(writeFile(dir.filePath("gaps.QX3"), content));

    PanelFixture f;
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    QVERIFY(unlock(f));
    loadFile(f, dir.filePath("gaps.QX3"));
    // Taken before the run, because the supply's own value must survive it.
    const QString cell3 = f.supply().cell(3);
    f.supply().clearReceived();

    f.widget<QPushButton>("write_mem_button")->click();
    f.tick(32);

    QCOMPARE(withPrefix(f.commands(), "MWG"), expected);
    QCOMPARE(f.supply().cell(0), QString("v0"));
    QCOMPARE(f.supply().cell(3), cell3);
}

void TestCells::refusedWriteShowsBox()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("serial.QX3"), "22:1234\n"));
    PanelFixture f;
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    QVERIFY(unlock(f));
    loadFile(f, dir.filePath("serial.QX3"));
    f.supply().setReply("MWG", "NAK\r");
    f.supply().clearReceived();

    f.widget<QPushButton>("write_mem_button")->click();
    // The box comes up during a tick and not inside the click, so the watcher covers the ticks.
    f.watcher.arm();
    f.tick(32);
    f.watcher.disarm();

    // One command in 32 ticks: a refused cell is not tried again.
    QCOMPARE(withPrefix(f.commands(), "MWG"), QStringList({"MWG:22:1234\r\n"}));
    QCOMPARE(f.watcher.count(), 1);
    QCOMPARE(f.watcher.title, QString("Visual Polvane"));
    QCOMPARE(f.watcher.text, QString("Error writing in cell N22"));
    QCOMPARE(memTable(f)->item(22, 1)->text(), QString("1234"));
}

void TestCells::writeReplyInStatusBar_data()
{
    QTest::addColumn<QByteArray>("scripted");
    QTest::addColumn<QString>("status");
    QTest::newRow("accepted") << QByteArray("MWG:OK\r\n") << "Address 13:MWG:OK";
    QTest::newRow("silent") << QByteArray() << "Address 13: no reply from device";
    // A reply counts only when its CR has come, so this row ends like the silent one.
    QTest::newRow("no CR") << QByteArray("MWG:OK") << "Address 13: no reply from device";
}

void TestCells::writeReplyInStatusBar()
{
    QFETCH(QByteArray, scripted);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("kp.QX3"), "13:0.7\n"));
    PanelFixture f({{"ans_wait", "10"}});
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    loadFile(f, dir.filePath("kp.QX3"));
    f.supply().setReply("MWG", scripted);
    f.supply().clearReceived();

    f.widget<QPushButton>("write_mem_button")->click();
    // Row 13 is handled on the 14th tick; rows 0 to 12 send nothing. Stopping here reads the
    // status bar before a later tick can change it.
    f.tick(14);

    QCOMPARE(f.commands(), QStringList({"MWG:13:0.7\r\n"}));
    QTEST(statusText(f), "status");
}

void TestCells::writeRefusedWhileOutputOn_data()
{
    // The status word read on this link: -1 for none yet, -2 for replies that hold none.
    QTest::addColumn<int>("word");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("writes");
    QTest::newRow("no word yet") << -1
                                 << "The output state has not been read yet: try again in a moment."
                                 << 0;
    QTest::newRow("word unreadable")
        << -2 << "The supply's status word cannot be read, so the output state is unknown." << 0;
    QTest::newRow("word 0") << 0 << QString() << 6;
    QTest::newRow("word 1") << 1 << "Power Supply is ON, Switch OFF before write to Mem." << 0;
}

void TestCells::writeRefusedWhileOutputOn()
{
    QFETCH(int, word);
    QFETCH(QString, refusal);
    PanelFixture f;
    f.supply().setOutput(word == 1);
    if (word == -2)
        f.supply().setReply("MST", "MST:OK\r");
    QVERIFY(f.connectPanel());
    // Without ticks the connection has read cells but no status word yet; the label shows
    // "OFF" all the same. Replies without a word leave the output unknown.
    if (word != -1) {
        f.tickThroughConnect();
        f.tick(3);
    }
    QCOMPARE(f.widget<QLabel>("on_off_label")->text(), QString(word == 1    ? "ON"
                                                               : word == -2 ? "?"
                                                                            : "OFF"));
    f.supply().clearReceived();

    // Armed before the click, since this refusal comes inside the click, before a run starts.
    f.watcher.arm();
    f.widget<QPushButton>("write_mem_button")->click();
    f.watcher.disarm();
    if (word < 0)
        f.tickThroughConnect();
    // More than the 32 ticks of a full run, so a refused click that merely postponed its writes
    // would show up here.
    f.tick(40);

    QCOMPARE(f.watcher.seen(), !refusal.isEmpty());
    if (!refusal.isEmpty()) {
        QCOMPARE(f.watcher.title, QString("Polvane"));
        QCOMPARE(f.watcher.text, refusal);
    }
    QTEST(int(withPrefix(f.commands(), "MWG").size()), "writes");
}

void TestCells::lineBreakValuesAreNotSent()
{
    PanelFixture f;
    // A supply answering with a line feed inside the value; sent back as read,
    // it would arrive as a second command.
    f.supply().setCell(14, "1\nMON");
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    QCOMPARE(memTable(f)->item(14, 1)->text(), QString("1\nMON"));
    f.supply().clearReceived();

    f.widget<QPushButton>("write_mem_button")->click();
    f.watcher.arm();
    f.tick(32);
    f.watcher.disarm();

    QCOMPARE(f.watcher.count(), 1);
    QCOMPARE(f.watcher.title, QString("Visual Polvane"));
    QCOMPARE(f.watcher.text, QString("Invalid value in cell N14"));
    const QStringList sent = f.commands();
    // Five of the six unlocked cells: 14 is dropped, yet the run goes on to 15, 27, 29 and 30.
    QCOMPARE(withPrefix(sent, "MWG").size(), 5);
    QVERIFY(withPrefix(sent, "MWG:14").isEmpty());
    QVERIFY(!sent.contains("MON\r\n"));
    // MON switches the output on, so an output still off shows that the second half of the value
    // was not obeyed.
    QVERIFY(!f.supply().outputOn());
}

QTEST_MAIN(TestCells)
#include "tst_cells.moc"
