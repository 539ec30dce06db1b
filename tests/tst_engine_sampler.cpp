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
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <map>
#include <memory>

using engine::Kind;
using engine::Sample;
using engine::Sampler;
using engine::Trouble;
using namespace enginetest;

// Drives samplers on the test's own event loop against a scripted supply and checks what they
// emit. The tests set replies or a fault on the supply, take samples, mostly through sampleOnce,
// and compare the values and the change signals with what the supply was told to do.
// distinctReplies and checkOwnValues belong together: the first plants the numbers the second
// expects, so they must be changed together. The spies on trouble and answering are attached
// before the first sample, so a signal from the very start is counted too.
Q_DECLARE_METATYPE(sim::Fault)

namespace {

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
    // The trouble is carried as an int and cast back to Trouble in the test.
    QTest::addColumn<int>("trouble");
    QTest::newRow("NUL bytes") << sim::Fault::NulBytes << QByteArray() << int(Trouble::NulBytes);
    QTest::newRow("1 MB line") << sim::Fault::Flood << QByteArray() << int(Trouble::OverlongLine);
    QTest::newRow("closed inside a reply")
        << sim::Fault::Drop << QByteArray() << int(Trouble::ClosedMidReply);
    // The status command is answered under the current's key, so the 1.0 must be reported as stale
    // and not taken for a reading. An empty mstReply in the other rows leaves the status reply
    // alone.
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
    // A link given up for a flood waits out its backoff first.
    QElapsedTimer clock;
    clock.start();
    do {
        QVERIFY(sampleOnce(sampler, &sample, supply.get(), &before));
    } while (!sample.answered && clock.elapsed() < 10000);
    for (int i = 0; i < 3; ++i)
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

void TestEngineSampler::floodGivenUp()
{
    auto supply = startStampedSupply();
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
    // Every open and flood, in the order they came: 'o' or 'f' and the time.
    QList<QPair<char, qint64>> events;
    QObject::connect(&sampler.link(), &engine::Link::lost, &sampler, [&](Trouble why) {
        if (why == Trouble::Flood) {
            losses << clock.elapsed();
            events.append({'f', clock.elapsed()});
        }
    });
    QObject::connect(&sampler.link(), &engine::Link::opened, &sampler, [&]() {
        opens << clock.elapsed();
        events.append({'o', clock.elapsed()});
    });
    while (losses.size() < 3 && clock.elapsed() < 15000) {
        QVERIFY(sampleOnce(sampler, &sample));
        if (!sampler.link().isUp() && !losses.isEmpty() && sample.trouble == Trouble::None)
            QFAIL("a sample after the flood does not name it");
    }
    QCOMPARE(losses.size(), 3);
    QVERIFY(opens.size() >= 2);
    // The first open after each flood waits out its backoff; a loss for
    // another reason meanwhile (a loaded machine) reopens without one.
    int floods = 0;
    for (int i = 0; i < events.size(); ++i) {
        if (events.at(i).first != 'f')
            continue;
        ++floods;
        for (int j = i + 1; j < events.size(); ++j) {
            if (events.at(j).first != 'o')
                continue;
            const qint64 after = events.at(j).second - events.at(i).second;
            QVERIFY2(
                after >= engine::floodBackoffMs(floods),
                qPrintable(QStringLiteral("open %1 ms after flood %2").arg(after).arg(floods)));
            break;
        }
    }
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
    Counts before;
    do {
        QVERIFY(sampleOnce(sampler, &sample));
    } while (!sample.answered && clock.elapsed() < 20000);
    QVERIFY(sampleOnce(sampler, &sample, supply.get(), &before));
    checkOwnValues(sample, *supply, before);
    for (int i = 0; i < protocol::readingCount; ++i)
        QVERIFY(sample.values[size_t(i)]);
    QCOMPARE(troubles.last().at(0).value<Trouble>(), Trouble::None);
}

// The sampler needs an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestEngineSampler)
#include "tst_engine_sampler.moc"
