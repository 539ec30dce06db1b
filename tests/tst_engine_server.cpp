// SPDX-License-Identifier: MIT
// The link engine's thread-owning server front against simulated supplies:
// calls from many threads, a supply closing around every exchange, the
// trouble in words while up, silence as "no answer", and the reboot through
// the module's control port. The supplies stamp every reading and cell with
// its exchange, so each answer is held against the exchange that asked.

#include "enginehelpers.h"

#include "engine/serverlink.h"
#include "protocol/commands.h"
#include "protocol/readings.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

using engine::Kind;
using engine::ServerLink;
using engine::Trouble;
using namespace enginetest;

class TestEngineServer : public QObject
{
    Q_OBJECT

private slots:
    void serverExchanges();
    void serverSurvivesCloses();
    void serverOutlivesItsSupply_data();
    void serverOutlivesItsSupply();
    void serverTroubleWhileUp();
    void serverSaysHowFarACommandGot();
    void serverWaitsPatientlyWhenAsked();
    void serverReboot();
    void serverReadsDuringReboot();
};

void TestEngineServer::serverExchanges()
{
    auto supply = startStampedSupply();
    supply->setOutput(true);
    ServerLink link(optionsFor(*supply));
    QTRY_VERIFY_WITH_TIMEOUT(link.reachable(), 5000);
    QCOMPARE(link.session(), 1);
    QVERIFY(link.downReason().isEmpty());
    // From threads of their own, as a server's clients call; each caller's
    // answers are the supply's answers to its own exchanges, in their order.
    constexpr int perCaller = 20;
    std::atomic<int> unanswered{0};
    std::vector<QList<double>> got(4);
    std::vector<std::unique_ptr<QThread>> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back(QThread::create([&link, &unanswered, values = &got[size_t(t)]] {
            for (int i = 0; i < perCaller; ++i) {
                const ServerLink::Answer answer = link.exchange(protocol::read_c, Kind::Reading);
                const std::optional<double> value =
                    readingValue(protocol::Reading::Current, answer.bytes);
                if (!answer.sent() || !value)
                    ++unanswered;
                else
                    *values << *value;
            }
        }));
        callers.back()->start();
    }
    for (auto &caller : callers)
        QVERIFY(caller->wait(30000));
    QCOMPARE(unanswered.load(), 0);
    // Every answer the supply sent was delivered once, to one caller.
    QList<double> sent;
    for (const sim::SentReply &exchange : supply->sent("MRI"))
        sent << *conformance::replyValue("MRI", exchange.reply);
    QList<double> delivered;
    for (const QList<double> &values : got) {
        for (int i = 1; i < values.size(); ++i)
            QVERIFY2(values.at(i) > values.at(i - 1), "a caller's answers out of their order");
        delivered += values;
    }
    std::sort(delivered.begin(), delivered.end());
    QCOMPARE(sent.size(), 4 * perCaller);
    QCOMPARE(delivered, sent);
    const ServerLink::Answer cell = link.exchange("MRG:27\r\n", Kind::Unkeyed);
    QVERIFY(cell.complete && cell.trusted);
    QCOMPARE(notLatestCell(*supply, cell.bytes), QString());
}

void TestEngineServer::serverSurvivesCloses()
{
    // The supply closes right after or inside replies, again and again.
    auto supply = startSupply();
    ServerLink link(optionsFor(*supply));
    QTRY_VERIFY_WITH_TIMEOUT(link.reachable(), 5000);
    supply->setFault(sim::Fault::Drop);
    QElapsedTimer clock;
    clock.start();
    int calls = 0;
    while (clock.elapsed() < 3000) {
        for (int i = 0; i < protocol::readingCount; ++i) {
            QElapsedTimer call;
            call.start();
            const ServerLink::Answer answer =
                link.exchange(protocol::readingRows()[i].command, Kind::Reading);
            QVERIFY(!answer.complete);
            // Down: at once; up: within the exchange's bound.
            QVERIFY2(call.elapsed() < (answer.sent() ? 2500 : 100),
                     qPrintable(QString::number(call.elapsed())));
            ++calls;
        }
        if (!link.reachable())
            QVERIFY(!link.downReason().isEmpty());
        QTest::qWait(20);
    }
    QVERIFY(link.session() >= 2);
    supply->setFault(sim::Fault::None);
    QTRY_VERIFY_WITH_TIMEOUT(link.reachable(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(link.exchange(protocol::read_c, Kind::Reading).complete, 5000);
    QVERIFY(calls > 0);
}

void TestEngineServer::serverOutlivesItsSupply_data()
{
    QTest::addColumn<int>("transport");
    QTest::newRow("TCP") << int(sim::Transport::Tcp);
    QTest::newRow("UDP") << int(sim::Transport::Udp);
}

void TestEngineServer::serverOutlivesItsSupply()
{
    // The supply goes away between two calls and comes back.
    QFETCH(int, transport);
    sim::SupplyOptions options;
    options.transport = sim::Transport(transport);
    auto supply = startStampedSupply(options);
    supply->setOutput(true);
    ServerLink link(optionsFor(*supply));
    QTRY_VERIFY_WITH_TIMEOUT(link.reachable(), 8000);
    const ServerLink::Answer before = link.exchange(protocol::read_c, Kind::Reading);
    QVERIFY(before.complete);
    QCOMPARE(notLatestAnswer(*supply, protocol::Reading::Current, before.bytes), QString());
    supply->stop();
    QElapsedTimer clock;
    clock.start();
    while (link.reachable() && clock.elapsed() < 10000) {
        QElapsedTimer call;
        call.start();
        const ServerLink::Answer answer = link.exchange(protocol::read_c, Kind::Reading);
        QVERIFY(!answer.complete);
        QVERIFY2(call.elapsed() < 2500, qPrintable(QString::number(call.elapsed())));
    }
    QVERIFY(!link.reachable());
    QVERIFY(!link.downReason().isEmpty());
    QVERIFY(!link.exchange(protocol::read_c, Kind::Reading).sent());
    QVERIFY(supply->start());
    QTRY_VERIFY_WITH_TIMEOUT(link.reachable(), 10000);
    QCOMPARE(link.session(), 2);
    for (int i = 0; i < 3; ++i) {
        const ServerLink::Answer answer = link.exchange(protocol::read_c, Kind::Reading);
        QCOMPARE(notLatestAnswer(*supply, protocol::Reading::Current, answer.bytes), QString());
    }
}

void TestEngineServer::serverTroubleWhileUp()
{
    auto supply = startStampedSupply();
    ServerLink link(optionsFor(*supply));
    QTRY_VERIFY_WITH_TIMEOUT(link.reachable(), 5000);
    QVERIFY(link.troubleText().isEmpty());
    supply->setFault(sim::Fault::NulBytes);
    link.exchange(protocol::read_c, Kind::Reading);
    QVERIFY(link.reachable());
    QCOMPARE(link.trouble(), Trouble::NulBytes);
    QCOMPARE(link.troubleText(), engine::troubleText(Trouble::NulBytes));
    supply->setFault(sim::Fault::None);
    const ServerLink::Answer again = link.exchange(protocol::read_c, Kind::Reading);
    QVERIFY(again.complete);
    QCOMPARE(notLatestAnswer(*supply, protocol::Reading::Current, again.bytes), QString());
    QCOMPARE(link.trouble(), Trouble::None);

    // Silence over TCP is "no answer", not a close.
    supply->setPortSilent(sim::Port::Command, true);
    QElapsedTimer clock;
    clock.start();
    while (link.reachable() && clock.elapsed() < 10000)
        link.exchange(protocol::read_c, Kind::Reading);
    QVERIFY(!link.reachable());
    QCOMPARE(link.downReason(), QStringLiteral("no answer"));
    QVERIFY2(clock.elapsed() < 4500, qPrintable(QString::number(clock.elapsed())));
}

void TestEngineServer::serverSaysHowFarACommandGot()
{
    auto supply = startSupply();
    ServerLink link(optionsFor(*supply));
    QTRY_VERIFY_WITH_TIMEOUT(link.reachable(), 5000);
    const ServerLink::Answer healthy = link.exchange(protocol::off, Kind::Command);
    QCOMPARE(healthy.sending, ServerLink::Sending::Sent);
    QVERIFY(healthy.bytes.startsWith("MOFF"));

    // After a status reply the supply reads nothing more and closes: MON goes
    // out, and the connection closes before any answer.
    supply->setFault(sim::Fault::CloseAfterStatus, 20);
    QVERIFY(link.exchange(protocol::read_status, Kind::Reading).complete);
    const ServerLink::Answer lost = link.exchange(protocol::on, Kind::Command);
    QCOMPARE(lost.sending, ServerLink::Sending::SentThenClosed);
    QVERIFY(lost.bytes.isEmpty());
    QVERIFY(!supply->received(sim::Port::Command).contains(QByteArray(protocol::on)));
    QVERIFY(!supply->outputOn());

    // With the link down nothing is sent at all.
    QVERIFY(!link.reachable());
    QCOMPARE(link.exchange(protocol::on, Kind::Command).sending, ServerLink::Sending::NotSent);
}

void TestEngineServer::serverWaitsPatientlyWhenAsked()
{
    // Every answer 80 ms late at a 50 ms wait, on a link whose readings stay
    // within one answer wait: a patient reading still gets its reply.
    auto supply = startStampedSupply();
    engine::LinkOptions options = optionsFor(*supply);
    options.readingWithinAnswerWait = true;
    ServerLink link(options);
    QTRY_VERIFY_WITH_TIMEOUT(link.reachable(), 5000);
    supply->setFault(sim::Fault::Delayed, 80);
    QVERIFY(!link.exchange(protocol::read_c, Kind::Reading).complete);
    const ServerLink::Answer patient =
        link.exchange(protocol::read_c, Kind::Reading, ServerLink::Wait::Patient);
    QVERIFY(patient.complete);
    QCOMPARE(notLatestAnswer(*supply, protocol::Reading::Current, patient.bytes), QString());
    // The next reading is bounded by the options again.
    QVERIFY(!link.exchange(protocol::read_c, Kind::Reading).complete);
}

void TestEngineServer::serverReboot()
{
    sim::SupplyOptions options;
    // A short downtime keeps the test quick; the link has to come back by itself once it is over.
    options.rebootDowntimeMs = 500;
    auto supply = startSupply(options);
    ServerLink link(optionsFor(*supply));
    QTRY_VERIFY_WITH_TIMEOUT(link.reachable(), 5000);
    QString problem;
    // Unlike other pin values, 3 followed by 7 makes the simulated module reboot.
    QVERIFY(link.setModulePins({3, 7}, &problem));
    QVERIFY(problem.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(supply->rebootCount(), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(link.reachable(), 15000);
    // Exactly one reconnect: the reboot must not cost the link more than one session.
    QCOMPARE(link.session(), 2);

    supply->setPortRefused(sim::Port::Control, true);
    QVERIFY(!link.setModulePins({3, 7}, &problem));
    // The message has to name the control port, so a user can tell it from trouble on the command
    // port.
    QVERIFY(problem.contains(QLatin1String("30704")));
}

void TestEngineServer::serverReadsDuringReboot()
{
    auto supply = startSupply();
    // The module keeps quiet, so each pin message waits out the answer wait.
    supply->setPortSilent(sim::Port::Control, true);
    ServerLink link(optionsFor(*supply, 400));
    QTRY_VERIFY_WITH_TIMEOUT(link.reachable(), 5000);
    const QList<int> pins{3, 7};
    const int messages = int(pins.size()) * 3;
    std::unique_ptr<QThread> reboot(QThread::create([&link, &pins] {
        QString problem;
        link.setModulePins(pins, &problem);
    }));
    reboot->start();
    QTRY_VERIFY_WITH_TIMEOUT(!link.reachable(), 5000);
    // A read while the pins are being set finds the link down and returns,
    // rather than waiting behind the sequence.
    const ServerLink::Answer answer = link.exchange(protocol::read_c, Kind::Reading);
    const int sentMeanwhile = int(supply->received(sim::Port::Control).size());
    QVERIFY(!answer.sent());
    QVERIFY2(sentMeanwhile < messages, qPrintable(QString::number(sentMeanwhile)));
    QVERIFY(reboot->wait(15000));
    QCOMPARE(supply->received(sim::Port::Control).size(), messages);
}

QTEST_GUILESS_MAIN(TestEngineServer)
#include "tst_engine_server.moc"
