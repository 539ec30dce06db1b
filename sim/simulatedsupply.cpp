// SPDX-License-Identifier: MIT
#include "simulatedsupply.h"

#include "supplyworker.h"

namespace sim {

// Gives callers on other threads a plain interface to a worker that owns a thread, a server object
// and the supply's model. Most methods lock worker->mutex, touch the worker's shared state and
// return a copy of what they read. Work on the ports goes through runOnThread() instead, because
// the server lives on the worker's thread. start() creates the server and stop() gives it up, so a
// non-null worker->server marks a running supply. The worker itself, with its options, model and
// records, outlasts each start and stop.
SimulatedSupply::SimulatedSupply(const SupplyOptions &options)
    : worker(std::make_unique<SupplyWorker>(options))
{
}

SimulatedSupply::~SimulatedSupply()
{
    stop();
}

bool SimulatedSupply::start()
{
    // A second start() while running reports success and binds nothing again.
    if (worker->server)
        return true;
    worker->server = new SupplyServer(worker.get());
    // Qt lets an object be pushed only from the thread it lives on, so the move happens here on
    // the creating thread.
    worker->server->moveToThread(&worker->thread);
    worker->thread.start();
    bool bound = false;
    // The lambda writes a local by reference and the result is read right after, so this relies on
    // runOnThread() returning only once the lambda has run.
    worker->runOnThread([this, &bound]() { bound = worker->server->bindAll(); });
    // A failed bind goes through the full teardown, which leaves worker->server null so that a
    // later start() tries afresh.
    if (!bound)
        stop();
    return bound;
}

void SimulatedSupply::stop()
{
    // Makes a repeated stop() harmless, as when the destructor follows an explicit stop or a
    // failed start.
    if (!worker->server)
        return;
    worker->runOnThread([this]() {
        worker->server->unbindAll();
        // Deleted by the thread as it finishes, after this call has returned.
        worker->server->deleteLater();
    });
    worker->server = nullptr;
    // The thread must have ended before start() can start it again or the worker can be destroyed.
    // Call stop() from another thread, since a thread cannot wait for its own end.
    worker->thread.quit();
    worker->thread.wait();
}

QString SimulatedSupply::errorString() const
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    return worker->error;
}

QList<QByteArray> SimulatedSupply::received(Port port) const
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    return worker->received[int(port)];
}

void SimulatedSupply::clearReceived()
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    for (QList<QByteArray> &items : worker->received)
        items.clear();
    // The model's request counts stay as they are, so the numbering of later requests continues.
    worker->sent.clear();
}

QList<SentReply> SimulatedSupply::sent(const QByteArray &keyword) const
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    // A keyword without any record yields an empty list.
    return worker->sent.value(keyword);
}

void SimulatedSupply::setObserver(std::function<void(Port, const QByteArray &)> observer)
{
    std::lock_guard<std::recursive_mutex> lock(worker->observerMutex);
    worker->observer = std::move(observer);
}

void SimulatedSupply::setFault(Fault fault, int parameter)
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->fault = fault;
    worker->faultParameter = parameter;
    worker->garbage.seed(worker->options.garbageSeed);
}

void SimulatedSupply::setSeed(quint32 seed)
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->random.seed(seed);
}

void SimulatedSupply::setReply(const QByteArray &keyword, const QByteArray &reply)
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->replies.insert(keyword, reply);
}

void SimulatedSupply::clearReplies()
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->replies.clear();
}

void SimulatedSupply::delayReplyOnce(const QByteArray &command, int ms, bool inOrder)
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->delayedOnce.insert(command, ms);
    // The latest call for a command decides alone: it replaces the delay and also clears an order
    // flag left by an earlier call.
    if (inOrder)
        worker->delayedInOrder.insert(command);
    else
        worker->delayedInOrder.remove(command);
}

void SimulatedSupply::setPortRefused(Port port, bool refused)
{
    {
        std::lock_guard<std::mutex> lock(worker->mutex);
        worker->refused[int(port)] = refused;
    }
    // The mutex is released before this waiting call. If code on the worker's thread needed it
    // while it was still held here, both threads would block for good.
    worker->runOnThread([this, port]() {
        if (port == Port::Command)
            worker->server->updateCommandBinding();
        else
            worker->server->updateModuleBinding(port);
    });
}

void SimulatedSupply::setPortSilent(Port port, bool silent)
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->silent[int(port)] = silent;
}

void SimulatedSupply::setStamping(bool on)
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->model.setStamping(on);
}

void SimulatedSupply::setStatusFaults(int bits)
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->model.setStatusFaults(bits);
}

void SimulatedSupply::setVariation(quint32 seed)
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->model.setVariation(seed);
}

void SimulatedSupply::setOutput(bool on)
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->model.setOutput(on);
}

bool SimulatedSupply::outputOn() const
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    return worker->model.outputOn();
}

double SimulatedSupply::setpoint() const
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    return worker->model.setpoint();
}

double SimulatedSupply::measuredCurrent() const
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    return worker->model.measuredCurrent();
}

double SimulatedSupply::slewRate() const
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    return worker->model.slewRate();
}

QString SimulatedSupply::cell(int number) const
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    return worker->model.cell(number);
}

void SimulatedSupply::setCell(int number, const QString &value)
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->model.setCell(number, value);
}

bool SimulatedSupply::unlocked() const
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    return worker->model.unlocked();
}

int SimulatedSupply::rebootCount() const
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    return worker->rebootCount;
}

bool SimulatedSupply::rebooting() const
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    return worker->rebooting;
}

Transport SimulatedSupply::transport() const
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    return worker->options.transport;
}

QString SimulatedSupply::address() const
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    return worker->options.address;
}

quint16 SimulatedSupply::commandPort() const
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    return worker->options.commandPort;
}

int SimulatedSupply::setupSaves() const
{
    std::lock_guard<std::mutex> lock(worker->mutex);
    return worker->setupSaves;
}

} // namespace sim
