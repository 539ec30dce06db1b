// SPDX-License-Identifier: MIT
// The engine's module ports against the simulated supply: the pin sequence on
// the control port, within its bounds, and the setup items with their settle.
#include "enginehelpers.h"
#include "support/expected.h"

#include "engine/moduleport.h"
#include "engine/setupsocket.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace engine;
using namespace enginetest;

class TestEngineModule : public QObject
{
    Q_OBJECT
private slots:
    void pinSequence_data();
    void pinSequence();
    void deadlineEndsEveryWait();
    void setupItems_data();
    void setupItems();
    void setupPortRefusedOrMistyped();
};

enum class Module { Answers, Silent, Refused };
Q_DECLARE_METATYPE(Module)
Q_DECLARE_METATYPE(PinTrouble)

void TestEngineModule::pinSequence_data()
{
    QTest::addColumn<Module>("module");
    QTest::addColumn<bool>("answerNeeded");
    QTest::addColumn<PinTrouble>("trouble");
    QTest::addColumn<int>("messages");

    QTest::newRow("answering") << Module::Answers << true << PinTrouble::None << 6;
    // A face that only paces by the answer still sends every message.
    QTest::newRow("silent, paced only") << Module::Silent << false << PinTrouble::None << 6;
    QTest::newRow("silent, answer needed") << Module::Silent << true << PinTrouble::NoAnswer << 1;
    QTest::newRow("refused") << Module::Refused << true << PinTrouble::Refused << 0;
}

void TestEngineModule::pinSequence()
{
    QFETCH(Module, module);
    QFETCH(bool, answerNeeded);
    QFETCH(PinTrouble, trouble);
    QFETCH(int, messages);

    const auto supply = startSupply();
    supply->setPortSilent(sim::Port::Control, module == Module::Silent);
    supply->setPortRefused(sim::Port::Control, module == Module::Refused);
    PinBounds bounds;
    bounds.connectMs = 2000;
    bounds.answerMs = 150;
    bounds.answerNeeded = answerNeeded;
    int connectedCalls = 0;
    int messagesBeforeConnected = -1;
    // Neither 3 then 7 nor a value alone reboots the simulated supply's module.
    const PinResult result = setModulePins(supply->address(), {5, 6}, bounds, [&] {
        ++connectedCalls;
        messagesBeforeConnected = supply->received(sim::Port::Control).size();
    });

    QCOMPARE(result.trouble, trouble);
    QCOMPARE(result.reached(), module != Module::Refused);
    QCOMPARE(connectedCalls, module == Module::Refused ? 0 : 1);
    if (module != Module::Refused)
        QCOMPARE(messagesBeforeConnected, 0);
    else
        QVERIFY2(result.socketError.contains(QLatin1String("refused")),
                 qPrintable(result.socketError));
    const QList<QByteArray> all = expected::pinMessages(5) + expected::pinMessages(6);
    QTRY_COMPARE_WITH_TIMEOUT(supply->received(sim::Port::Control), all.mid(0, messages), 3000);
    QVERIFY(!pinTroubleText(trouble, 20000).contains(QLatin1String("%")));
    QCOMPARE(pinTroubleText(trouble, 20000).isEmpty(), trouble == PinTrouble::None);
}

void TestEngineModule::deadlineEndsEveryWait()
{
    // A mute module against a long answer wait: the shared deadline ends it.
    const auto supply = startSupply();
    supply->setPortSilent(sim::Port::Control, true);
    PinBounds bounds;
    bounds.connectMs = 10000;
    bounds.answerMs = 10000;
    bounds.deadline = QDeadlineTimer(400);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(setModulePins(supply->address(), {5}, bounds).trouble, PinTrouble::NoAnswer);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(pinTroubleText(PinTrouble::NoAnswer, 20000),
             QStringLiteral("the module's control port 30704 did not answer within 20 s"));
}

void TestEngineModule::setupItems_data()
{
    QTest::addColumn<bool>("silent");
    QTest::newRow("answering") << false;
    QTest::newRow("silent") << true;
}

void TestEngineModule::setupItems()
{
    QFETCH(bool, silent);
    const auto supply = startSupply();
    supply->setPortSilent(sim::Port::Setup, silent);
    SetupPort port;
    QVERIFY(port.open(supply->address(), 2000));
    // The menu, then the settings: neither saves, so the module stays where it is.
    const QList<QByteArray> items{QByteArrayLiteral("\r\n"), QByteArrayLiteral("8\r\n")};
    constexpr int settleMs = 400;
    for (const QByteArray &item : items) {
        QElapsedTimer clock;
        clock.start();
        QVERIFY(port.send(item, settleMs));
        // An answer is waited for up to 200 ms, and only an answered item settles.
        if (silent)
            QVERIFY2(clock.elapsed() >= 190 && clock.elapsed() < settleMs,
                     qPrintable(QString::number(clock.elapsed())));
        else
            QVERIFY2(clock.elapsed() >= settleMs, qPrintable(QString::number(clock.elapsed())));
    }
    QCOMPARE(port.answered(), !silent);
    port.close();
    QTRY_COMPARE_WITH_TIMEOUT(supply->received(sim::Port::Setup).join(), items.join(), 3000);
}

void TestEngineModule::setupPortRefusedOrMistyped()
{
    const auto supply = startSupply();
    SetupPort port;
    // The address only as written: a leading zero names another address.
    QVERIFY(!port.open(expected::octalSpelling(supply->address()), 2000));
    supply->setPortRefused(sim::Port::Setup, true);
    QVERIFY(!port.open(supply->address(), 2000));
    QCOMPARE(supply->received(sim::Port::Setup), QList<QByteArray>());
}

QTEST_GUILESS_MAIN(TestEngineModule)
#include "tst_engine_module.moc"
