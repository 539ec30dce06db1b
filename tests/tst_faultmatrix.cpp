// SPDX-License-Identifier: MIT
// How the panel behaves when the supply or its module misbehaves: a table of
// reply faults on one connected panel, then one scenario each for the late
// replies, the dropped connections and the refused or silent ports. Each is
// checked for bounded waits, the texts the operator sees, the items on the
// wire, a parameter table no fault may alter, and no success reported for a
// failure.

#include "expected.h"
#include "panelfixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace {

// The answer wait stored for every panel here, the panel's default; a row may apply another.
constexpr int answerWait = 50;
// The longest a collected reply may take: 20 waits of the answer wait.
constexpr qint64 collectBound = 20 * answerWait;
// Far beyond any bound of one scheduler tick; only a hang gets there.
constexpr qint64 tickLimit = 3 * collectBound;
// A connection may take the TCP connect wait, the test wait, the cell and
// slew-rate reads and the MAC discovery's three tools.
constexpr qint64 connectLimit = 3000 + 1000 + 400 + 100 + 9000 + 5000;

// Readings whose label texts are all distinct, so a reply taken by the
// wrong reader shows.
const QList<QPair<QByteArray, QByteArray>> healthyReplies = {
    {"MRI", "MRI:1.5\r"},     {"MRV", "MRV:12.345 V\r"}, {"MRT", "MRT:25.25\r"},
    {"MRTS", "MRTS:-0.25\r"}, {"MRP", "MRP:48.04\r"},    {"MST", "MST:0005\r"},
};

// The label texts of those readings, in the order of `readingLabels`.
const QStringList healthyShown = {QStringLiteral("1.500"), QStringLiteral("12.345"),
                                  QStringLiteral("25.3"),  QStringLiteral("-0.3"),
                                  QStringLiteral("48.0"),  QStringLiteral("ON"),
                                  QStringLiteral("V DC")};
// What the unconnected display leaves on them: the last readings, greyed, and
// the output state unknown.
QStringList downShown()
{
    QStringList shown = healthyShown;
    shown[5] = QStringLiteral("?");
    return shown;
}

const char *const readingLabels[] = {
    "current_display_label", "voltage_display_label", "temp_label_M", "temp_label_S",
    "dc_link_label",         "on_off_label",          "fault_label"};

const QStringList idleCycle = expected::idleCycle();

const QString noItem = QStringLiteral("<no item>");

QStringList shownReadings(const PanelFixture &f)
{
    QStringList texts;
    for (const char *name : readingLabels)
        texts << f.widget<QLabel>(name)->text();
    return texts;
}

QStringList tableValues(const PanelFixture &f)
{
    const auto *table = f.widget<QTableWidget>("tableWidget");
    QStringList values;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, 1);
        values << (item ? item->text() : noItem);
    }
    return values;
}

bool linkUp(const PanelFixture &f)
{
    return f.widget<QPushButton>("connect_button")->text() == QLatin1String("Disconnect");
}

QString statusMessage(const PanelFixture &f)
{
    return f.window()->statusBar()->currentMessage();
}

// Runs n scheduler ticks; false, naming the tick, when one outlasts the limit.
bool timedTicks(PanelFixture &f, int n, qint64 limit = tickLimit)
{
    for (int i = 0; i < n; ++i) {
        QElapsedTimer timer;
        timer.start();
        f.tick();
        if (timer.elapsed() >= limit) {
            qWarning("tick %d took %lld ms", i, timer.elapsed());
            return false;
        }
    }
    return true;
}

// Applies an answer wait as the operator would, keeping the test in charge of the ticks.
void applyAnswerWait(PanelFixture &f, int ms)
{
    f.widget<QLineEdit>("ans_wait_lineEdit")->setText(QString::number(ms));
    f.widget<QPushButton>("apply_timing_button")->click();
    f.pollTimer()->stop();
}

QMap<QString, QVariant> storedSettings()
{
    return {{QStringLiteral("ans_wait"), QString::number(answerWait)}};
}

// Connects, checking the connection's own bound and link type, and runs the
// ticks the connection queued, which fill the parameter table; false, with the
// reason, when any of it fails.
bool connectAndRead(PanelFixture &f, bool udp = false)
{
    QElapsedTimer connecting;
    connecting.start();
    if (!f.connectPanel()) {
        qWarning("the panel did not connect");
        return false;
    }
    if (connecting.elapsed() >= connectLimit) {
        qWarning("connecting took %lld ms", connecting.elapsed());
        return false;
    }
    if (f.watcher.count() != 0) {
        qWarning("a box opened while connecting: %s", qPrintable(f.watcher.text));
        return false;
    }
    const QString type = f.widget<QLabel>("conn_type_label")->text();
    if (type != QLatin1String(udp ? "UDP" : "TCP")) {
        qWarning("the link is shown as %s", qPrintable(type));
        return false;
    }
    f.tickThroughConnect();
    return true;
}

// A panel of its own, connected, with the healthy replies set and the
// connection's reads done; null when the connection failed.
std::unique_ptr<PanelFixture> ownPanel(sim::Transport transport = sim::Transport::Tcp)
{
    sim::SupplyOptions options;
    options.transport = transport;
    auto f = std::make_unique<PanelFixture>(storedSettings(), options);
    for (const auto &reply : healthyReplies)
        f->supply().setReply(reply.first, reply.second);
    if (!connectAndRead(*f, transport == sim::Transport::Udp))
        return {};
    return f;
}

} // namespace

Q_DECLARE_METATYPE(sim::Fault)

class TestFaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void replyFault_data();
    void replyFault();
    void linkClosedByFault_data();
    void linkClosedByFault();
    void lateReplies();
    void tcpRefusedUdpAnswers();
    void dropMidReply();
    void dropMidReadRun();
    void dropMidWriteRun();
    void commandPortFails_data();
    void commandPortFails();
    void setupPortFails_data();
    void setupPortFails();
    void controlPortRefused();

private:
    /// The suite's shared panel with the healthy replies set, after one
    /// healthy idle cycle that shows them; null when that failed.
    PanelFixture *readingPanel();
    /// Checks what every reply fault leaves: each reader asked once in the usual
    /// order, the link up, no box, and the parameter table as before.
    void checkAfterReplyFault(PanelFixture &f, int cycles = 1);

    std::unique_ptr<PanelFixture> shared;
    QStringList readingTable;
};

void TestFaultMatrix::cleanupTestCase()
{
    shared.reset();
}

PanelFixture *TestFaultMatrix::readingPanel()
{
    if (!shared) {
        shared = std::make_unique<PanelFixture>(storedSettings());
        for (const auto &reply : healthyReplies)
            shared->supply().setReply(reply.first, reply.second);
        if (!connectAndRead(*shared)) {
            shared.reset();
            return nullptr;
        }
        readingTable = tableValues(*shared);
        if (readingTable.contains(noItem)) {
            qWarning("the connection left cells unread");
            shared.reset();
            return nullptr;
        }
    }
    shared->supply().setFault(sim::Fault::None);
    if (!timedTicks(*shared, idleCycle.size()) || shownReadings(*shared) != healthyShown) {
        qWarning("a healthy idle cycle showed %s",
                 qPrintable(shownReadings(*shared).join(QLatin1Char('|'))));
        return nullptr;
    }
    shared->supply().clearReceived();
    shared->watcher.arm();
    return shared.get();
}

void TestFaultMatrix::checkAfterReplyFault(PanelFixture &f, int cycles)
{
    f.watcher.disarm();
    // A fault costs no retry and no skipped reading.
    QStringList sent;
    for (int i = 0; i < cycles; ++i)
        sent += idleCycle;
    QCOMPARE(f.commands(), sent);
    QVERIFY(linkUp(f));
    QCOMPARE(f.watcher.count(), 0);
    QCOMPARE(tableValues(f), readingTable);
}

void TestFaultMatrix::replyFault_data()
{
    QTest::addColumn<sim::Fault>("fault");
    QTest::addColumn<int>("parameter");
    QTest::addColumn<int>("wait"); // the answer wait the row runs with
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<int>("cycles"); // idle cycles the fault lasts

    QTest::newRow("slow replies within the wait")
        << sim::Fault::Delayed << 300 << answerWait << healthyShown << 1;
    // Portions a few milliseconds apart, against a wait far longer than that,
    // so a loaded machine that delays the second one cannot cut the reply.
    QTest::newRow("replies in two portions")
        << sim::Fault::Split << 10 << 10 * answerWait << healthyShown << 1;
    QStringList crLfShown = healthyShown;
    crLfShown[1] = QStringLiteral("12.345 "); // the voltage keeps what precedes its last three
    QTest::newRow("CR LF endings") << sim::Fault::CrLf << 0 << answerWait << crLfShown << 1;
    // A supply that says nothing readable leaves every label at its last
    // reading, and the output state unknown once its last word is older than
    // a verdict (two cycles of replies that all wait out their reading's waits).
    QStringList unknownShown = healthyShown;
    unknownShown[5] = QStringLiteral("?");
    QTest::newRow("garbage bytes") << sim::Fault::Garbage << 0 << answerWait << unknownShown << 2;
    QTest::newRow("NUL bytes") << sim::Fault::NulBytes << 0 << answerWait << healthyShown << 1;
}

void TestFaultMatrix::replyFault()
{
    QFETCH(sim::Fault, fault);
    QFETCH(int, parameter);
    QFETCH(int, wait);
    QFETCH(QStringList, shown);
    QFETCH(int, cycles);

    PanelFixture *f = readingPanel();
    QVERIFY(f);
    applyAnswerWait(*f, wait);
    f->supply().setFault(fault, parameter);
    const bool bounded = timedTicks(*f, cycles * int(idleCycle.size()), 3 * 20 * wait);
    applyAnswerWait(*f, answerWait);
    QVERIFY(bounded);
    QCOMPARE(shownReadings(*f), shown);
    checkAfterReplyFault(*f, cycles);
}

void TestFaultMatrix::linkClosedByFault_data()
{
    QTest::addColumn<sim::Fault>("fault");
    QTest::addColumn<int>("exchanges"); // the exchanges heard before the link closes
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("box");

    // A supply that stops answering, or answers with endless bytes, loses its
    // link after a few exchanges, and the readings stay as they were. Silence
    // is 3 s waited without a byte: the voltage (1 s), then the status
    // word's wait for the voltage's late line (1 s) and its own (1 s).
    // The silent link closes before the current is read again; the flooded
    // one shows the empty current reply it got.
    QTest::newRow("silent supply")
        << sim::Fault::Silent << 2 << downShown()
        << QStringLiteral("No reply from the supply for 3 s: the link is closed.");
    QTest::newRow("64 KiB without CR")
        << sim::Fault::Flood << 3 << downShown()
        << QStringLiteral("The supply sends data without pause: the link is closed.");
    // Replies that never end their lines: none is read, and the third late
    // line that never comes closes the link before the fourth command goes out.
    QTest::newRow("replies without CR")
        << sim::Fault::NoTerminator << 3 << downShown()
        << QStringLiteral("The supply's replies never end: the link is closed.");
}

void TestFaultMatrix::linkClosedByFault()
{
    QFETCH(sim::Fault, fault);
    QFETCH(int, exchanges);
    QFETCH(QStringList, shown);
    QFETCH(QString, box);

    const auto f = ownPanel();
    QVERIFY(f);
    QVERIFY(timedTicks(*f, idleCycle.size()));
    const QStringList table = tableValues(*f);
    f->supply().clearReceived();
    f->supply().setFault(fault);
    f->watcher.arm();
    QVERIFY(timedTicks(*f, idleCycle.size(), 3 * collectBound + 1000));
    f->watcher.disarm();
    QCOMPARE(f->commands(), idleCycle.mid(0, exchanges));
    QCOMPARE(shownReadings(*f), shown);
    QVERIFY(!linkUp(*f));
    QCOMPARE(f->watcher.count(), 1);
    QCOMPARE(f->watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(f->watcher.text, box);
    QCOMPARE(tableValues(*f), table);
}

void TestFaultMatrix::lateReplies()
{
    PanelFixture *f = readingPanel();
    QVERIFY(f);
    // Each current reading is answered after its reader has given up, and the
    // prompt reply to the next request follows it; that request's drain must
    // throw the late one away, or its label shows a spliced reply.
    for (const QString &request : idleCycle) {
        if (request == QLatin1String("MRI\r\n"))
            f->supply().setFault(sim::Fault::Delayed, int(collectBound) + 200);
        else
            f->supply().setFault(sim::Fault::None);
        QVERIFY(timedTicks(*f, 1));
        QTest::qWait(500);
    }
    // Every current reading came too late: the label keeps the last one.
    QCOMPARE(shownReadings(*f), healthyShown);
    checkAfterReplyFault(*f);
}

void TestFaultMatrix::tcpRefusedUdpAnswers()
{
    const auto f = ownPanel(sim::Transport::Udp);
    QVERIFY(f);
    f->supply().clearReceived();
    f->watcher.arm();
    QVERIFY(timedTicks(*f, idleCycle.size()));
    f->watcher.disarm();
    QCOMPARE(shownReadings(*f), healthyShown);
    QCOMPARE(f->commands(), idleCycle);
    QVERIFY(linkUp(*f));
    QCOMPARE(f->watcher.count(), 0);
    QVERIFY(!tableValues(*f).contains(noItem));
}

void TestFaultMatrix::dropMidReply()
{
    const auto f = ownPanel();
    QVERIFY(f);
    QVERIFY(timedTicks(*f, idleCycle.size()));
    const QStringList table = tableValues(*f);
    QVERIFY(!table.contains(noItem));
    // One healthy tick refills the queue, so the set-current code waits behind
    // the readings when the link drops.
    f->tick();
    f->supply().clearReceived();
    f->supply().setFault(sim::Fault::Drop);
    f->watcher.arm();
    f->widget<QPushButton>("setcurrent_button")->click();
    QVERIFY(timedTicks(*f, 1));
    QVERIFY(!linkUp(*f));
    QCOMPARE(f->commands(), QStringList{QStringLiteral("MST\r\n")});
    QVERIFY(timedTicks(*f, 5));
    QCOMPARE(f->commands().size(), 1);
    QCOMPARE(tableValues(*f), table);
    // The queue dies with the link: the code queued before the drop is never
    // sent on the next one.
    f->supply().setFault(sim::Fault::None);
    f->supply().clearReceived();
    QVERIFY(f->connectPanel());
    f->watcher.arm();
    QVERIFY(timedTicks(*f, 20));
    f->watcher.disarm();
    bool setSent = false;
    for (const QString &command : f->commands())
        setSent = setSent || command.startsWith(QLatin1String("MRM:")) ||
                  command.startsWith(QLatin1String("MWI:"));
    QVERIFY2(!setSent, qPrintable(f->commands().join(QLatin1Char(' '))));
    QCOMPARE(f->watcher.count(), 0);
}

void TestFaultMatrix::dropMidReadRun()
{
    PanelFixture f(storedSettings());
    QElapsedTimer connecting;
    connecting.start();
    QVERIFY(f.connectPanel());
    QVERIFY2(connecting.elapsed() < connectLimit,
             qPrintable(QString::number(connecting.elapsed())));
    // The firmware version, one current reading and cells 0 to 9.
    QVERIFY(timedTicks(f, 12));
    const QStringList before = tableValues(f);
    for (int row = 0; row < 10; ++row)
        QCOMPARE(before.at(row), f.supply().cell(row));
    f.supply().clearReceived();
    f.supply().setFault(sim::Fault::Drop);
    f.watcher.arm();
    QVERIFY(timedTicks(f, 1));
    QVERIFY(!linkUp(f));
    QCOMPARE(f.commands(), QStringList{QStringLiteral("MRG:10\r\n")});
    // Nothing more goes out while the link is down, and each tick returns.
    QVERIFY(timedTicks(f, 5));
    f.watcher.disarm();
    QCOMPARE(f.commands().size(), 1);
    QCOMPARE(f.watcher.count(), 0);
    // The cells read stay; the one cut off has no item, so no write blanks it.
    QStringList expectedTable = before;
    expectedTable[10] = noItem;
    QCOMPARE(tableValues(f), expectedTable);
    QCOMPARE(statusMessage(f), QStringLiteral("Reading address 10: no reply from device"));
}

void TestFaultMatrix::dropMidWriteRun()
{
    const auto f = ownPanel();
    QVERIFY(f);
    // A write run needs the output off.
    f->supply().setReply("MST", "MST:0004\r");
    QVERIFY(timedTicks(*f, idleCycle.size()));
    const QStringList offShown =
        healthyShown.mid(0, 5) + QStringList{QStringLiteral("OFF"), QStringLiteral("V DC")};
    QCOMPARE(shownReadings(*f), offShown);
    const QStringList table = tableValues(*f);
    QVERIFY(!table.contains(noItem));
    f->supply().clearReceived();
    f->watcher.arm();
    // Locked, the run skips cells 0 to 12 and writes 13 on its 14th tick.
    f->supply().setFault(sim::Fault::Drop);
    f->widget<QPushButton>("write_mem_button")->click();
    QVERIFY(timedTicks(*f, 14));
    QCOMPARE(f->commands(),
             QStringList{QStringLiteral("MWG:13:") + table.at(13) + QStringLiteral("\r\n")});
    // A write cut off before its CR is no success.
    QCOMPARE(statusMessage(*f), QStringLiteral("Address 13: no reply from device"));
    QVERIFY(timedTicks(*f, 5));
    f->watcher.disarm();
    QCOMPARE(f->commands().size(), 1);
    QVERIFY(!linkUp(*f));
    QCOMPARE(f->watcher.count(), 0);
    QCOMPARE(tableValues(*f), table);
}

void TestFaultMatrix::commandPortFails_data()
{
    QTest::addColumn<bool>("refused"); // else silent
    QTest::addColumn<QStringList>("heard");

    // A refused port takes nothing at all; a silent one has only heard the test.
    QTest::newRow("command port refused") << true << QStringList();
    QTest::newRow("command port silent") << false << QStringList{QStringLiteral("TEST\r\n")};
}

void TestFaultMatrix::commandPortFails()
{
    QFETCH(bool, refused);
    QFETCH(QStringList, heard);

    PanelFixture f(storedSettings());
    f.supply().setPortRefused(sim::Port::Command, refused);
    f.supply().setPortSilent(sim::Port::Command, !refused);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!f.connectPanel());
    QVERIFY2(timer.elapsed() < 3000 + 1000 + 4000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(f.watcher.count(), 1);
    QCOMPARE(f.watcher.title, QStringLiteral("Polvane"));
    QCOMPARE(f.watcher.text, QStringLiteral("Connection host refused"));
    QVERIFY(!linkUp(f));
    const QStringList unread = QVector<QString>(31, noItem).toList();
    QCOMPARE(tableValues(f), unread);
    QCOMPARE(f.commands(), heard);
}

void TestFaultMatrix::setupPortFails_data()
{
    QTest::addColumn<bool>("refused"); // else silent
    QTest::addColumn<QString>("box");

    QTest::newRow("port 9999 refused") << true << QStringLiteral("Connection to port 9999 refused");
    // A module that takes every line and answers none is not taken to have saved them.
    QTest::newRow("port 9999 silent")
        << false << QStringLiteral("No answer from the module on port 9999");
}

void TestFaultMatrix::setupPortFails()
{
    QFETCH(bool, refused);
    QFETCH(QString, box);

    const auto f = ownPanel();
    QVERIFY(f);
    QVERIFY(timedTicks(*f, idleCycle.size()));
    const QStringList table = tableValues(*f);
    f->supply().setPortRefused(sim::Port::Setup, refused);
    f->supply().setPortSilent(sim::Port::Setup, !refused);
    f->watcher.arm();
    f->widget<QRadioButton>("tcp_radioButton")->setChecked(true);
    QElapsedTimer timer;
    timer.start();
    f->widget<QPushButton>("apply_tcp_udp_button")->click();
    // The refusal comes within the 6 s connect wait; a silent module costs at
    // most 200 ms per line and 40 ms per closing tick.
    const int limit = refused ? 6000 + 6000 : 60000;
    QTRY_VERIFY_WITH_TIMEOUT(f->watcher.seen(), limit);
    QVERIFY(timer.elapsed() < limit);
    QTRY_COMPARE(f->widget<QProgressBar>("tcp_progressBar")->value(), 0);
    f->watcher.disarm();
    QByteArray script;
    if (!refused) {
        for (const QByteArray &item : expected::protocolScript(true))
            script += item;
    }
    QByteArray heard;
    for (const QByteArray &item : f->supply().received(sim::Port::Setup))
        heard += item;
    QCOMPARE(heard, script);
    QCOMPARE(shownReadings(*f), downShown());
    QVERIFY(!linkUp(*f));
    QCOMPARE(f->watcher.count(), 1);
    QCOMPARE(f->watcher.text, box);
    QCOMPARE(tableValues(*f), table);
}

void TestFaultMatrix::controlPortRefused()
{
    const auto f = ownPanel();
    QVERIFY(f);
    QVERIFY(timedTicks(*f, idleCycle.size()));
    const QStringList table = tableValues(*f);
    f->supply().setPortRefused(sim::Port::Control, true);
    f->watcher.answer = QMessageBox::Yes; // the output is on: the reboot asks first
    f->watcher.arm([](QWidget *dialog) {
        if (auto *countdown = qobject_cast<QProgressDialog *>(dialog))
            countdown->cancel();
    });
    QElapsedTimer timer;
    timer.start();
    f->widget<QPushButton>("reboot_button")->click();
    // Five refused attempts per call return at once on loopback; the protocol's
    // own bound is 5 x 15 s per call.
    QVERIFY(timer.elapsed() < 2 * 5 * 15000);
    f->watcher.disarm();
    QVERIFY(f->supply().received(sim::Port::Control).isEmpty());
    QCOMPARE(f->supply().rebootCount(), 0);
    QCOMPARE(f->watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(f->watcher.count(), 3); // the question, then a warning for each pin setting
    QCOMPARE(f->watcher.text, QStringLiteral("Connection to port 77f0h refused"));
    QCOMPARE(shownReadings(*f), downShown());
    QVERIFY(!linkUp(*f));
    QCOMPARE(tableValues(*f), table);
}

QTEST_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
