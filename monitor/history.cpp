// SPDX-License-Identifier: MIT
#include "history.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace monitor {

// Stores samples in a ring that grows to its limit and then overwrites the oldest, and finds the
// unbroken stretches of a reading in it. append() packs a sample into an Entry whose flag bits
// tell which readings came; value() unpacks it by the same bits. Indexes count from the oldest
// sample, which at() maps through head. Samples 300 ms apart still join, 301 ms or a step back in
// time does not.
bool joined(qint64 previousMs, qint64 ms)
{
    return ms >= previousMs && ms - previousMs <= qint64(gapPeriods) * samplePeriodMs;
}

History::History(int capacity) : limit(std::max(1, capacity)) {}

// Status has no place in numbers, so readings after it move down one slot. Never call this for
// Status: it would get the next reading's slot.
int History::numberSlot(protocol::Reading reading)
{
    const int index = int(reading);
    return index > int(protocol::Reading::Status) ? index - 1 : index;
}

void History::setCapacity(int capacity)
{
    capacity = std::max(1, capacity);
    if (capacity == limit)
        return;
    // The newest samples are copied out in order while head still fits the old ring: with 5 held
    // and room for 3, samples 2 to 4. Starting again at head 0 lets push_back() follow the newest.
    const int kept = std::min(count, capacity);
    std::vector<Entry> fresh;
    fresh.reserve(size_t(std::min(capacity, std::max(kept, 1))));
    for (int i = count - kept; i < count; ++i)
        fresh.push_back(at(i));
    ring.swap(fresh);
    head = 0;
    count = kept;
    limit = capacity;
}

void History::append(const engine::Sample &sample)
{
    if (sample.host != address)
        address = sample.host;
    Entry entry;
    entry.timeMs = sample.time.toMSecsSinceEpoch();
    entry.statusWord = sample.statusWord.value_or(0);
    entry.flags = sample.answered ? answeredFlag : 0;
    // NaN only fills the gap; the flag bit decides whether a reading came, since a supply may send
    // NaN itself.
    for (double &number : entry.numbers)
        number = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < protocol::readingCount; ++i) {
        const std::optional<double> &value = sample.values[size_t(i)];
        if (!value)
            continue;
        entry.flags |= quint8(1 << i);
        const auto reading = protocol::Reading(i);
        if (reading == protocol::Reading::Status)
            entry.statusWord = qint32(*value);
        else
            entry.numbers[numberSlot(reading)] = *value;
    }
    if (count < limit) {
        // Grows by doubling up to the ring's size exactly, never past it.
        if (ring.size() == ring.capacity())
            ring.reserve(std::min(size_t(limit), std::max(size_t(1024), 2 * ring.capacity())));
        ring.push_back(entry);
        ++count;
        return;
    }
    // When full, head marks the oldest entry: it is overwritten and the next becomes the oldest.
    // With a limit of 3, head goes 0, 1, 2, 0.
    ring[size_t(head)] = entry;
    head = (head + 1) % int(ring.size());
}

void History::clear()
{
    // Swapping with an empty vector frees the memory, which clear() on the vector would keep.
    std::vector<Entry>().swap(ring);
    head = 0;
    count = 0;
}

std::optional<double> History::value(int i, protocol::Reading reading) const
{
    const Entry &entry = at(i);
    if (!(entry.flags & (1 << int(reading))))
        return std::nullopt;
    if (reading == protocol::Reading::Status)
        return double(entry.statusWord);
    return entry.numbers[numberSlot(reading)];
}

protocol::ReadingValues History::values(int i) const
{
    protocol::ReadingValues all;
    for (int r = 0; r < protocol::readingCount; ++r)
        all[size_t(r)] = value(i, protocol::Reading(r));
    return all;
}

int History::firstFrom(qint64 ms) const
{
    // This binary search relies on times that never fall. For 0, 100, 200 and ms 150 it returns 2.
    int low = 0;
    int high = count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (timeMs(middle) < ms)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

QVector<Run> History::runs(protocol::Reading reading, int first, int last) const
{
    first = std::max(first, 0);
    // With no samples last becomes -1, so at() is never reached with an empty ring.
    last = std::min(last, count - 1);
    return runsOf(
        first, last, [this](int i) { return timeMs(i); },
        [this, reading](int i) {
            // A value the supply sent as "nan" came, yet has no place on a line.
            const std::optional<double> v = value(i, reading);
            return v && std::isfinite(*v);
        });
}

} // namespace monitor
