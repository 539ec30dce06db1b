// SPDX-License-Identifier: MIT
#ifndef TIMING_H
#define TIMING_H

#include <QByteArray>
#include <QString>

namespace protocol {

/// The answer wait's range, in ms, for every program that talks to a supply.
inline constexpr int answerWaitMinMs = 10;
inline constexpr int answerWaitMaxMs = 1000;
/// The refresh field's range, in ms.
inline constexpr int refreshMinMs = 20;
inline constexpr int refreshMaxMs = 10000;

/// A reading's reply is awaited for at most this many answer waits.
inline constexpr int readingWaits = 20;
/// The answer waits an unkeyed reply is read in: a cell read's, and those of
/// the other unkeyed commands (a cell write, the password).
inline constexpr int cellReadAttempts = 4;
inline constexpr int otherUnkeyedAttempts = 2;
/// The TCP connection attempt's bound, in ms.
inline constexpr int connectWaitMs = 3000;
/// The bound on the test command's answer when a link opens, in ms.
inline constexpr int probeWaitMs = 1000;

/// The answer waits for the reply to this unkeyed command line.
int unkeyedAttempts(const QByteArray &command);

/// A timing field's value brought into its range, and whether the field's
/// text must be replaced by it.
struct TimingValue {
    int value = 0;
    bool corrected = false;
};

/// The field's decimal text kept to [low, high]: text that is not a number,
/// or a value below the range, gives low; a value above it, even one too large
/// for an int, gives high.
TimingValue clampedTiming(const QString &text, int low, int high);

} // namespace protocol

#endif
