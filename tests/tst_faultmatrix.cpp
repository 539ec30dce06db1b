// How the panel behaves when the supply or its module misbehaves: one row per
// fault mode, each checked for bounded waits, the texts the operator sees, the
// items on the wire, a parameter table no fault may alter, and no success
// reported for a failure.

#include "panelfixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>

namespace {

enum Mode {
    LateReplies,
    SlowRepliesInBound,
    SplitReplies,
    CrLfEndings,
    GarbageBytes,
    NulBytes,
    NoTerminator,
    DropMidReply,
    SilentSupply,
    FloodWithoutCr,
    DropMidReadRun,
    DropMidWriteRun,
    TcpRefused,
    CommandPortRefused,
    CommandPortSilent,
    SetupPortRefused,
    SetupPortSilent,
    ControlPortRefused,
};

// The answer wait the rows run with, the stored default.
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
// What a supply that says nothing readable leaves on them: the current label
// shows what came, the others keep their last readings.
QStringList nothingShown()
{
    QStringList shown = healthyShown;
    shown[0] = QString("");
    return shown;
}

const char *const readingLabels[] = {
    "current_display_label", "voltage_display_label", "temp_label_M", "temp_label_S",
    "dc_link_label",         "on_off_label",          "fault_label"};

// One idle cycle from an empty queue: the voltage with the refill, then the
// status word, DC link and the two temperatures, each followed by the current.
const QStringList idleCycle = {
    QStringLiteral("MRV\r\n"), QStringLiteral("MST\r\n"),  QStringLiteral("MRI\r\n"),
    QStringLiteral("MRP\r\n"), QStringLiteral("MRI\r\n"),  QStringLiteral("MRT\r\n"),
    QStringLiteral("MRI\r\n"), QStringLiteral("MRTS\r\n"), QStringLiteral("MRI\r\n")};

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

// Runs n scheduler ticks, failing when one of them outlasts the limit.
void timedTicks(PanelFixture &f, int n, qint64 limit = tickLimit)
{
    for (int i = 0; i < n; ++i) {
        QElapsedTimer timer;
        timer.start();
        f.tick();
        QVERIFY2(timer.elapsed() < limit,
                 qPrintable(QStringLiteral("tick %1 took %2 ms").arg(i).arg(timer.elapsed())));
    }
}

QMap<QString, QVariant> storedSettings()
{
    return {{QStringLiteral("ans_wait"), QString::number(answerWait)}};
}

// Connects, checking the connection's own bound and link type, and runs the
// ticks the connection queued, which fill the parameter table.
void connectAndRead(PanelFixture &f, int mode)
{
    QElapsedTimer connecting;
    connecting.start();
    QVERIFY(f.connectPanel());
    QVERIFY2(connecting.elapsed() < connectLimit,
             qPrintable(QString::number(connecting.elapsed())));
    QCOMPARE(f.watcher.count(), 0);
    QCOMPARE(f.widget<QLabel>("conn_type_label")->text(),
             QString::fromLatin1(mode == TcpRefused ? "UDP" : "TCP"));
    f.tickThroughConnect();
}

// The lines of a protocol switch to TCP, as the module receives them.
QByteArray tcpSwitchScript()
{
    QByteArray script = "\r\n\r\n1\r\n";
    script += QByteArray("\r\n").repeated(4) + "c0\r\n";
    script += QByteArray("\r\n").repeated(16) + "9\r\n";
    return script;
}

} // namespace

class TestFaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void faultMode_data();
    void faultMode();

private:
    std::unique_ptr<PanelFixture> readingPanel;
    QStringList readingTable;
};

void TestFaultMatrix::cleanupTestCase()
{
    readingPanel.reset();
}

void TestFaultMatrix::faultMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("shown"); // empty: the row does not look at the readings
    QTest::addColumn<bool>("upAfter");
    QTest::addColumn<QString>("box"); // the last message box's text, empty for none
    QTest::addColumn<int>("boxes");

    QStringList lateShown = healthyShown;
    lateShown[0] = QString(""); // every current reading came too late
    QTest::newRow("late replies") << int(LateReplies) << lateShown << true << QString() << 0;
    QTest::newRow("slow replies within the wait")
        << int(SlowRepliesInBound) << healthyShown << true << QString() << 0;
    QTest::newRow("replies in two portions")
        << int(SplitReplies) << healthyShown << true << QString() << 0;
    QStringList crLfShown = healthyShown;
    crLfShown[1] = QStringLiteral("12.345 "); // the voltage keeps what precedes its last three
    QTest::newRow("CR LF endings") << int(CrLfEndings) << crLfShown << true << QString() << 0;
    QTest::newRow("garbage bytes") << int(GarbageBytes) << nothingShown() << true << QString() << 0;
    QTest::newRow("NUL bytes") << int(NulBytes) << nothingShown() << true << QString() << 0;
    QStringList bareShown = healthyShown;
    bareShown[1] = QStringLiteral("12.34");
    QTest::newRow("replies without CR") << int(NoTerminator) << bareShown << true << QString() << 0;
    QTest::newRow("dropped mid-reply")
        << int(DropMidReply) << QStringList() << false << QString() << 0;
    // A supply that stops answering, or answers with endless bytes, loses its
    // link after a few exchanges, and the readings stay as they were.
    QTest::newRow("silent supply")
        << int(SilentSupply) << nothingShown() << false
        << QStringLiteral("No reply from the supply for 3 s: the link is closed.") << 1;
    QTest::newRow("64 KiB without CR")
        << int(FloodWithoutCr) << nothingShown() << false
        << QStringLiteral("The supply sends data without pause: the link is closed.") << 1;
    QTest::newRow("dropped mid-read-run")
        << int(DropMidReadRun) << QStringList() << false << QString() << 0;
    QTest::newRow("dropped mid-write-run")
        << int(DropMidWriteRun) << QStringList() << false << QString() << 0;
    QTest::newRow("TCP refused, UDP answers")
        << int(TcpRefused) << healthyShown << true << QString() << 0;
    QTest::newRow("command port refused") << int(CommandPortRefused) << QStringList() << false
                                          << QStringLiteral("Connection host refused") << 1;
    QTest::newRow("command port silent") << int(CommandPortSilent) << QStringList() << false
                                         << QStringLiteral("Connection host refused") << 1;
    QTest::newRow("port 9999 refused") << int(SetupPortRefused) << healthyShown << false
                                       << QStringLiteral("Connection to port 9999 refused") << 1;
    // A module that takes every line and answers none still completes, as the
    // procedure never reads its answers.
    QTest::newRow("port 9999 silent") << int(SetupPortSilent) << healthyShown << false
                                      << QStringLiteral("Protocol set successfully") << 1;
    QTest::newRow("port 30704 refused") << int(ControlPortRefused) << healthyShown << false
                                        << QStringLiteral("Connection to port 77f0h refused") << 2;
}

void TestFaultMatrix::faultMode()
{
    QFETCH(int, mode);
    QFETCH(QStringList, shown);
    QFETCH(bool, upAfter);
    QFETCH(QString, box);
    QFETCH(int, boxes);

    // The reply faults share one connected panel, whose parameter table must
    // come through all of them unaltered.
    std::unique_ptr<PanelFixture> own;
    if (mode < DropMidReply && !readingPanel) {
        readingPanel = std::make_unique<PanelFixture>(storedSettings());
        connectAndRead(*readingPanel, mode);
        readingTable = tableValues(*readingPanel);
        QVERIFY(!readingTable.contains(noItem));
    } else if (mode >= DropMidReply) {
        sim::SupplyOptions options;
        if (mode == TcpRefused)
            options.transport = sim::Transport::Udp;
        own = std::make_unique<PanelFixture>(storedSettings(), options);
    }
    PanelFixture &f = own ? *own : *readingPanel;
    for (const auto &reply : healthyReplies)
        f.supply().setReply(reply.first, reply.second);
    // A write run needs the output off.
    if (mode == DropMidWriteRun)
        f.supply().setReply("MST", "MST:0004\r");

    // Faults that meet the panel while it connects.
    if (mode == CommandPortRefused || mode == CommandPortSilent) {
        if (mode == CommandPortRefused)
            f.supply().setPortRefused(sim::Port::Command, true);
        else
            f.supply().setPortSilent(sim::Port::Command, true);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!f.connectPanel());
        QVERIFY2(timer.elapsed() < 3000 + 1000 + 4000,
                 qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(f.watcher.count(), boxes);
        QCOMPARE(f.watcher.title, QStringLiteral("Polvane"));
        QCOMPARE(f.watcher.text, box);
        QVERIFY(!linkUp(f));
        for (const QString &value : tableValues(f))
            QCOMPARE(value, noItem);
        // A refused port takes nothing at all; a silent one has only heard the test.
        QCOMPARE(f.commands(), mode == CommandPortRefused
                                   ? QStringList()
                                   : QStringList{QStringLiteral("TEST\r\n")});
        return;
    }

    if (mode == DropMidReadRun) {
        QElapsedTimer connecting;
        connecting.start();
        QVERIFY(f.connectPanel());
        QVERIFY2(connecting.elapsed() < connectLimit,
                 qPrintable(QString::number(connecting.elapsed())));
        // The firmware version, one current reading and cells 0 to 9.
        timedTicks(f, 12);
        const QStringList before = tableValues(f);
        for (int row = 0; row < 10; ++row)
            QCOMPARE(before.at(row), f.supply().cell(row));
        f.supply().clearReceived();
        f.supply().setFault(sim::Fault::Drop);
        f.watcher.arm();
        timedTicks(f, 1);
        QVERIFY(!linkUp(f));
        QCOMPARE(f.commands(), QStringList{QStringLiteral("MRG:10\r\n")});
        // Nothing more goes out while the link is down, and each tick returns.
        timedTicks(f, 5);
        f.watcher.disarm();
        QCOMPARE(f.commands().size(), 1);
        QCOMPARE(f.watcher.count(), 0);
        // The cells read stay; the one cut off has no item, so no write blanks it.
        QStringList expected = before;
        expected[10] = noItem;
        QCOMPARE(tableValues(f), expected);
        QCOMPARE(statusMessage(f), QStringLiteral("Reading address 10: no reply from device"));
        return;
    }

    if (own)
        connectAndRead(f, mode);
    if (QTest::currentTestFailed())
        return;
    f.supply().setFault(sim::Fault::None);
    timedTicks(f, idleCycle.size());
    QCOMPARE(shownReadings(f), healthyShown.mid(0, 5) +
                                   (mode == DropMidWriteRun
                                        ? QStringList{QStringLiteral("OFF"), QStringLiteral("V DC")}
                                        : healthyShown.mid(5)));
    const QStringList table = tableValues(f);
    if (!own)
        QCOMPARE(table, readingTable);
    QVERIFY(!table.contains(noItem));
    f.supply().clearReceived();
    f.watcher.arm();

    switch (mode) {
    case SilentSupply:
        f.supply().setFault(sim::Fault::Silent);
        timedTicks(f, idleCycle.size());
        break;
    case LateReplies:
        // Each current reading is answered after its reader has given up, and
        // the prompt reply to the next request follows it; that request's drain
        // must throw the late one away, or its label shows a spliced reply.
        for (const QString &request : idleCycle) {
            if (request == QLatin1String("MRI\r\n"))
                f.supply().setFault(sim::Fault::Delayed, int(collectBound) + 200);
            else
                f.supply().setFault(sim::Fault::None);
            timedTicks(f, 1);
            QTest::qWait(500);
        }
        break;
    case SlowRepliesInBound:
        f.supply().setFault(sim::Fault::Delayed, 300);
        timedTicks(f, idleCycle.size());
        break;
    case SplitReplies:
        f.supply().setFault(sim::Fault::Split, answerWait / 3);
        timedTicks(f, idleCycle.size());
        break;
    case CrLfEndings:
        f.supply().setFault(sim::Fault::CrLf);
        timedTicks(f, idleCycle.size());
        break;
    case GarbageBytes:
        f.supply().setFault(sim::Fault::Garbage);
        timedTicks(f, idleCycle.size());
        break;
    case NulBytes:
        f.supply().setFault(sim::Fault::NulBytes);
        timedTicks(f, idleCycle.size());
        break;
    case FloodWithoutCr:
        f.supply().setFault(sim::Fault::Flood);
        timedTicks(f, idleCycle.size());
        break;
    case NoTerminator:
        f.supply().setFault(sim::Fault::NoTerminator);
        timedTicks(f, idleCycle.size());
        break;
    case TcpRefused:
        timedTicks(f, idleCycle.size());
        break;
    case DropMidReply: {
        // One healthy tick refills the queue, so the set-current code waits
        // behind the readings when the link drops.
        f.tick();
        f.supply().clearReceived();
        f.supply().setFault(sim::Fault::Drop);
        f.widget<QPushButton>("setcurrent_button")->click();
        timedTicks(f, 1);
        QVERIFY(!linkUp(f));
        QCOMPARE(f.commands(), QStringList{QStringLiteral("MST\r\n")});
        timedTicks(f, 5);
        QCOMPARE(f.commands().size(), 1);
        QCOMPARE(tableValues(f), table);
        // The queue dies with the link: the code queued before the drop is
        // never sent on the next one.
        f.supply().setFault(sim::Fault::None);
        f.supply().clearReceived();
        QVERIFY(f.connectPanel());
        f.watcher.arm();
        timedTicks(f, 20);
        bool setSent = false;
        for (const QString &command : f.commands())
            setSent = setSent || command.startsWith(QLatin1String("MRM:")) ||
                      command.startsWith(QLatin1String("MWI:"));
        QVERIFY2(!setSent, qPrintable(f.commands().join(QLatin1Char(' '))));
        f.widget<QPushButton>("connect_button")->click();
        break;
    }
    case DropMidWriteRun:
        // Locked, the run skips cells 0 to 12 and writes 13 on its 14th tick.
        f.supply().setFault(sim::Fault::Drop);
        f.widget<QPushButton>("write_mem_button")->click();
        timedTicks(f, 14);
        QCOMPARE(f.commands(),
                 QStringList{QStringLiteral("MWG:13:") + table.at(13) + QStringLiteral("\r\n")});
        // A write cut off before its CR is no success.
        QCOMPARE(statusMessage(f), QStringLiteral("Address 13: no reply from device"));
        timedTicks(f, 5);
        QCOMPARE(f.commands().size(), 1);
        break;
    case SetupPortRefused:
    case SetupPortSilent: {
        f.supply().setPortRefused(sim::Port::Setup, mode == SetupPortRefused);
        f.supply().setPortSilent(sim::Port::Setup, mode == SetupPortSilent);
        f.widget<QRadioButton>("tcp_radioButton")->setChecked(true);
        QElapsedTimer timer;
        timer.start();
        f.widget<QPushButton>("apply_tcp_udp_button")->click();
        // The refusal comes within the 6 s connect wait; a silent module costs
        // at most 200 ms per line and 40 ms per closing tick.
        const int limit = mode == SetupPortRefused ? 6000 + 6000 : 60000;
        QTRY_VERIFY_WITH_TIMEOUT(f.watcher.seen(), limit);
        QVERIFY(timer.elapsed() < limit);
        QTRY_COMPARE(f.widget<QProgressBar>("tcp_progressBar")->value(), 0);
        QByteArray heard;
        for (const QByteArray &item : f.supply().received(sim::Port::Setup))
            heard += item;
        QCOMPARE(heard, mode == SetupPortRefused ? QByteArray() : tcpSwitchScript());
        break;
    }
    case ControlPortRefused: {
        f.supply().setPortRefused(sim::Port::Control, true);
        f.watcher.arm([](QWidget *dialog) {
            if (auto *countdown = qobject_cast<QProgressDialog *>(dialog))
                countdown->cancel();
        });
        QElapsedTimer timer;
        timer.start();
        f.widget<QPushButton>("reboot_button")->click();
        // Five refused attempts per call return at once on loopback; the
        // protocol's own bound is 5 x 15 s per call.
        QVERIFY(timer.elapsed() < 2 * 5 * 15000);
        QVERIFY(f.supply().received(sim::Port::Control).isEmpty());
        QCOMPARE(f.supply().rebootCount(), 0);
        QCOMPARE(f.watcher.title, QStringLiteral("Visual Polvane"));
        break;
    }
    default:
        QFAIL("row without a mode");
    }
    f.watcher.disarm();

    if (!shown.isEmpty())
        QCOMPARE(shownReadings(f), shown);
    if (mode < DropMidReply || mode == TcpRefused) {
        // Every reader asked once, in the usual order: a fault costs no retry
        // and no skipped reading.
        QCOMPARE(f.commands(), idleCycle);
    } else if (mode == SilentSupply || mode == FloodWithoutCr) {
        // Four silent exchanges over 3 s, or three flooded ones, and no more.
        QCOMPARE(f.commands(), idleCycle.mid(0, mode == SilentSupply ? 4 : 3));
        QCOMPARE(f.watcher.title, QStringLiteral("Visual Polvane"));
    }
    QCOMPARE(linkUp(f), upAfter);
    QCOMPARE(f.watcher.count(), boxes);
    if (!box.isEmpty())
        QCOMPARE(f.watcher.text, box);
    if (mode != DropMidReply)
        QCOMPARE(tableValues(f), table);
}

QTEST_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
