// SPDX-License-Identifier: MIT
#ifndef MONITOR_HISTORY_H
#define MONITOR_HISTORY_H

#include "engine/sampler.h"
#include "protocol/readings.h"
#include "protocol/samplecsv.h"

#include <QVector>

#include <optional>
#include <vector>

// A supply's recent samples in a ring of fixed size, and the rule that
// decides where a trend's line is broken: the plot draws from here and the
// export writes from here, so both show the same samples and the same gaps.
namespace monitor {

/// The pace at which the monitor samples each supply.
inline constexpr int samplePeriodMs = 100;

/// A pause between two samples longer than this many periods breaks a line:
/// nothing is known of the supply in between.
inline constexpr int gapPeriods = 3;

/// True when a line may join a sample taken at previousMs to the next one at
/// ms: the second came in order, within gapPeriods sample periods.
bool joined(qint64 previousMs, qint64 ms);

/// Samples from..to (inclusive, oldest first) that form one unbroken line.
struct Run {
    int from;
    int to;
    bool operator==(const Run &other) const { return from == other.from && to == other.to; }
};

/// The unbroken lines of one reading over samples first..last, given each
/// sample's time and whether the reading came in it: a sample without the
/// reading (missed, or nothing answered at all) ends a line, and so does a
/// pause (joined()). A lone sample is a run of its own.
template <typename Time, typename Has>
QVector<Run> runsOf(int first, int last, Time timeMs, Has has)
{
    QVector<Run> runs;
    for (int i = first; i <= last; ++i) {
        if (!has(i))
            continue;
        if (!runs.isEmpty() && runs.last().to == i - 1 && joined(timeMs(i - 1), timeMs(i)))
            runs.last().to = i;
        else
            runs.append({i, i});
    }
    return runs;
}

/// One supply's samples, the newest `capacity` of them; the oldest drop out
/// as new ones come. Memory grows with the samples until the ring is full and
/// stays fixed from then on: bytesPerSample for each place in the ring.
class History
{
public:
    explicit History(int capacity);

    /// Keeps the newest samples that fit a ring of this many.
    void setCapacity(int capacity);
    int capacity() const { return limit; }
    /// Samples held, at most capacity().
    int size() const { return count; }

    /// Adds a sample, answered or not; the oldest drops out when the ring is full.
    void append(const engine::Sample &sample);
    void clear();
    /// The address of the supply's latest sample.
    const QString &host() const { return address; }

    // Sample i, counted from the oldest held (0) to the newest (size() - 1).
    qint64 timeMs(int i) const { return at(i).timeMs; }
    /// Anything at all came from the supply during the sample.
    bool answered(int i) const { return at(i).flags & answeredFlag; }
    /// The reading's value, nothing when it was missed.
    std::optional<double> value(int i, protocol::Reading reading) const;
    /// Every reading of the sample, as the CSV rule takes them.
    protocol::ReadingValues values(int i) const;

    /// The first sample taken at or after ms; size() when there is none.
    int firstFrom(qint64 ms) const;
    /// The unbroken lines of a reading over samples first..last (runsOf()).
    QVector<Run> runs(protocol::Reading reading, int first, int last) const;

    /// The bytes the ring holds for its samples.
    qint64 bytes() const { return qint64(ring.capacity()) * qint64(sizeof(Entry)); }

private:
    // Compact: the time in ms, the five numbers as doubles (full precision, so
    // an export writes what the supply sent), the status word and one bit per
    // reading that came.
    struct Entry {
        qint64 timeMs;
        double numbers[protocol::readingCount - 1];
        qint32 statusWord;
        quint8 flags;
    };
    static constexpr quint8 answeredFlag = 1 << protocol::readingCount;

    const Entry &at(int i) const { return ring[size_t((head + i) % int(ring.size()))]; }
    static int numberSlot(protocol::Reading reading);

    std::vector<Entry> ring;
    // The oldest sample's place once the ring is full; 0 until then.
    int head = 0;
    int count = 0;
    int limit;
    QString address;

public:
    /// The memory of one place in the ring.
    static constexpr int bytesPerSample = int(sizeof(Entry));
};

} // namespace monitor

#endif
