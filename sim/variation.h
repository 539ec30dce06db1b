// SPDX-License-Identifier: MIT
#ifndef VARIATION_H
#define VARIATION_H

#include <QRandomGenerator>

namespace sim {

/// A supply's own slow wandering, drawn from a seed: noise on the output
/// current and voltage, an air temperature that drifts over minutes, and a DC
/// link that sits a little off nominal. Many supplies of one farm, each with a
/// seed of its own, so show different curves. Without a seed it adds nothing,
/// and the supply answers exactly as its model says.
class Variation
{
public:
    /// No wandering at all.
    Variation() = default;
    /// Wandering drawn from this seed; the same seed wanders the same way.
    explicit Variation(quint32 seed);

    /// True when it was given a seed.
    bool active() const { return on; }
    /// Advances the drift by this many seconds and draws fresh noise.
    void step(double seconds);

    /// Noise on the output current, in amperes.
    double currentNoise() const { return currentSample; }
    /// Noise on the output voltage, in volts.
    double voltageNoise() const { return voltageSample; }
    /// How far the air around the supply is from the nominal ambient, in degrees Celsius.
    double ambientOffset() const;
    /// How far the DC link is from its nominal voltage, in volts.
    double dcLinkOffset() const { return dcLinkBase + dcLinkSample; }

private:
    /// A draw of roughly normal noise with this standard deviation.
    double noise(double deviation);

    bool on = false;
    QRandomGenerator random;
    double elapsed = 0.0;
    double currentDeviation = 0.0;
    double voltageDeviation = 0.0;
    double ambientBase = 0.0;
    double ambientAmplitude = 0.0;
    double ambientPeriod = 1.0;
    double ambientPhase = 0.0;
    double ambientWalk = 0.0;
    double dcLinkBase = 0.0;
    double currentSample = 0.0;
    double voltageSample = 0.0;
    double dcLinkSample = 0.0;
};

} // namespace sim

#endif
