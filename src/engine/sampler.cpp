// SPDX-License-Identifier: MIT
#include "engine/sampler.h"

#include <QPointer>
#include <QTimer>

namespace engine {

int floodBackoffMs(int floods)
{
    int delay = floodBackoffFirstMs;
    for (int i = 1; i < floods && delay < floodBackoffLastMs; ++i)
        delay *= 2;
    return qMin(delay, floodBackoffLastMs);
}

Sampler::Sampler(const LinkOptions &options, QObject *parent) : QObject(parent), core(options)
{
    qRegisterMetaType<engine::Sample>();
    floodClock.start();
    connect(&core, &Link::opened, this, [this] {
        if (busy)
            next();
    });
    connect(&core, &Link::openFailed, this, [this] {
        if (busy)
            finish();
    });
    connect(&core, &Link::replied, this, &Sampler::onReplied);
    connect(&core, &Link::lost, this, [this](Trouble why) {
        if (why == Trouble::Flood && sample.trouble == Trouble::None)
            sample.trouble = why;
        if (why == Trouble::Flood)
            heldUntil = floodClock.elapsed() + floodBackoffMs(++floods);
        if (busy)
            finish();
    });
}

bool Sampler::start()
{
    if (busy)
        return false;
    busy = true;
    exchange = 0;
    sample = Sample();
    sample.host = core.options().host;
    sample.time = QDateTime::currentDateTimeUtc();
    held = !core.isUp() && floodClock.elapsed() < heldUntil;
    if (held) {
        // Nothing is asked of a supply held back: the sample is a gap that
        // still says why, and ends after one answer wait, as an unanswered
        // exchange would, so a back-to-back caller does not spin.
        sample.trouble = reported;
        QTimer::singleShot(core.options().answerWaitMs, this, [this] {
            if (busy && held)
                finish();
        });
        return true;
    }
    if (core.isUp())
        next();
    else
        core.open();
    return true;
}

void Sampler::next()
{
    // The count is tested first, so the row table is not read past its end. An exchange the link
    // does not accept ends the sample with the values gathered so far.
    if (exchange >= protocol::readingCount ||
        !core.exchange(protocol::readingRows()[exchange].command, Kind::Reading))
        finish();
}

void Sampler::onReplied(const Reply &reply)
{
    if (!busy)
        return;
    if (reply.heard)
        sample.answered = true;
    // The first trouble of a sample is kept; NoAnswer and other connection troubles are not
    // recorded here.
    if (isReplyTrouble(reply.trouble) && sample.trouble == Trouble::None)
        sample.trouble = reply.trouble;
    const protocol::ReadingRow &row = protocol::readingRows()[exchange];
    if (reply.usable()) {
        const std::optional<double> value = row.value(protocol::completeReplyText(reply.bytes));
        sample.values[size_t(exchange)] = value;
        if (row.reading == protocol::Reading::Status && value)
            sample.statusWord = int(*value);
    }
    ++exchange;
    // The rest of a reply cut short may still come, and the next exchange
    // would first wait for it: the rest of this sample is missed instead.
    if (!reply.complete || !core.isUp()) {
        finish();
        return;
    }
    next();
}

void Sampler::finish()
{
    busy = false;
    const Sample done = sample;
    QPointer<Sampler> self(this);
    // A whole clean sample ends a run of floods.
    if (done.answered && done.trouble == Trouble::None)
        floods = 0;
    // A sample not taken says nothing new of whether the supply answers.
    if (!held && answering != done.answered) {
        if (answering || !done.answered)
            emit answeringChanged(done.answered);
        answering = done.answered;
    }
    if (!self)
        return;
    // Misbehaviour starts with a sample that shows it, and stops with an
    // answered sample without it.
    const Trouble now = done.trouble != Trouble::None ? done.trouble
                        : done.answered               ? Trouble::None
                                                      : reported;
    if (now != reported) {
        reported = now;
        emit troubleChanged(now, troubleText(now));
    }
    if (self)
        emit sampled(done);
}

} // namespace engine
