// SPDX-License-Identifier: MIT
// The link engine's event-driven sampler against simulated supplies: the
// readings in the table's order, many samplers side by side on one loop, each
// value the answer to its own exchange (the supplies stamp them), and
// misbehaviour reported in words as it starts and stops.

#include "enginehelpers.h"

#include "engine/sampler.h"
#include "protocol/commands.h"
#include "protocol/readings.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <map>

using engine::Kind;
using engine::Sample;
using engine::Sampler;
using engine::Trouble;
using namespace enginetest;

Q_DECLARE_METATYPE(sim::Fault)

namespace {

/// The commands the supply answered, counted per reading's keyword.
using Counts = std::map<QByteArray, int>;

Counts counted(const sim::SimulatedSupply &supply)
{
    Counts counts;
    for (int i = 0; i < protocol::readingCount; ++i) {
        const QByteArray keyword = keywordOf(protocol::readingRows()[i].reading);
        counts[keyword] = int(supply.sent(keyword).size());
    }
    return counts;
}

// Runs one sample to its end; false when it outlasted the bound. Its own
// exchanges are those the supply answered meanwhile, from `before` on.
bool sampleOnce(Sampler &sampler, Sample *out, const sim::SimulatedSupply *supply = nullptr,
                Counts *before = nullptr, int boundMs = 15000)
{
    QSignalSpy spy(&sampler, &Sampler::sampled);
    if (supply && before)
        *before = counted(*supply);
    if (!sampler.start())
        return false;
    if (!spy.wait(boundMs))
        return false;
    *out = spy.takeFirst().at(0).value<Sample>();
    return true;
}

// Every value is the supply's answer to that very sample's exchange of its
// reading, and every answer that went out whole in time is in it.
void checkOwnValues(const Sample &sample, const sim::SimulatedSupply &supply, const Counts &before)
{
    for (int i = 0; i < protocol::readingCount; ++i) {
        const QByteArray keyword = keywordOf(protocol::readingRows()[i].reading);
        const QList<sim::SentReply> own = supply.sent(keyword).mid(before.at(keyword));
        const std::optional<double> value = sample.values[size_t(i)];
        if (value) {
            QCOMPARE(conformance::notAnswerOf(keyword, *value, own), QString());
        } else {
            for (const sim::SentReply &exchange : own)
                QVERIFY2(!conformance::onTime(exchange, 50),
                         qPrintable(keyword + " answered in time, not delivered"));
        }
    }
}

} // namespace

class TestEngineSampler : public QObject
{
    Q_OBJECT

private slots:
    void samplesEveryReading();
    void samplersSideBySide();
    void misbehaviourReported_data();
    void misbehaviourReported();
    void answeringChanges();
};

void TestEngineSampler::samplesEveryReading()
{
    auto supply = startStampedSupply();
    supply->setOutput(true);
    Sampler sampler(optionsFor(*supply));
    Sample sample;
    Counts before;
    QVERIFY(sampleOnce(sampler, &sample, supply.get(), &before));
    QVERIFY(sample.answered);
    QCOMPARE(sample.trouble, Trouble::None);
    for (int i = 0; i < protocol::readingCount; ++i)
        QVERIFY2(sample.values[size_t(i)], protocol::readingRows()[i].key);
    QVERIFY(sample.statusWord);
    QCOMPARE(*sample.statusWord & 0xFF, 1);
    checkOwnValues(sample, *supply, before);
    // The commands went out in the table's poll order, after the test command.
    QStringList sent;
    for (const QByteArray &item : supply->received(sim::Port::Command))
        sent << QString::fromLatin1(item);
    QStringList expected{QStringLiteral("TEST\r\n")};
    for (int i = 0; i < protocol::readingCount; ++i)
        expected << QString::fromLatin1(protocol::readingRows()[i].command);
    QCOMPARE(sent, expected);
    // Sample after sample, each its own exchanges' answers.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(sampleOnce(sampler, &sample, supply.get(), &before));
        checkOwnValues(sample, *supply, before);
    }
}

void TestEngineSampler::samplersSideBySide()
{
    // A dead supply never delays the live ones on the same loop.
    auto live = startStampedSupply();
    auto dead = startSupply();
    dead->setPortSilent(sim::Port::Command, true);
    Sampler liveSampler(optionsFor(*live));
    Sampler deadSampler(optionsFor(*dead));
    QSignalSpy liveSpy(&liveSampler, &Sampler::sampled);
    QSignalSpy deadSpy(&deadSampler, &Sampler::sampled);
    QVERIFY(deadSampler.start());
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 5; ++i) {
        const Counts before = counted(*live);
        QVERIFY(liveSampler.start());
        QVERIFY(liveSpy.wait(2000));
        checkOwnValues(liveSpy.last().at(0).value<Sample>(), *live, before);
    }
    QVERIFY2(clock.elapsed() < 900, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(deadSpy.isEmpty() || !deadSpy.first().at(0).value<Sample>().answered);
    QTRY_COMPARE_WITH_TIMEOUT(deadSpy.size(), 1, 5000);
    QVERIFY(!deadSpy.first().at(0).value<Sample>().answered);
}

void TestEngineSampler::misbehaviourReported_data()
{
    QTest::addColumn<sim::Fault>("fault");
    QTest::addColumn<QByteArray>("mstReply");
    QTest::addColumn<int>("trouble");
    QTest::newRow("NUL bytes") << sim::Fault::NulBytes << QByteArray() << int(Trouble::NulBytes);
    QTest::newRow("1 MB line") << sim::Fault::Flood << QByteArray() << int(Trouble::OverlongLine);
    QTest::newRow("closed inside a reply")
        << sim::Fault::Drop << QByteArray() << int(Trouble::ClosedMidReply);
    QTest::newRow("another command's key")
        << sim::Fault::None << QByteArray("#MRI:1.0\r") << int(Trouble::StaleKeys);
}

void TestEngineSampler::misbehaviourReported()
{
    QFETCH(sim::Fault, fault);
    QFETCH(QByteArray, mstReply);
    QFETCH(int, trouble);
    auto supply = startStampedSupply();
    Sampler sampler(optionsFor(*supply));
    QSignalSpy troubles(&sampler, &Sampler::troubleChanged);
    Sample sample;
    Counts before;
    QVERIFY(sampleOnce(sampler, &sample, supply.get(), &before));
    checkOwnValues(sample, *supply, before);
    QCOMPARE(troubles.size(), 0);

    supply->setFault(fault, fault == sim::Fault::Flood ? 1 << 20 : 0);
    if (!mstReply.isEmpty())
        supply->setReply("MST", mstReply);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(sampleOnce(sampler, &sample, supply.get(), &before));
        checkOwnValues(sample, *supply, before);
    }
    QCOMPARE(troubles.size(), 1);
    QCOMPARE(troubles.first().at(0).value<Trouble>(), Trouble(trouble));
    QCOMPARE(troubles.first().at(1).toString(), engine::troubleText(Trouble(trouble)));
    QVERIFY(!troubles.first().at(1).toString().isEmpty());

    // Once the supply behaves again, one line says so.
    supply->setFault(sim::Fault::None);
    supply->clearReplies();
    for (int i = 0; i < 4; ++i)
        QVERIFY(sampleOnce(sampler, &sample, supply.get(), &before));
    checkOwnValues(sample, *supply, before);
    QVERIFY(sample.answered);
    QCOMPARE(troubles.size(), 2);
    QCOMPARE(troubles.last().at(0).value<Trouble>(), Trouble::None);
    for (int i = 0; i < protocol::readingCount; ++i)
        QVERIFY(sample.values[size_t(i)]);
}

void TestEngineSampler::answeringChanges()
{
    auto supply = startStampedSupply();
    Sampler sampler(optionsFor(*supply));
    QSignalSpy answering(&sampler, &Sampler::answeringChanged);
    Sample sample;
    QVERIFY(sampleOnce(sampler, &sample));
    QCOMPARE(answering.size(), 0);
    supply->setPortSilent(sim::Port::Command, true);
    QVERIFY(sampleOnce(sampler, &sample));
    QVERIFY(!sample.answered);
    QCOMPARE(answering.size(), 1);
    QCOMPARE(answering.last().at(0).toBool(), false);
    supply->setPortSilent(sim::Port::Command, false);
    // The late line of the silent sample is waited for once, then all is read.
    Counts before;
    for (int i = 0; i < 6 && !sample.values[0]; ++i)
        QVERIFY(sampleOnce(sampler, &sample, supply.get(), &before));
    QVERIFY(sample.values[0]);
    checkOwnValues(sample, *supply, before);
    QCOMPARE(answering.size(), 2);
    QCOMPARE(answering.last().at(0).toBool(), true);
}

QTEST_GUILESS_MAIN(TestEngineSampler)
#include "tst_engine_sampler.moc"
