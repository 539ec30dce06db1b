// SPDX-License-Identifier: MIT
// The link engine's blocking front against the simulated supply: opening and
// its failures in words, the three kinds of exchange, and a table of
// misbehaving supplies, each of which must end in the right trouble, never in
// a value other than the answer to that very exchange, within the exchange's
// bound. The supplies stamp every reading and cell with its exchange.

#include "enginehelpers.h"

#include "engine/blockinglink.h"
#include "engine/exchangemachine.h"
#include "protocol/commands.h"
#include "protocol/readings.h"

#include <QElapsedTimer>
#include <QTest>

using engine::BlockingLink;
using engine::Kind;
using engine::Trouble;
using namespace enginetest;

Q_DECLARE_METATYPE(sim::Fault)

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void opensAndExchanges_data();
    void opensAndExchanges();
    void openFailures_data();
    void openFailures();
    void misbehaviour_data();
    void misbehaviour();
    void silenceClosesWithinBound_data();
    void silenceClosesWithinBound();
    void unansweredCommandCostsOneWait();
    void closeAroundExchanges();
    void reconnectionBacksOff();
    void lateCellNeverTrusted();
    void commandEndsThroughVerdicts_data();
    void commandEndsThroughVerdicts();
    void givesUpRepliesOutOfStep_data();
    void givesUpRepliesOutOfStep();
    void keyedCheck_data();
    void keyedCheck();
    void machineKeepsStep_data();
    void machineKeepsStep();
    void closeBeforeSendingSendsNothing();
};

void TestEngine::opensAndExchanges_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<int>("simTransport");
    QTest::newRow("auto over TCP") << int(engine::Transport::Auto) << int(sim::Transport::Tcp);
    QTest::newRow("auto falls back to UDP")
        << int(engine::Transport::Auto) << int(sim::Transport::Udp);
    QTest::newRow("UDP") << int(engine::Transport::Udp) << int(sim::Transport::Udp);
}

void TestEngine::opensAndExchanges()
{
    QFETCH(int, transport);
    QFETCH(int, simTransport);
    sim::SupplyOptions options;
    options.transport = sim::Transport(simTransport);
    auto supply = startStampedSupply(options);
    supply->setOutput(true);
    BlockingLink link(optionsFor(*supply, 50, engine::Transport(transport)));
    QVERIFY(link.open());
    QVERIFY(link.isOpen());
    QCOMPARE(link.link().session(), 1);
    QCOMPARE(link.link().activeTransport(), simTransport == int(sim::Transport::Tcp)
                                                ? engine::Transport::Tcp
                                                : engine::Transport::Udp);

    const engine::Reply status = link.exchange(protocol::read_status, Kind::Reading);
    QVERIFY(status.usable());
    QCOMPARE(status.trouble, Trouble::None);
    QCOMPARE(notLatestAnswer(*supply, protocol::Reading::Status, status.bytes), QString());
    QCOMPARE(int(*readingValue(protocol::Reading::Status, status.bytes)) & 0xFF, 1);
    const engine::Reply current = link.exchange(protocol::read_c, Kind::Reading);
    QVERIFY(current.usable());
    QCOMPARE(notLatestAnswer(*supply, protocol::Reading::Current, current.bytes), QString());

    const engine::Reply on = link.exchange(protocol::on, Kind::Command);
    QVERIFY(on.heard);

    for (const QByteArray request : {"MRG:27\r\n", "MRG:3\r\n"}) {
        const engine::Reply cell = link.exchange(request, Kind::Unkeyed);
        QVERIFY(cell.usable());
        QCOMPARE(notLatestCell(*supply, cell.bytes), QString());
        QCOMPARE(supply->sent("MRG").last().command, request);
    }

    link.close();
    QVERIFY(!link.isOpen());
    const engine::Reply after = link.exchange(protocol::read_c, Kind::Reading);
    QVERIFY(!after.sent);
}

void TestEngine::openFailures_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("trouble");
    QTest::addColumn<QString>("words");
    QTest::newRow("TCP refused") << int(engine::Transport::Tcp) << true << int(Trouble::Refused)
                                 << "the connection was refused";
    QTest::newRow("refused, then a refused datagram")
        << int(engine::Transport::Auto) << true << int(Trouble::Refused)
        << "the connection was refused";
    QTest::newRow("connected, never answered")
        << int(engine::Transport::Auto) << false << int(Trouble::NoTestAnswer)
        << "no answer to the test command";
}

void TestEngine::openFailures()
{
    QFETCH(int, transport);
    QFETCH(bool, refused);
    auto supply = startSupply();
    if (refused)
        supply->setPortRefused(sim::Port::Command, true);
    else
        supply->setPortSilent(sim::Port::Command, true);
    BlockingLink link(optionsFor(*supply, 50, engine::Transport(transport)));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!link.open());
    QVERIFY2(clock.elapsed() < protocol::connectWaitMs + protocol::probeWaitMs + 1000,
             qPrintable(QString::number(clock.elapsed())));
    QTEST(int(link.failure()), "trouble");
    QTEST(link.failureText(), "words");
    QVERIFY(!link.isOpen());
}

void TestEngine::misbehaviour_data()
{
    // The fault, its parameter, a reply put in place of MRI's, and the
    // trouble the current reading must end in.
    QTest::addColumn<sim::Fault>("fault");
    QTest::addColumn<int>("parameter");
    QTest::addColumn<QByteArray>("mriReply");
    QTest::addColumn<int>("trouble");
    QTest::addColumn<bool>("linkStays");
    QTest::newRow("well") << sim::Fault::None << 0 << QByteArray() << int(Trouble::None) << true;
    QTest::newRow("NUL bytes") << sim::Fault::NulBytes << 0 << QByteArray()
                               << int(Trouble::NulBytes) << true;
    QTest::newRow("flood without CR")
        << sim::Fault::Flood << 0 << QByteArray() << int(Trouble::OverlongLine) << true;
    // Its first reply is whole; the stream after it floods the link closed.
    QTest::newRow("stream") << sim::Fault::Stream << 0 << QByteArray() << int(Trouble::None)
                            << false;
    QTest::newRow("closed inside the reply")
        << sim::Fault::Drop << 0 << QByteArray() << int(Trouble::ClosedMidReply) << false;
    QTest::newRow("another command's key")
        << sim::Fault::None << 0 << QByteArray("#MST:0001\r") << int(Trouble::StaleKeys) << true;
    QTest::newRow("another command's key after a bare LF")
        << sim::Fault::None << 0 << QByteArray("\n#MRV:12.0 V\r") << int(Trouble::StaleKeys)
        << true;
    QTest::newRow("late beyond the waits")
        << sim::Fault::Delayed << 1500 << QByteArray() << int(Trouble::NoAnswer) << true;
}

void TestEngine::misbehaviour()
{
    QFETCH(sim::Fault, fault);
    QFETCH(int, parameter);
    QFETCH(QByteArray, mriReply);
    QFETCH(bool, linkStays);
    auto supply = startStampedSupply();
    supply->setOutput(true);
    BlockingLink link(optionsFor(*supply));
    QVERIFY(link.open());
    supply->setFault(fault, parameter);
    if (!mriReply.isEmpty())
        supply->setReply("MRI", mriReply);

    QElapsedTimer clock;
    clock.start();
    const engine::Reply current = link.exchange(protocol::read_c, Kind::Reading);
    // 20 answer waits at most, and a little for a loaded machine.
    QVERIFY2(clock.elapsed() < 20 * 50 + 500, qPrintable(QString::number(clock.elapsed())));
    QFETCH(int, trouble);
    // A stream may have begun behind the reply's CR in the same read.
    if (fault == sim::Fault::Stream && current.trouble == Trouble::Flood)
        trouble = int(Trouble::Flood);
    QCOMPARE(int(current.trouble), trouble);
    // A value delivered is this exchange's own; a whole answer in time is delivered.
    if (readingValue(protocol::Reading::Current, current.bytes) ||
        (fault == sim::Fault::None && mriReply.isEmpty()))
        QCOMPARE(notLatestAnswer(*supply, protocol::Reading::Current, current.bytes), QString());

    // The rest of a sample: each bounded, none with a value not its own.
    supply->setFault(sim::Fault::None);
    supply->clearReplies();
    for (int i = 0; i < 4 && link.isOpen(); ++i) {
        clock.restart();
        const engine::Reply temp = link.exchange(protocol::read_Mos_temp, Kind::Reading);
        QVERIFY2(clock.elapsed() < 1000 + 20 * 50 + 500,
                 qPrintable(QString::number(clock.elapsed())));
        if (readingValue(protocol::Reading::MosfetTemp, temp.bytes))
            QCOMPARE(notLatestAnswer(*supply, protocol::Reading::MosfetTemp, temp.bytes),
                     QString());
    }
    if (linkStays) {
        QVERIFY(link.isOpen());
        for (const protocol::Reading which :
             {protocol::Reading::MosfetTemp, protocol::Reading::Current}) {
            const engine::Reply reply =
                link.exchange(protocol::readingRow(which).command, Kind::Reading);
            QVERIFY(reply.usable());
            QCOMPARE(notLatestAnswer(*supply, which, reply.bytes), QString());
        }
    }
}

void TestEngine::silenceClosesWithinBound_data()
{
    QTest::addColumn<int>("answerWait");
    QTest::newRow("50 ms") << 50;
    QTest::newRow("1000 ms") << 1000;
}

void TestEngine::silenceClosesWithinBound()
{
    QFETCH(int, answerWait);
    auto supply = startSupply();
    BlockingLink link(optionsFor(*supply, answerWait));
    QVERIFY(link.open());
    supply->setPortSilent(sim::Port::Command, true);
    QElapsedTimer clock;
    clock.start();
    int exchanges = 0;
    while (link.isOpen() && clock.elapsed() < 30000) {
        link.exchange(protocol::read_c, Kind::Reading);
        ++exchanges;
    }
    // 3 s waited without a byte closes the link, whatever the answer wait.
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(clock.elapsed() >= 2900);
    QCOMPARE(link.failure(), Trouble::NoAnswer);
    QCOMPARE(link.failureText(), QStringLiteral("no answer"));
    const engine::Reply after = link.exchange(protocol::read_c, Kind::Reading);
    QVERIFY(!after.sent);
    QCOMPARE(after.trouble, Trouble::NoAnswer);
}

void TestEngine::unansweredCommandCostsOneWait()
{
    auto supply = startStampedSupply();
    BlockingLink link(optionsFor(*supply));
    QVERIFY(link.open());
    supply->setReply("MON", QByteArray());
    QElapsedTimer clock;
    clock.start();
    const engine::Reply on = link.exchange(protocol::on, Kind::Command);
    QVERIFY(!on.heard);
    QCOMPARE(on.trouble, Trouble::None);
    const engine::Reply current = link.exchange(protocol::read_c, Kind::Reading);
    QVERIFY(current.usable());
    QCOMPARE(notLatestAnswer(*supply, protocol::Reading::Current, current.bytes), QString());
    // One answer wait for MON, none for a late line after it.
    QVERIFY2(clock.elapsed() < 50 + 300, qPrintable(QString::number(clock.elapsed())));

    // Part of a line: the next command waits at most one answer wait for the rest.
    supply->setReply("MON", "MON:O");
    clock.restart();
    link.exchange(protocol::on, Kind::Command);
    const engine::Reply after = link.exchange(protocol::read_c, Kind::Reading);
    QVERIFY(after.usable());
    QCOMPARE(notLatestAnswer(*supply, protocol::Reading::Current, after.bytes), QString());
    QVERIFY2(clock.elapsed() < 50 + 50 + 300, qPrintable(QString::number(clock.elapsed())));
}

void TestEngine::closeAroundExchanges()
{
    // The supply closes right after, inside and before replies; the link
    // notices, never crashes and opens again once the supply behaves.
    auto supply = startSupply();
    BlockingLink link(optionsFor(*supply));
    for (const sim::Fault fault : {sim::Fault::Drop, sim::Fault::None}) {
        for (int round = 0; round < 3; ++round) {
            if (!link.isOpen())
                QVERIFY(link.open());
            supply->setFault(fault);
            for (int i = 0; i < protocol::readingCount && link.isOpen(); ++i) {
                const auto &row = protocol::readingRows()[i];
                const engine::Reply reply = link.exchange(row.command, Kind::Reading);
                if (fault == sim::Fault::Drop)
                    QVERIFY(!reply.complete);
            }
            if (fault == sim::Fault::Drop) {
                QTRY_VERIFY(!link.isOpen());
                QVERIFY(link.failure() == Trouble::Closed ||
                        link.failure() == Trouble::ClosedMidReply);
            }
            supply->setFault(sim::Fault::None);
        }
    }
    QVERIFY(link.isOpen());
    QCOMPARE(link.link().session(), 4);
}

void TestEngine::reconnectionBacksOff()
{
    // Short at first, so a supply that comes back is found soon, then capped.
    const QList<int> delays = {engine::backoffMs(-1),  engine::backoffMs(0), engine::backoffMs(1),
                               engine::backoffMs(2),   engine::backoffMs(3), engine::backoffMs(4),
                               engine::backoffMs(1000)};
    QCOMPARE(delays, (QList<int>{200, 200, 400, 800, 1600, 2000, 2000}));
}

void TestEngine::lateCellNeverTrusted()
{
    auto supply = startStampedSupply();
    BlockingLink link(optionsFor(*supply));
    QVERIFY(link.open());
    // Cell 5 answers 2.5 s late, beyond its waits and the late-line bound.
    supply->delayReplyOnce("MRG:5\r\n", 2500);
    const engine::Reply missed = link.exchange("MRG:5\r\n", Kind::Unkeyed);
    QVERIFY(!missed.complete);
    // Each later cell is either its own value or marked untrusted; the engine
    // first reads the keyed slew rate, which restores the trust.
    supply->clearReceived();
    for (int cell = 6; cell < 12; ++cell) {
        const engine::Reply reply =
            link.exchange(QByteArray("MRG:") + QByteArray::number(cell) + "\r\n", Kind::Unkeyed);
        if (reply.usable())
            QCOMPARE(notLatestCell(*supply, reply.bytes), QString());
    }
    const QList<QByteArray> sent = supply->received(sim::Port::Command);
    QVERIFY(sent.size() >= 2);
    QCOMPARE(sent.at(0), QByteArray("MRSR\r\n"));
    QCOMPARE(sent.at(1), QByteArray("MRG:6\r\n"));
    // Once the late line has come and gone, cells read as they should.
    QTest::qWait(2500);
    const engine::Reply later = link.exchange("MRG:12\r\n", Kind::Unkeyed);
    const engine::Reply again = link.exchange("MRG:13\r\n", Kind::Unkeyed);
    QVERIFY(later.complete || again.usable());
    QVERIFY(again.usable());
    QCOMPARE(notLatestCell(*supply, again.bytes), QString());
    QCOMPARE(supply->sent("MRG").last().command, QByteArray("MRG:13\r\n"));
}

void TestEngine::commandEndsThroughVerdicts_data()
{
    // A one-shot command reading every periodic reading ends within 5 s of
    // the supply going wrong (10 s at a 1000 ms answer wait).
    QTest::addColumn<sim::Fault>("fault");
    QTest::addColumn<int>("answerWait");
    QTest::addColumn<int>("boundMs");
    for (const int wait : {50, 1000}) {
        const int bound = wait == 50 ? 5000 : 10000;
        const QByteArray at = " at " + QByteArray::number(wait) + " ms";
        QTest::newRow("never ending its lines" + at) << sim::Fault::NoTerminator << wait << bound;
        QTest::newRow("silent" + at) << sim::Fault::Silent << wait << bound;
        QTest::newRow("flooding" + at) << sim::Fault::Flood << wait << bound;
        QTest::newRow("streaming" + at) << sim::Fault::Stream << wait << bound;
    }
}

void TestEngine::commandEndsThroughVerdicts()
{
    QFETCH(sim::Fault, fault);
    QFETCH(int, answerWait);
    QFETCH(int, boundMs);
    auto supply = startSupply();
    BlockingLink link(optionsFor(*supply, answerWait));
    QVERIFY(link.open());
    supply->setFault(fault);
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < protocol::readingCount; ++i) {
            const protocol::ReadingRow &row = protocol::readingRows()[i];
            link.exchange(row.command, Kind::Reading);
        }
    }
    QVERIFY2(clock.elapsed() < boundMs, qPrintable(QString::number(clock.elapsed())));
    // Silence, flood and lines that never end close the link; a stream too.
    QVERIFY(!link.isOpen());
    QVERIFY(link.failure() == Trouble::NoAnswer || link.failure() == Trouble::Flood ||
            link.failure() == Trouble::Unended);
    if (fault == sim::Fault::NoTerminator)
        QCOMPARE(link.failureText(), QStringLiteral("the supply's lines never end"));
}

void TestEngine::givesUpRepliesOutOfStep_data()
{
    QTest::addColumn<sim::Fault>("fault");
    QTest::addColumn<int>("trouble");
    QTest::newRow("another reading's key instead")
        << sim::Fault::StaleInstead << int(Trouble::StaleKeys);
    QTest::newRow("lines without an end") << sim::Fault::NoTerminator << int(Trouble::Unended);
}

void TestEngine::givesUpRepliesOutOfStep()
{
    // Replies that come but never give the command its line: a one-shot
    // front gives the link up after a few, whatever kind they are.
    QFETCH(sim::Fault, fault);
    QFETCH(int, trouble);
    auto supply = startSupply();
    BlockingLink link(optionsFor(*supply));
    QVERIFY(link.open());
    supply->setFault(fault);
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(link.isOpen(), qPrintable(QString::number(i)));
        const engine::Reply reply = link.exchange(protocol::read_c, Kind::Reading);
        QVERIFY(reply.heard);
        QVERIFY(!reply.complete);
    }
    QVERIFY(!link.isOpen());
    QCOMPARE(int(link.failure()), trouble);
    const engine::Reply after = link.exchange(protocol::read_c, Kind::Reading);
    QVERIFY(!after.sent);
    QCOMPARE(int(after.trouble), trouble);
}

void TestEngine::keyedCheck_data()
{
    QTest::addColumn<QByteArray>("mstReply");
    QTest::addColumn<int>("word");
    QTest::newRow("keyed") << QByteArray("MST:00A5\r") << 0xa5;
    QTest::newRow("keyed with #") << QByteArray("#MST:0042\r") << 0x42;
    QTest::newRow("another reading's key") << QByteArray("#MRV:0042\r") << -1;
    QTest::newRow("no key") << QByteArray("00A5\r") << -1;
}

void TestEngine::keyedCheck()
{
    QFETCH(QByteArray, mstReply);
    QFETCH(int, word);
    auto supply = startSupply();
    BlockingLink link(optionsFor(*supply));
    QVERIFY(link.open());
    QVERIFY(!link.inStep());
    supply->setReply("MST", mstReply);
    const BlockingLink::Check check = link.keyedCheck();
    QCOMPARE(check.statusWord.value_or(-1), word);
    QCOMPARE(link.inStep(), word >= 0);
    if (word < 0)
        return;
    // A cell read that comes whole keeps the link in step; one that does not, does not.
    const engine::Reply cell = link.exchange(protocol::readCellRequest(13), Kind::Unkeyed);
    QCOMPARE(cell.bytes, supply->cell(13).toUtf8() + '\r');
    QVERIFY(link.inStep());
    supply->setFault(sim::Fault::NoTerminator);
    link.exchange(protocol::readCellRequest(14), Kind::Unkeyed);
    QVERIFY(!link.inStep());
}

void TestEngine::machineKeepsStep_data()
{
    // The exchange machine driven by hand at a 10 ms answer wait, each step
    // one of: "> CMD" an exchange starts, "< bytes" they reach the link, "+"
    // the next wait ends, "~" the waits run out until the exchange ends
    // ("+" and "~" hear a lone LF first, so the link is never silent), "= line"
    // the exchange ended usable with that line ("=" alone: not usable), and
    // "! words" the verdict on the link. The supply answers in order; every
    // value names its command and the exchange it answers.
    QTest::addColumn<QList<QByteArray>>("steps");
    using Steps = QList<QByteArray>;
    QTest::newRow("a fresh link delivers every answer")
        << Steps{"> MRI", "< MRI:1.0001\r", "= MRI:1.0001\r", "> MRG:4", "< C4V2\r", "= C4V2\r",
                 "> MON", "< MON:OK 3\r",   "= MON:OK 3\r",   "> MRG:5", "< \r",     "= \r",
                 "! "};
    QTest::newRow("a reading's late line is not the next one's")
        << Steps{"> MRI",          "~", "=", "> MRI", "+", "< MRI:1.0001\r", "< MRI:1.0002\r",
                 "= MRI:1.0002\r", "! "};
    QTest::newRow("the same reading owed twice") << Steps{"> MRI",
                                                          "~",
                                                          "=",
                                                          "> MRI",
                                                          "+",
                                                          "~",
                                                          "=",
                                                          "> MRI",
                                                          "+",
                                                          "< #MRI:1.0001\r",
                                                          "< MRI:1.0002\r",
                                                          "< \nMRI:1.0003\r",
                                                          "= MRI:1.0003\r"};
    // The check before the fourth cell is owed itself: its keyword's line is
    // the earlier check's, and the link, one line behind, is reopened.
    QTest::newRow("a check is not taken in by an earlier check's late line")
        << Steps{"> MRG:1",  "~",
                 "=",        "> MRG:2",
                 "~",        "=",
                 "> MRG:3",  "~",
                 "=",        "> MRG:6",
                 "+",        "< #MRSR:10.0002\r",
                 "< C2V3\r", "< MVER:K71:0004\r",
                 "< C3V5\r", "~",
                 "=",        "! the supply's answers are out of step"};
    QTest::newRow("another command's sure reply brings a lost one's keyword back in step")
        << Steps{"> MRI",
                 "~",
                 "=",
                 "> MRI",
                 "+",
                 "< MRI:1.0002\r",
                 "~",
                 "=",
                 "> MRV",
                 "+",
                 "< MRV:12.0003 V\r",
                 "= MRV:12.0003 V\r",
                 "> MRI",
                 "< MRI:1.0004\r",
                 "= MRI:1.0004\r",
                 "! "};
    QTest::newRow("a line begun with its key may be an earlier one's")
        << Steps{"> MRV",
                 "~",
                 "=",
                 "> MRV",
                 "+",
                 "< #MRV:12.0001",
                 "~",
                 "=",
                 "> MRV",
                 "+",
                 "< V\r",
                 "< #MRV:12.0002 V\r",
                 "< #MRV:12.0003 V\r",
                 "= #MRV:12.0003 V\r"};
    Steps lost{"> MRI", "~", "="};
    for (int i = 2; i <= protocol::behindLinkExchanges + 1; ++i)
        lost << "> MRI"
             << "+"
             << "< MRI:1.000" + QByteArray::number(i) + "\r"
             << "~"
             << "=";
    QTest::newRow("a keyword that stays behind closes the link")
        << (Steps(lost) << "! the supply's answers are out of step");
    Steps unanswered;
    for (int i = 0; i <= protocol::LinkHealth::overdueKept; ++i)
        unanswered << "> MRI"
                   << "~"
                   << "=";
    QTest::newRow("more lines owed than the record counts close the link")
        << (Steps(unanswered) << "! the supply's answers are out of step");
}

void TestEngine::machineKeepsStep()
{
    QFETCH(QList<QByteArray>, steps);
    engine::ExchangeMachine machine(10);
    machine.reset();
    machine.probed("TEST:OK\r");
    qint64 now = 0;
    const auto waitOnce = [&] {
        machine.bytes("\n", now);
        if (machine.deadline() < 0)
            return false;
        now = qMax(now, machine.deadline());
        machine.timeout(now);
        return true;
    };
    for (const QByteArray &step : steps) {
        const QByteArray arg = step.mid(2);
        switch (step.at(0)) {
        case '>':
            QVERIFY(machine.begin(arg + "\r\n", protocol::exchangeKind(arg), now));
            break;
        case '<':
            machine.bytes(arg, now);
            break;
        case '+':
            QVERIFY(waitOnce());
            break;
        case '~':
            while (!machine.done() && waitOnce()) {
            }
            break;
        case '=': {
            QVERIFY2(machine.done(), step.constData());
            const engine::Reply reply = machine.takeReply();
            QCOMPARE(reply.usable() ? reply.bytes : QByteArray(), arg);
            break;
        }
        case '!':
            QCOMPARE(engine::troubleText(machine.lossVerdict()), QString::fromLatin1(arg));
            break;
        }
        machine.takeSend();
    }
}

void TestEngine::closeBeforeSendingSendsNothing()
{
    // An earlier reading's answer is owed, so the next command first waits
    // for that late line; a close then ends it before anything went out.
    engine::ExchangeMachine machine(10);
    machine.reset();
    machine.probed("TEST:OK\r");
    qint64 now = 0;
    QVERIFY(machine.begin(QByteArray("MRI\r\n"), Kind::Reading, now));
    QCOMPARE(machine.takeSend(), QByteArray("MRI\r\n"));
    while (!machine.done() && machine.deadline() >= 0)
        machine.timeout(now = qMax(now, machine.deadline()));
    QVERIFY(machine.done());
    QVERIFY(!machine.takeReply().complete);

    QVERIFY(machine.begin(QByteArray("MRV\r\n"), Kind::Reading, now));
    QCOMPARE(machine.takeSend(), QByteArray());
    machine.closed(now + 1);
    QVERIFY(machine.done());
    const engine::Reply reply = machine.takeReply();
    QCOMPARE(reply.trouble, engine::Trouble::Closed);
    QVERIFY2(!reply.sent, "a command that never went out is reported sent");
    QCOMPARE(machine.takeSend(), QByteArray());
}

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
