// SPDX-License-Identifier: MIT
// The link engine's event-driven sampler against simulated supplies: the
// readings in the table's order, many samplers side by side on one loop, each
// value on its own reading, and misbehaviour reported in words as it starts
// and stops.

#include "enginehelpers.h"

#include "engine/sampler.h"
#include "protocol/commands.h"
#include "protocol/readings.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using engine::Kind;
using engine::Sample;
using engine::Sampler;
using engine::Trouble;
using namespace enginetest;

Q_DECLARE_METATYPE(sim::Fault)

namespace {

// Runs one sample to its end; false when it outlasted the bound.
bool sampleOnce(Sampler &sampler, Sample *out, int boundMs = 15000)
{
    QSignalSpy spy(&sampler, &Sampler::sampled);
    if (!sampler.start())
        return false;
    if (!spy.wait(boundMs))
        return false;
    *out = spy.takeFirst().at(0).value<Sample>();
    return true;
}

// The supply's own values, for each row of the readings table.
void checkOwnValues(const Sample &sample, const sim::SimulatedSupply &supply)
{
    for (int i = 0; i < protocol::readingCount; ++i) {
        const protocol::ReadingRow &row = protocol::readingRows()[i];
        const std::optional<double> value = sample.values[size_t(i)];
        if (!value)
            continue;
        switch (row.reading) {
        case protocol::Reading::Current:
            QCOMPARE(*value, supply.measuredCurrent());
            break;
        case protocol::Reading::MosfetTemp:
            QCOMPARE(*value, 31.0);
            break;
        case protocol::Reading::ShuntTemp:
            QCOMPARE(*value, 32.0);
            break;
        case protocol::Reading::DcLink:
            QCOMPARE(*value, 48.0);
            break;
        case protocol::Reading::Voltage:
            QCOMPARE(*value, 12.5);
            break;
        case protocol::Reading::Status:
            QVERIFY(*value == 0 || *value == 1);
            break;
        }
    }
}

// Gives every reading a value of its own, so one on another's place shows.
void distinctReplies(sim::SimulatedSupply &supply)
{
    supply.setReply("MRT", "MRT:31.00\r");
    supply.setReply("MRTS", "MRTS:32.00\r");
    supply.setReply("MRP", "MRP:48.00\r");
    supply.setReply("MRV", "MRV:12.500 V\r");
}

// Adds up the bytes a link's trace shows received, runs ('S'x16384) included.
class ReceivedBytes : public engine::WireSink
{
public:
    bool enabled() const override { return true; }
    void write(const QString &line) override
    {
        const int at = line.indexOf(QLatin1String(" < "));
        if (at < 0)
            return;
        static const QRegularExpression run(QStringLiteral("'.'x(\\d+)"));
        for (auto match = run.globalMatch(line.mid(at)); match.hasNext();)
            total += match.next().captured(1).toLongLong();
    }
    qint64 total = 0;
};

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
    void floodGivenUp();
};

void TestEngineSampler::samplesEveryReading()
{
    auto supply = startSupply();
    supply->setOutput(true);
    distinctReplies(*supply);
    Sampler sampler(optionsFor(*supply));
    Sample sample;
    QVERIFY(sampleOnce(sampler, &sample));
    QVERIFY(sample.answered);
    QCOMPARE(sample.trouble, Trouble::None);
    for (int i = 0; i < protocol::readingCount; ++i)
        QVERIFY2(sample.values[size_t(i)], protocol::readingRows()[i].key);
    QCOMPARE(sample.statusWord, std::optional<int>(1));
    checkOwnValues(sample, *supply);
    // The commands went out in the table's poll order, after the test command.
    QStringList sent;
    for (const QByteArray &item : supply->received(sim::Port::Command))
        sent << QString::fromLatin1(item);
    QStringList expected{QStringLiteral("TEST\r\n")};
    for (int i = 0; i < protocol::readingCount; ++i)
        expected << QString::fromLatin1(protocol::readingRows()[i].command);
    QCOMPARE(sent, expected);
}

void TestEngineSampler::samplersSideBySide()
{
    // A dead supply never delays the live ones on the same loop.
    auto live = startSupply();
    distinctReplies(*live);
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
        QVERIFY(liveSampler.start());
        QVERIFY(liveSpy.wait(2000));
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
    auto supply = startSupply();
    distinctReplies(*supply);
    Sampler sampler(optionsFor(*supply));
    QSignalSpy troubles(&sampler, &Sampler::troubleChanged);
    Sample sample;
    QVERIFY(sampleOnce(sampler, &sample));
    QCOMPARE(troubles.size(), 0);

    supply->setFault(fault, fault == sim::Fault::Flood ? 1 << 20 : 0);
    if (!mstReply.isEmpty())
        supply->setReply("MST", mstReply);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(sampleOnce(sampler, &sample));
        checkOwnValues(sample, *supply);
    }
    QCOMPARE(troubles.size(), 1);
    QCOMPARE(troubles.first().at(0).value<Trouble>(), Trouble(trouble));
    QCOMPARE(troubles.first().at(1).toString(), engine::troubleText(Trouble(trouble)));
    QVERIFY(!troubles.first().at(1).toString().isEmpty());

    // Once the supply behaves again, one line says so.
    supply->setFault(sim::Fault::None);
    supply->clearReplies();
    distinctReplies(*supply);
    // A link given up for a flood waits out its backoff first.
    QElapsedTimer clock;
    clock.start();
    do {
        QVERIFY(sampleOnce(sampler, &sample));
    } while (!sample.answered && clock.elapsed() < 10000);
    for (int i = 0; i < 3; ++i)
        QVERIFY(sampleOnce(sampler, &sample));
    QVERIFY(sample.answered);
    QCOMPARE(troubles.size(), 2);
    QCOMPARE(troubles.last().at(0).value<Trouble>(), Trouble::None);
    for (int i = 0; i < protocol::readingCount; ++i)
        QVERIFY(sample.values[size_t(i)]);
}

void TestEngineSampler::answeringChanges()
{
    auto supply = startSupply();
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
    for (int i = 0; i < 6 && !sample.values[0]; ++i)
        QVERIFY(sampleOnce(sampler, &sample));
    QVERIFY(sample.values[0]);
    QCOMPARE(answering.size(), 2);
    QCOMPARE(answering.last().at(0).toBool(), true);
}

void TestEngineSampler::floodGivenUp()
{
    auto supply = startSupply();
    distinctReplies(*supply);
    engine::LinkOptions options = optionsFor(*supply);
    const auto received = std::make_shared<ReceivedBytes>();
    options.wireSink = received;
    Sampler sampler(options);
    Sample sample;
    QVERIFY(sampleOnce(sampler, &sample));
    QVERIFY(sample.answered);

    // Each link given up for the flood is opened again only after a backoff
    // that grows; the samples meanwhile are gaps that keep naming the flood.
    supply->setFault(sim::Fault::Stream);
    QSignalSpy troubles(&sampler, &Sampler::troubleChanged);
    QSignalSpy answering(&sampler, &Sampler::answeringChanged);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> losses;
    QList<qint64> opens;
    QObject::connect(&sampler.link(), &engine::Link::lost, &sampler, [&](Trouble why) {
        if (why == Trouble::Flood)
            losses << clock.elapsed();
    });
    QObject::connect(&sampler.link(), &engine::Link::opened, &sampler,
                     [&]() { opens << clock.elapsed(); });
    while (losses.size() < 3 && clock.elapsed() < 15000) {
        QVERIFY(sampleOnce(sampler, &sample));
        if (!sampler.link().isUp() && !losses.isEmpty() && sample.trouble == Trouble::None)
            QFAIL("a sample after the flood does not name it");
    }
    QCOMPARE(losses.size(), 3);
    QCOMPARE(opens.size(), 2);
    for (int i = 0; i < opens.size(); ++i)
        QVERIFY2(opens.at(i) - losses.at(i) >= engine::floodBackoffMs(i + 1),
                 qPrintable(QStringLiteral("open %1 ms after flood %2")
                                .arg(opens.at(i) - losses.at(i))
                                .arg(i + 1)));
    QCOMPARE(engine::floodBackoffMs(2), 2 * engine::floodBackoffMs(1));
    QCOMPARE(engine::floodBackoffMs(100), engine::floodBackoffLastMs);
    // Three links of three flooded exchanges each read a few drains' worth,
    // not the stream: a drain stops reading at its bound.
    QVERIFY2(received->total < 4 << 20, qPrintable(QString::number(received->total)));
    // The flood is named (a stream reads as lines over the bound, or as a
    // flood) and never reported over while held: nor as silence.
    QVERIFY(!troubles.isEmpty());
    for (const QList<QVariant> &report : troubles) {
        const Trouble trouble = report.at(0).value<Trouble>();
        QVERIFY2(trouble == Trouble::Flood || trouble == Trouble::OverlongLine,
                 qPrintable(report.at(1).toString()));
    }
    QCOMPARE(answering.size(), 0);

    // A supply that behaves again is sampled whole once its backoff is over.
    supply->setFault(sim::Fault::None);
    do {
        QVERIFY(sampleOnce(sampler, &sample));
    } while (!sample.answered && clock.elapsed() < 20000);
    QVERIFY(sampleOnce(sampler, &sample));
    checkOwnValues(sample, *supply);
    for (int i = 0; i < protocol::readingCount; ++i)
        QVERIFY(sample.values[size_t(i)]);
    QCOMPARE(troubles.last().at(0).value<Trouble>(), Trouble::None);
}

QTEST_GUILESS_MAIN(TestEngineSampler)
#include "tst_engine_sampler.moc"
