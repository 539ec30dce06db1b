// SPDX-License-Identifier: MIT
// The request and reply exchange on a bare socket to the simulated supply:
// how a reply is collected under the supply's fault modes, the drain that
// throws late replies away, and the reply-field helpers.

#include "panelfixture.h"

#include "link/exchange.h"
#include "protocol/replyfields.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

// Checks how request and reply exchanges behave on a blocking socket when the peer answers whole,
// in pieces, late or not at all. A socket test builds a Link, tells the supply what to reply and
// which fault to apply, runs one or two exchanges, then compares the returned bytes and, in most
// tests, the list of commands the supply received. That list shows a command went out once and was
// not repeated. The faults are set only after the connection is up, so they affect the exchange
// alone. The two enums are declared as metatypes because the data tables carry them through
// QVariant.
Q_DECLARE_METATYPE(sim::Fault)
Q_DECLARE_METATYPE(sim::Transport)

namespace {

// A simulated supply at an address of its own and one socket connected to it.
struct Link {
    // Starts the supply before connecting, since the socket needs a listener to reach. A failed
    // start ends the program, as QVERIFY can only return from the test function itself. A failed
    // connection is not reported here, so a test checks up() before it goes on.
    explicit Link(sim::Transport transport)
    {
        sim::SupplyOptions options;
        options.address = PanelFixture::uniqueAddress();
        options.transport = transport;
        supply = std::make_unique<sim::SimulatedSupply>(options);
        if (!supply->start())
            qFatal("simulated supply did not start: %s", qPrintable(supply->errorString()));
        // Both socket kinds are held as QAbstractSocket, so the same exchange code runs over
        // either.
        if (transport == sim::Transport::Tcp)
            socket = std::make_unique<QTcpSocket>();
        else
            socket = std::make_unique<QUdpSocket>();
        socket->connectToHost(QHostAddress(options.address), options.commandPort);
        socket->waitForConnected(3000);
    }
    ~Link()
    {
        // The socket is dropped at once, without waiting for unsent data, and only then does the
        // supply stop.
        socket->abort();
        supply->stop();
    }
    // For UDP this only says that a peer address is set, as there is no handshake; it does not
    // show that the supply answers.
    bool up() const { return socket->state() == QAbstractSocket::ConnectedState; }

    std::unique_ptr<sim::SimulatedSupply> supply;
    std::unique_ptr<QAbstractSocket> socket;
};

} // namespace

// Qt Test runs each slot once per row of the _data slot that shares its name. A Link is local to
// the test function, so each row gets a fresh supply and no late bytes or faults carry over.
class TestExchange : public QObject
{
    Q_OBJECT

private slots:
    void field_data();
    void field();
    void latin1UpToNul_data();
    void latin1UpToNul();

    void collectedReply_data();
    void collectedReply();
    void silenceTakesAllTwentyWaits();
    void lateReplyIsDrained_data();
    void lateReplyIsDrained();
    void lateLineWaitHandlesEvents();
    void singleWaitReply_data();
    void singleWaitReply();
    void probe_data();
    void probe();
    void retryCollect();
    void waitUntilElapsed();
};

void TestExchange::field_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("value");
    // Fields are counted from 0 between colons, and line ends are not trimmed.
    // "#MVER:0:PS-30:2.07\r" gives "#MVER", "0", "PS-30" and "2.07\r" for 0 to 3. A missing field
    // and an empty one compare alike, so a caller cannot tell them apart by this value.
    QTest::newRow("field 0") << "#MRI:1.5\r" << 0 << "#MRI";
    QTest::newRow("last field keeps its line end") << "#MRI:1.5\r\n" << 1 << "1.5\r\n";
    QTest::newRow("middle field") << "#MVER:0:PS-30:2.07\r" << 2 << "PS-30";
    QTest::newRow("missing field") << "#MVER:0:PS-30\r" << 3 << "";
    QTest::newRow("no colon") << "1.5\r" << 1 << "";
    QTest::newRow("empty field") << "a::b" << 1 << "";
    QTest::newRow("empty reply") << "" << 0 << "";
}

void TestExchange::field()
{
    QFETCH(QString, reply);
    QFETCH(int, n);
    QFETCH(QString, value);
    QCOMPARE(protocol::field(reply, n), value);
}

void TestExchange::latin1UpToNul_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QByteArray("MST:1\r") << "MST:1\r";
    // The length is explicit because the constructor would otherwise stop at the NUL: 4 bytes, the
    // NUL and 2 more make 7. The literal is split so that the digit 1 is not read as part of the
    // octal escape.
    QTest::newRow("cut at NUL") << QByteArray("MST:\0"
                                              "1\r",
                                              7)
                                << "MST:";
    QTest::newRow("leading NUL") << QByteArray("\0MST", 4) << "";
    // Bytes above 0x7f map to the code points of the same number; read as UTF-8, these two would
    // be invalid.
    QTest::newRow("one character per byte")
        << QByteArray("\xb0\xe9") << QStringLiteral("\u00b0\u00e9");
    QTest::newRow("empty") << QByteArray() << "";
}

void TestExchange::latin1UpToNul()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(protocol::latin1UpToNul(bytes), text);
}

void TestExchange::collectedReply_data()
{
    QTest::addColumn<sim::Transport>("transport");
    QTest::addColumn<sim::Fault>("fault");
    QTest::addColumn<int>("faultParameter");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("collected");

    const auto tcp = sim::Transport::Tcp;
    const auto udp = sim::Transport::Udp;
    const QByteArray line("#MRI:1.2345\r");
    QTest::newRow("whole") << tcp << sim::Fault::None << 0 << 100 << line << line;
    QTest::newRow("whole/udp") << udp << sim::Fault::None << 0 << 100 << line << line;
    // The halves come 30 ms apart, well inside one wait of 300 ms.
    QTest::newRow("two portions") << tcp << sim::Fault::Split << 30 << 300 << line << line;
    QTest::newRow("two portions/udp") << udp << sim::Fault::Split << 30 << 300 << line << line;
    // The second half comes after a whole silent wait: the reading waits on for its CR.
    QTest::newRow("second portion after a silent wait")
        << tcp << sim::Fault::Split << 600 << 100 << line << line;
    // What arrived is returned even though its line never ended, so a caller must be ready for a
    // reply without CR.
    QTest::newRow("no CR, then silence")
        << tcp << sim::Fault::NoTerminator << 0 << 100 << line << QByteArray("#MRI:1.2345");
    QTest::newRow("CR LF stays") << tcp << sim::Fault::CrLf << 0 << 100 << line
                                 << QByteArray("#MRI:1.2345\r\n");
    // A CR ends the waiting but does not cut the data: whatever came along with it is returned
    // too.
    QTest::newRow("bytes after the CR stay")
        << tcp << sim::Fault::None << 0 << 100 << QByteArray("#MRI:1.2345\rtail")
        << QByteArray("#MRI:1.2345\rtail");
    // 5 bytes, the NUL and 7 more make 13. Collecting leaves the bytes raw.
    QTest::newRow("NUL byte kept") << tcp << sim::Fault::NulBytes << 0 << 100 << line
                                   << QByteArray("#MRI:\0"
                                                 "1.2345\r",
                                                 13);
    QTest::newRow("silent") << tcp << sim::Fault::Silent << 0 << 10 << line << QByteArray();
}

void TestExchange::collectedReply()
{
    QFETCH(sim::Transport, transport);
    QFETCH(sim::Fault, fault);
    QFETCH(int, faultParameter);
    QFETCH(int, waitMs);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, collected);

    Link link(transport);
    QVERIFY(link.up());
    link.supply->setReply("MRI", reply);
    link.supply->setFault(fault, faultParameter);

    QCOMPARE(panel::collectedReply(link.socket.get(), "MRI\r\n", waitMs), collected);
    // Holds for the silent row as well: no answer does not make the exchange send its command
    // again.
    QCOMPARE(link.supply->received(sim::Port::Command), QList<QByteArray>{"MRI\r\n"});
}

void TestExchange::silenceTakesAllTwentyWaits()
{
    Link link(sim::Transport::Tcp);
    QVERIFY(link.up());
    link.supply->setFault(sim::Fault::Silent);

    QElapsedTimer timer;
    timer.start();
    // The nominal time is 400 ms and the bound below is 300 ms, so giving up after the first
    // silent wait would fail.
    QCOMPARE(panel::collectedReply(link.socket.get(), "MST\r\n", 20), QByteArray());
    // Twenty waits of 20 ms; a lower bound only, with room for coarse clocks.
    QVERIFY2(timer.elapsed() >= 20 * 15, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(link.supply->received(sim::Port::Command), QList<QByteArray>{"MST\r\n"});
}

void TestExchange::lateReplyIsDrained_data()
{
    QTest::addColumn<sim::Transport>("transport");
    QTest::newRow("tcp") << sim::Transport::Tcp;
    QTest::newRow("udp") << sim::Transport::Udp;
}

void TestExchange::lateReplyIsDrained()
{
    QFETCH(sim::Transport, transport);
    Link link(transport);
    QVERIFY(link.up());
    link.supply->setReply("MRI", "#MRI:9.9\r");
    link.supply->setReply("MRT", "#MRT:25.5\r");

    // Twenty waits of 10 ms run out long before the reply comes.
    link.supply->setFault(sim::Fault::Delayed, 500);
    // The waits end at about 200 ms and the reply is due at 500 ms, so it is still on its way when
    // this call returns.
    QCOMPARE(panel::collectedReply(link.socket.get(), "MRI\r\n", 10), QByteArray());
    // The late reply reaches the host while no event is handled, as during a tick.
    QThread::msleep(900);
    // Lifted only after the sleep, so the first reply is late but the next command is answered
    // without delay.
    link.supply->setFault(sim::Fault::None);

    // The old reply also ends in CR and would pass for a complete answer to MRT if it were not
    // thrown away before sending.
    QCOMPARE(panel::collectedReply(link.socket.get(), "MRT\r\n", 200), QByteArray("#MRT:25.5\r"));
    QCOMPARE(link.supply->received(sim::Port::Command), (QList<QByteArray>{"MRI\r\n", "MRT\r\n"}));
}

void TestExchange::lateLineWaitHandlesEvents()
{
    Link link(sim::Transport::Tcp);
    QVERIFY(link.up());
    link.supply->setReply("MRI", "#MRI:9.9\r");
    link.supply->setReply("MRT", "#MRT:25.5\r");
    link.supply->setFault(sim::Fault::Silent);
    // This leaves MRI unanswered, which is what makes the next exchange wait for a late line.
    QCOMPARE(panel::collectedReply(link.socket.get(), "MRI\r\n", 10), QByteArray());
    link.supply->setFault(sim::Fault::None);

    // The next exchange first waits for the current's late line; a timer
    // fires meanwhile, and the exchange it tries does not begin.
    bool fired = false;
    // The starting values differ from the expected ones, so a timer that never fired cannot look
    // like a refused exchange.
    bool runningThen = false;
    QByteArray nested = "none tried";
    QTimer::singleShot(100, [&] {
        fired = true;
        runningThen = panel::exchangeRunning();
        nested = panel::collectedReply(link.socket.get(), "MRP\r\n", 10);
    });
    // The nested call runs inside this one, on the same socket. It must return empty without
    // sending; otherwise two commands would compete for one reply. The received list below has no
    // MRP for that reason.
    QCOMPARE(panel::collectedReply(link.socket.get(), "MRT\r\n", 50), QByteArray("#MRT:25.5\r"));
    QVERIFY(fired);
    QVERIFY(runningThen);
    QCOMPARE(nested, QByteArray());
    QVERIFY(!panel::exchangeRunning());
    QCOMPARE(link.supply->received(sim::Port::Command), (QList<QByteArray>{"MRI\r\n", "MRT\r\n"}));
}

// With Split, "MON:OK\r" goes out as "MON" and then the rest 600 ms later. The wait is 200 ms, so
// only the first 3 bytes are returned.
void TestExchange::singleWaitReply_data()
{
    QTest::addColumn<sim::Fault>("fault");
    QTest::addColumn<int>("faultParameter");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("whole") << sim::Fault::None << 0 << QByteArray("MON:OK\r");
    // One wait and one read: what came first is all there is, CR or not.
    QTest::newRow("first portion only") << sim::Fault::Split << 600 << QByteArray("MON");
    QTest::newRow("silent") << sim::Fault::Silent << 0 << QByteArray();
}

void TestExchange::singleWaitReply()
{
    QFETCH(sim::Fault, fault);
    QFETCH(int, faultParameter);
    QFETCH(QByteArray, answer);

    Link link(sim::Transport::Tcp);
    QVERIFY(link.up());
    link.supply->setReply("MON", "MON:OK\r");
    link.supply->setFault(fault, faultParameter);

    QCOMPARE(panel::singleWaitReply(link.socket.get(), "MON\r\n", 200), answer);
    QCOMPARE(link.supply->received(sim::Port::Command), QList<QByteArray>{"MON\r\n"});
}

void TestExchange::probe_data()
{
    QTest::addColumn<sim::Transport>("transport");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("present");
    QTest::newRow("answers") << sim::Transport::Tcp << false << true;
    QTest::newRow("answers/udp") << sim::Transport::Udp << false << true;
    QTest::newRow("silent") << sim::Transport::Tcp << true << false;
    QTest::newRow("silent/udp") << sim::Transport::Udp << true << false;
}

void TestExchange::probe()
{
    QFETCH(sim::Transport, transport);
    QFETCH(bool, silent);
    QFETCH(bool, present);

    Link link(transport);
    QVERIFY(link.up());
    if (silent)
        link.supply->setFault(sim::Fault::Silent);

    // One answer within 300 ms counts as present. The silent UDP row shows why the probe is
    // needed: its socket is up although nobody replies.
    QCOMPARE(panel::probe(link.socket.get(), 300), present);
    QCOMPARE(link.supply->received(sim::Port::Command), QList<QByteArray>{"TEST\r\n"});
}

void TestExchange::retryCollect()
{
    Link link(sim::Transport::Tcp);
    QVERIFY(link.up());
    link.supply->setReply("MRG", "100\r");
    link.supply->setFault(sim::Fault::Split, 30);

    int portions = 0;
    panel::Pacing pacing;
    pacing.afterWaitMs = 1;
    // Called once per portion read; the counter is captured by reference and outlives the call.
    pacing.onData = [&portions] { ++portions; };
    const QString text = panel::retryCollect(link.socket.get(), "MRG:5\r\n", 300, pacing);

    QCOMPARE(text, QStringLiteral("100\r"));
    // "100\r" arrives as two halves 30 ms apart, which are joined in the returned text but
    // reported separately.
    QCOMPARE(portions, 2);
}

void TestExchange::waitUntilElapsed()
{
    QElapsedTimer timer;
    timer.start();
    // The 30 ms count from the timer's start, not from this call, so the timer must already be
    // running. Only a lower bound is checked, since a busy machine may return later.
    panel::waitUntilElapsed(timer, 30);
    QVERIFY(timer.elapsed() >= 30);
}

QTEST_MAIN(TestExchange)
#include "tst_exchange.moc"
