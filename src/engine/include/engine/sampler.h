// SPDX-License-Identifier: MIT
#ifndef ENGINE_SAMPLER_H
#define ENGINE_SAMPLER_H

#include "engine/link.h"
#include "engine/types.h"

#include "protocol/readings.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>

#include <array>
#include <optional>

namespace engine {

/// The wait before a link given up for a flood is opened again: the first,
/// doubling with each flood in a row up to the last.
inline constexpr int floodBackoffFirstMs = 500;
inline constexpr int floodBackoffLastMs = 30000;

/// The wait after this many links in a row were given up for a flood (1 or more).
int floodBackoffMs(int floods);

/// One sample of a supply's periodic readings.
struct Sample {
    QString host;
    /// When the sample started, UTC.
    QDateTime time;
    /// Each reading's value at full precision, in the order of
    /// protocol::readingRows(); nothing for a reading that was missed.
    std::array<std::optional<double>, protocol::readingCount> values;
    /// The status word, when its reading came.
    std::optional<int> statusWord;
    /// Anything at all came from the supply during the sample.
    bool answered = false;
    /// The first misbehaviour seen during the sample (isReplyTrouble()), or None.
    Trouble trouble = Trouble::None;

    /// The value of one reading.
    std::optional<double> value(protocol::Reading reading) const
    {
        return values[size_t(protocol::readingIndex(reading))];
    }
};

/// Samples one supply's periodic readings without blocking, on its own Link,
/// so any number of supplies are sampled side by side on one event loop and a
/// slow or dead one never holds up the others. The readings go in the
/// readings table's poll order; a reply that did not come whole ends the
/// sample (the rest is missed), so samples keep a steady pace. A link gone
/// silent is opened afresh by the next sample; one given up for a flood only
/// after a backoff that grows with each flood in a row (floodBackoffMs()),
/// while the samples meanwhile end at once, empty, with the flood's trouble.
class Sampler : public QObject
{
    Q_OBJECT
public:
    explicit Sampler(const LinkOptions &options, QObject *parent = nullptr);

    /// Starts a sample, connecting first when the link is down; false while one runs.
    bool start();
    bool running() const { return busy; }
    const Link &link() const { return core; }

signals:
    /// A sample ended.
    void sampled(const engine::Sample &sample);
    /// The supply stopped answering (false) or answers again (true). The first
    /// sample reports only a supply that does not answer.
    void answeringChanged(bool answering);
    /// The supply started misbehaving (trouble and its words) or stopped
    /// (Trouble::None, empty words).
    void troubleChanged(engine::Trouble trouble, const QString &words);

private:
    void next();
    void onReplied(const Reply &reply);
    void finish();

    Link core;
    // Links in a row given up for a flood, and until when the next one waits.
    int floods = 0;
    QElapsedTimer floodClock;
    qint64 heldUntil = 0;
    // The present sample was not taken: the link is held back after a flood.
    bool held = false;
    bool busy = false;
    int exchange = 0;
    Sample sample;
    std::optional<bool> answering;
    Trouble reported = Trouble::None;
};

} // namespace engine

Q_DECLARE_METATYPE(engine::Sample)

#endif
