// SPDX-License-Identifier: MIT
// What the operator sees when a reply cannot be read, a timing value is far
// too large, the settings cannot be saved or a character arrives in halves.

#include "linkhelpers.h"
#include "memoryhelpers.h"
#include "panelfixture.h"

#include <QAction>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

using namespace linktest;
using namespace memorytest;

// Each test scripts the simulated supply's replies or its settings, then looks at what the window
// shows. Polling is mostly moved on by hand with tick(), so a test decides how far the cycle has
// gone before it looks. The common rule is that an unreadable reply changes nothing on the labels,
// while something the operator asked for and did not get is reported in a box.
class TestLinkDisplay : public QObject
{
    Q_OBJECT

private slots:
    void unknownStatusKeepsLabels();
    void readingWithoutNumberKeepsLabel();
    void writeNeedsStatusOfThisLink();
    void tooLargeTimingBecomesMaximum();
    void failedSaveSaysSo();
    void characterSplitAcrossReads();
};

void TestLinkDisplay::unknownStatusKeepsLabels()
{
    PanelFixture f;
    f.supply().setOutput(true);
    // Sets bit 2, the value 4, so that the fault label has something to lose.
    f.supply().setStatusFaults(1 << 2);
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    auto *output = f.widget<QLabel>("on_off_label");
    auto *fault = f.widget<QLabel>("fault_label");
    QCOMPARE(output->text(), QStringLiteral("ON"));
    const QString faultText = fault->text();
    // The colours are kept as well as the texts, since a label could keep its text and still lose
    // its colour.
    const QColor outputColour = output->palette().color(QPalette::Window);
    const QColor faultColour = fault->palette().color(QPalette::Window);
    // If the label already said "No", a reset to the no-fault display would go unnoticed below.
    QVERIFY(faultText != QLatin1String("No"));

    // The keyword is right but "zz" is no status word, so the line reaches the status display and
    // has to be rejected there.
    f.supply().setReply("MST", "MST:zz\r");
    f.tick(9);
    QCOMPARE(output->text(), QStringLiteral("ON"));
    QCOMPARE(fault->text(), faultText);
    QCOMPARE(output->palette().color(QPalette::Window), outputColour);
    QCOMPARE(fault->palette().color(QPalette::Window), faultColour);
}

void TestLinkDisplay::readingWithoutNumberKeepsLabel()
{
    std::unique_ptr<PanelFixture> slot;
    PanelFixture *f = PanelFixture::connectedOnce(slot);
    QVERIFY(f);
    // A readable value comes first. Without it, an unchanged label could also mean that this
    // reading never reaches the label at all.
    f->supply().setReply("MRT", "MRT:31.4\r");
    f->tick(9);
    const QString shown = f->widget<QLabel>("temp_label_M")->text();
    QCOMPARE(shown, QStringLiteral("31.4"));
    f->supply().setReply("MRT", "MRT:abc\r");
    f->tick(9);
    QCOMPARE(f->widget<QLabel>("temp_label_M")->text(), shown);
}

void TestLinkDisplay::writeNeedsStatusOfThisLink()
{
    PanelFixture f;
    QVERIFY(f.connectPanel());
    // These ticks cover the cell reads that follow a connection and stop before the first status
    // read.
    f.tick(33);
    // No status word read on this link yet: the output state is unknown.
    f.supply().clearReceived();
    f.watcher.arm();
    f.widget<QPushButton>("write_mem_button")->click();
    QTRY_VERIFY(f.watcher.seen());
    f.watcher.disarm();
    QCOMPARE(f.watcher.text,
             QStringLiteral("The output state has not been read yet: try again in a moment."));

    // The output on, then a status read without a word: still refused.
    f.supply().setOutput(true);
    f.tick(9);
    // An empty scripted reply means no answer. The label keeps its old ON, which shows that the
    // last text on a label is no proof of a fresh status.
    f.supply().setReply("MST", QByteArray());
    f.tick(9);
    QCOMPARE(f.widget<QLabel>("on_off_label")->text(), QStringLiteral("ON"));
    f.watcher.arm();
    f.widget<QPushButton>("write_mem_button")->click();
    QTRY_VERIFY(f.watcher.seen());
    f.watcher.disarm();
    // Enough ticks for a whole write run, so the empty list below means that nothing was queued,
    // not that it was still waiting.
    f.tick(33);
    QCOMPARE(withPrefix(f.commands(), "MWG"), QStringList());

    // Output off, read as such: the write goes out.
    f.supply().clearReplies();
    f.supply().setOutput(false);
    f.tick(9);
    f.widget<QPushButton>("write_mem_button")->click();
    f.tick(33 + 9);
    // Nothing was cleared since the first refusal and the list was empty after the second, so all
    // six commands belong to this write.
    QCOMPARE(withPrefix(f.commands(), "MWG").size(), 6);
}

void TestLinkDisplay::tooLargeTimingBecomesMaximum()
{
    // 99999999999 does not fit a 32-bit int, for which QString::toInt() reports failure and
    // returns 0. The stored text must still end at the upper limit, not at zero or a default.
    PanelFixture f({{"refresh", "99999999999"}, {"ans_wait", "99999999999"}});
    QVERIFY(f.connectPanel(false));
    QCOMPARE(f.widget<QLineEdit>("refresh_lineEdit")->text(), QStringLiteral("10000"));
    QCOMPARE(f.widget<QLineEdit>("ans_wait_lineEdit")->text(), QStringLiteral("1000"));
    // Half of the 10000 shown, so the limit also reaches the running timer and not just the field.
    QCOMPARE(f.pollTimer()->interval(), 5000);
}

void TestLinkDisplay::failedSaveSaysSo()
{
    PanelFixture f(QMap<QString, QVariant>(), sim::SupplyOptions(), false);
    // A folder where the store's file should be: it cannot be written.
    const QString store =
        f.settingsDir() + QStringLiteral("/Korvint Instruments srl/Visual Polvane.conf");
    // The file has to go first, because a folder cannot be created under a name that is taken. The
    // check also proves that the path is the one the settings really use.
    QVERIFY(QFile::remove(store));
    QVERIFY(QDir().mkpath(store));

    f.watcher.arm();
    f.window()->findChild<QAction *>(QStringLiteral("actionSave"))->trigger();
    QTRY_VERIFY(f.watcher.seen());
    QCOMPARE(f.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(f.watcher.text, QStringLiteral("Cannot save the settings to ") + store);

    // Both boxes carry the same text, so the watcher is armed anew to wait for the one from
    // quitting.
    f.watcher.arm();
    f.window()->findChild<QAction *>(QStringLiteral("actionQuit"))->trigger();
    QTRY_VERIFY(f.watcher.seen());
    f.watcher.disarm();
    QCOMPARE(f.watcher.text, QStringLiteral("Cannot save the settings to ") + store);
    // The failed save is reported but does not keep the window open.
    QVERIFY(!f.window()->isVisible());
}

void TestLinkDisplay::characterSplitAcrossReads()
{
    PanelFixture f;
    // In UTF-8 the two Cyrillic letters and the degree sign take two bytes each, so these 8
    // characters are 11 bytes and a read can end inside one.
    const QString identification = QStringLiteral("ПС-20 °C");
    f.supply().setCell(27, identification);
    // Set before connecting, because the identification is first read while the link is set up.
    // The same cell is read again for the table, so both paths are checked.
    f.supply().setFault(sim::Fault::SplitInCharacter, 20);
    QVERIFY(f.connectPanel());
    QCOMPARE(connInfo(f), QStringLiteral("TCP: ") + identification);
    f.tick(33);
    QCOMPARE(memTable(f)->item(27, 1)->text(), identification);
}

QTEST_MAIN(TestLinkDisplay)
#include "tst_linkdisplay.moc"
