// SPDX-License-Identifier: MIT
#include "variation.h"

#include <cmath>

namespace sim {

namespace {

constexpr double twoPi = 6.283185307179586;
// The air's own wandering on top of its slow swing: a walk pulled back towards
// zero over minutes, so it never runs away.
constexpr double walkTauSeconds = 120.0;
constexpr double walkDeviationPerRootSecond = 0.02;
constexpr double dcLinkDeviation = 0.01;

} // namespace

Variation::Variation(quint32 seed) : on(true), random(seed)
{
    // Each supply its own character, within what a lab's supplies differ by.
    const auto between = [this](double low, double high) {
        return low + (high - low) * random.generateDouble();
    };
    currentDeviation = between(0.0001, 0.0006);
    voltageDeviation = between(0.0005, 0.002);
    ambientBase = between(-2.0, 3.0);
    ambientAmplitude = between(0.3, 1.2);
    ambientPeriod = between(120.0, 600.0);
    ambientPhase = between(0.0, twoPi);
    dcLinkBase = between(-0.4, 0.4);
}

void Variation::step(double seconds)
{
    if (!on || seconds <= 0.0)
        return;
    elapsed += seconds;
    ambientWalk += -ambientWalk * seconds / walkTauSeconds +
                   noise(walkDeviationPerRootSecond * std::sqrt(seconds));
    currentSample = noise(currentDeviation);
    voltageSample = noise(voltageDeviation);
    dcLinkSample = noise(dcLinkDeviation);
}

double Variation::ambientOffset() const
{
    if (!on)
        return 0.0;
    return ambientBase + ambientWalk +
           ambientAmplitude * std::sin(twoPi * elapsed / ambientPeriod + ambientPhase);
}

double Variation::noise(double deviation)
{
    // The sum of twelve uniform draws less six: mean 0, deviation 1, bounded at 6.
    double sum = -6.0;
    for (int i = 0; i < 12; ++i)
        sum += random.generateDouble();
    return deviation * sum;
}

} // namespace sim
