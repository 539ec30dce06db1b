#include "simulatedsupply.h"

// Placeholder until the simulated supply lands: nothing listens.
namespace sim {

class SupplyWorker
{
};

SimulatedSupply::SimulatedSupply(const SupplyOptions &) {}
SimulatedSupply::~SimulatedSupply() = default;
bool SimulatedSupply::start() { return true; }
void SimulatedSupply::stop() {}
QString SimulatedSupply::errorString() const { return {}; }
QList<QByteArray> SimulatedSupply::received(Port) const { return {}; }
void SimulatedSupply::clearReceived() {}
void SimulatedSupply::setObserver(std::function<void(Port, const QByteArray &)>) {}
void SimulatedSupply::setFault(Fault, int) {}
void SimulatedSupply::setReply(const QByteArray &, const QByteArray &) {}
void SimulatedSupply::clearReplies() {}
void SimulatedSupply::setPortRefused(Port, bool) {}
void SimulatedSupply::setPortSilent(Port, bool) {}
void SimulatedSupply::setStatusFaults(int) {}
void SimulatedSupply::setOutput(bool) {}
bool SimulatedSupply::outputOn() const { return false; }
double SimulatedSupply::setpoint() const { return 0; }
double SimulatedSupply::measuredCurrent() const { return 0; }
double SimulatedSupply::slewRate() const { return 0; }
QString SimulatedSupply::cell(int) const { return {}; }
void SimulatedSupply::setCell(int, const QString &) {}
bool SimulatedSupply::unlocked() const { return false; }
int SimulatedSupply::rebootCount() const { return 0; }
bool SimulatedSupply::rebooting() const { return false; }
Transport SimulatedSupply::transport() const { return Transport::Tcp; }
QString SimulatedSupply::address() const { return {}; }
quint16 SimulatedSupply::commandPort() const { return 0; }
int SimulatedSupply::setupSaves() const { return 0; }

} // namespace sim
