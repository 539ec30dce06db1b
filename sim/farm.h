// SPDX-License-Identifier: MIT
#ifndef FARM_H
#define FARM_H

#include "simulatedsupply.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace sim {

/// The most supplies one farm serves, each with a thread of its own.
constexpr int maxFarmSize = 256;

/// The count addresses from first on, one after the other (127.0.0.255 is
/// followed by 127.0.1.0). Empty, with error set, when first is no loopback
/// address, count is not 1 to maxFarmSize, or the range would leave
/// 127.0.0.1 to 127.255.255.254.
QStringList farmAddresses(const QString &first, int count, QString *error);

/// A setting for one supply of a farm, or for every one, as a time window.
struct FarmSetting {
    /// The supply it is for, 1 for the first; 0 for every supply.
    int supply = 0;
    /// The setting itself, as its option takes it.
    QString value;
    /// Seconds after the start from which it holds.
    double fromSeconds = 0.0;
    /// Seconds after the start at which it ends; negative when it never does.
    double untilSeconds = -1.0;
};

/// Reads "[N:]VALUE[@FROM[-UNTIL]]" for a farm of size supplies: N counts from
/// 1, FROM and UNTIL are seconds after the start. False, with error set, when
/// N names no supply of the farm or the window is not FROM < UNTIL.
bool parseFarmSetting(const QString &text, int size, FarmSetting *setting, QString *error);

/// Many simulated supplies in one process, each at an address of its own with
/// the same ports and options.
class Farm
{
public:
    /// One supply per address, each with these options but its address.
    Farm(const QStringList &addresses, const SupplyOptions &options);
    ~Farm();
    Farm(const Farm &) = delete;
    Farm &operator=(const Farm &) = delete;

    /// Starts every supply; false, with none left running and errorString set,
    /// when one cannot bind its ports.
    bool start();
    /// Stops every supply.
    void stop();
    /// Why the last start() failed, naming the supply.
    QString errorString() const { return error; }

    /// How many supplies the farm has.
    int size() const { return int(supplies.size()); }
    /// The supply at index 0 (the first address) to size() - 1.
    SimulatedSupply &supply(int index) { return *supplies.at(std::size_t(index)); }
    /// Lets every supply's readings wander, supply i as seed + i draws them, so
    /// no two supplies of the farm look alike and a run repeats with its seed.
    void vary(quint32 seed);

private:
    std::vector<std::unique_ptr<SimulatedSupply>> supplies;
    QString error;
};

} // namespace sim

#endif
