// SPDX-License-Identifier: MIT
// The monitor's history on plain samples: where a trend's line breaks, and a
// ring whose memory stops growing once it is full.

#include "history.h"
#include "runstext.h"

#include <QTest>

#include <cmath>
#include <limits>

using monitor::History;
using monitor::Run;
using protocol::Reading;

namespace {

// These tests feed a history samples with made-up times, so no clock, supply or window is
// involved. The numbered helper builds each value from the sample's number and the reading's
// index, so a value read back shows which sample and reading it came from, even after the ring has
// wrapped or been resized. One pair of tests covers when two samples are joined and how runs
// break; the other two cover the ring's memory, order and capacity.
constexpr qint64 startMs = 1767225600000; // 2026-01-01T00:00:00Z

// A sample whose every value names it: n-th sample, reading r gives n + r / 10.
engine::Sample numbered(int n, qint64 timeMs, bool answered = true)
{
    engine::Sample sample;
    sample.host = QStringLiteral("127.0.0.1");
    sample.time = QDateTime::fromMSecsSinceEpoch(timeMs, Qt::UTC);
    sample.answered = answered;
    // Sample 7 gives 7.4 for the reading with index 4. An unanswered sample skips the loop, so its
    // values stay empty.
    for (int r = 0; answered && r < protocol::readingCount; ++r)
        sample.values[size_t(r)] = n + r / 10.0;
    if (answered) {
        // The status overwrites the value from the loop, and the same number goes into statusWord,
        // so the two agree as they would for one word.
        sample.values[size_t(Reading::Status)] = double(0x100 + n);
        sample.statusWord = 0x100 + n;
    }
    return sample;
}

} // namespace

class TestMonitorHistory : public QObject
{
    Q_OBJECT

private slots:
    void joined_data();
    void joined();
    void runs_data();
    void runs();
    void ringBounded();
    void capacityChanged();
};

void TestMonitorHistory::joined_data()
{
    QTest::addColumn<qint64>("previous");
    QTest::addColumn<qint64>("next");
    QTest::addColumn<bool>("joined");
    QTest::newRow("one period") << qint64(1000) << qint64(1100) << true;
    // Together with the next row this fixes the limit: a difference of 300 ms is still joined, 301
    // ms is not.
    QTest::newRow("late, within the gap") << qint64(1000) << qint64(1300) << true;
    QTest::newRow("just past the gap") << qint64(1000) << qint64(1301) << false;
    QTest::newRow("an hour away") << qint64(1000) << qint64(3601000) << false;
    QTest::newRow("the same instant") << qint64(1000) << qint64(1000) << true;
    // A negative difference is below the limit too, but has to break the line all the same.
    QTest::newRow("the clock went back") << qint64(1000) << qint64(999) << false;
}

void TestMonitorHistory::joined()
{
    QFETCH(qint64, previous);
    QFETCH(qint64, next);
    QFETCH(bool, joined);
    QCOMPARE(monitor::joined(previous, next), joined);
}

void TestMonitorHistory::runs_data()
{
    // One character per sample, 100 ms apart: 'v' the current came, 'o' only another
    // reading was missed, '-' the current was missed, 'x' nothing answered, 'n' the
    // supply sent "nan"; '|' a pause of a second before the next sample.
    QTest::addColumn<QString>("samples");
    QTest::addColumn<QString>("runs");
    QTest::newRow("all came") << "vvvvv"
                              << "0-4";
    QTest::newRow("another reading missed") << "vvoovv"
                                            << "0-5";
    QTest::newRow("the reading missed") << "vv-vv"
                                        << "0-1,3-4";
    QTest::newRow("not answering") << "vvxxxvv"
                                   << "0-1,5-6";
    // The '|' adds no sample, so the indices run on: the third sample is at 200 ms and the fourth
    // at 1300 ms, a gap of 1100 ms between indices 2 and 3.
    QTest::newRow("a pause") << "vvv|vv"
                             << "0-2,3-4";
    // A sample with no neighbour is still a run, starting and ending at the same index.
    QTest::newRow("a lone sample") << "vx-vxv"
                                   << "0-0,3-3,5-5";
    QTest::newRow("gaps at both ends") << "xxvvv--"
                                       << "2-4";
    QTest::newRow("nan is no value") << "vvnvv"
                                     << "0-1,3-4";
    QTest::newRow("nothing came") << "xx-x"
                                  << "";
}

void TestMonitorHistory::runs()
{
    QFETCH(QString, samples);
    QFETCH(QString, runs);
    // The capacity exceeds the longest row, so nothing is dropped and an index in the history is
    // the character's place, pauses aside.
    History history(100);
    qint64 timeMs = startMs;
    int n = 0;
    for (const QChar c : samples) {
        if (c == QLatin1Char('|')) {
            timeMs += 1000;
            continue;
        }
        // Only 'x' leaves the whole sample unanswered; the other letters start from a full sample
        // and spoil one value.
        engine::Sample sample = numbered(n, timeMs, c != QLatin1Char('x'));
        if (c == QLatin1Char('o'))
            sample.values[size_t(Reading::DcLink)].reset();
        if (c == QLatin1Char('-'))
            sample.values[size_t(Reading::Current)].reset();
        if (c == QLatin1Char('n'))
            sample.values[size_t(Reading::Current)] = std::numeric_limits<double>::quiet_NaN();
        history.append(sample);
        // Time advances for missed samples as well, so in those rows the missing value breaks the
        // run and not the time alone.
        timeMs += monitor::samplePeriodMs;
        ++n;
    }
    QCOMPARE(runsText(history.runs(Reading::Current, 0, history.size() - 1)), runs);
}

void TestMonitorHistory::ringBounded()
{
    // An hour at 10 Hz; the ring's memory is fixed once it is full.
    const int capacity = 3600 * 1000 / monitor::samplePeriodMs;
    QCOMPARE(capacity, 36000);
    History history(capacity);
    const int extra = 5000;
    qint64 bytesWhenFull = 0;
    for (int n = 0; n < capacity + extra; ++n) {
        // One sample in seven, those with n % 7 == 3, is unanswered, so gaps are overwritten and
        // kept in the ring as well as values.
        history.append(numbered(n, startMs + qint64(n) * monitor::samplePeriodMs, n % 7 != 3));
        if (n + 1 == capacity)
            bytesWhenFull = history.bytes();
        // Checked after each sample, so that growing towards the full size may not overshoot it
        // even for a moment.
        QVERIFY(history.bytes() <= qint64(capacity) * History::bytesPerSample);
    }
    QCOMPARE(bytesWhenFull, qint64(capacity) * History::bytesPerSample);
    QCOMPARE(history.bytes(), bytesWhenFull);
    QCOMPARE(history.size(), capacity);
    qInfo("%d bytes per sample, %lld per supply for an hour, %lld for 64 supplies",
          History::bytesPerSample, history.bytes(), 64 * history.bytes());

    // Oldest first, each sample its own, the oldest dropped.
    for (int i : {0, 1, capacity / 2, capacity - 1}) {
        // Of the 41000 samples the first 5000 are dropped, so index i holds sample 5000 + i. Index
        // 1 is sample 5001, and 5001 % 7 is 3, which makes it the unanswered one of the four; the
        // others carry values.
        const int n = extra + i;
        QCOMPARE(history.timeMs(i), startMs + qint64(n) * monitor::samplePeriodMs);
        QCOMPARE(history.answered(i), n % 7 != 3);
        if (n % 7 == 3) {
            QCOMPARE(history.value(i, Reading::Current), std::optional<double>());
            QCOMPARE(history.value(i, Reading::Status), std::optional<double>());
            continue;
        }
        QCOMPARE(history.value(i, Reading::Current), std::optional<double>(n));
        QCOMPARE(history.value(i, Reading::ShuntTemp), std::optional<double>(n + 0.5));
        QCOMPARE(history.value(i, Reading::Status), std::optional<double>(0x100 + n));
        QCOMPARE(history.values(i)[size_t(Reading::MosfetTemp)], std::optional<double>(n + 0.4));
    }
    // The search gives the first sample at or after a time: sample 5010 is now index 10, a time
    // before the oldest kept sample gives 0, and one past the newest gives the size, an index no
    // sample has.
    QCOMPARE(history.firstFrom(startMs + qint64(extra + 10) * monitor::samplePeriodMs), 10);
    QCOMPARE(history.firstFrom(startMs), 0);
    QCOMPARE(history.firstFrom(startMs + qint64(capacity + extra) * monitor::samplePeriodMs),
             capacity);
}

void TestMonitorHistory::capacityChanged()
{
    // The ring has wrapped by the time it is resized: of samples 0 to 24 it holds 15 to 24, and
    // cutting it to 4 leaves 21 to 24.
    History history(10);
    for (int n = 0; n < 25; ++n)
        history.append(numbered(n, startMs + n * 100));
    // Shorter: the newest stay.
    history.setCapacity(4);
    QCOMPARE(history.size(), 4);
    QCOMPARE(history.value(0, Reading::Current), std::optional<double>(21));
    QCOMPARE(history.value(3, Reading::Current), std::optional<double>(24));
    QVERIFY(history.bytes() <= 4 * History::bytesPerSample);
    // Longer: room for more, nothing made up.
    history.setCapacity(8);
    QCOMPARE(history.size(), 4);
    // Six more samples after the four kept make 21 to 30, two more than fit, so 21 and 22 go and
    // index 0 is sample 23.
    for (int n = 25; n < 31; ++n)
        history.append(numbered(n, startMs + n * 100));
    QCOMPARE(history.size(), 8);
    QCOMPARE(history.value(0, Reading::Current), std::optional<double>(23));
    QCOMPARE(history.value(7, Reading::Current), std::optional<double>(30));
    QCOMPARE(history.bytes(), 8 * History::bytesPerSample);
}

// The history is tested on plain values and needs no event loop, so no application object is
// created.
QTEST_APPLESS_MAIN(TestMonitorHistory)
#include "tst_monitor_history.moc"
