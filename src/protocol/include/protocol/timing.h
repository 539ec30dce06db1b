// SPDX-License-Identifier: MIT
#ifndef TIMING_H
#define TIMING_H

#include <QString>

namespace protocol {

/// The answer wait's range, in ms, for every program that talks to a supply.
inline constexpr int answerWaitMinMs = 10;
inline constexpr int answerWaitMaxMs = 1000;
/// The refresh field's range, in ms.
inline constexpr int refreshMinMs = 20;
inline constexpr int refreshMaxMs = 10000;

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
