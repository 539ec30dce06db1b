// SPDX-License-Identifier: MIT
#ifndef SUPPLYWORKER_H
#define SUPPLYWORKER_H

#include "modulepeer.h"
#include "simulatedsupply.h"
#include "supplymodel.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>

#include <array>
#include <functional>
#include <map>
#include <mutex>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QUdpSocket;

namespace sim {

class SupplyServer;

/// Everything one simulated supply shares between the caller's thread and its
/// own: the options, the model, the recordings and the misbehaviour settings,
/// all guarded by `mutex`, plus the thread and the server living on it.
class SupplyWorker
{
public:
    explicit SupplyWorker(const SupplyOptions &options);
    ~SupplyWorker();

    /// Runs fn on the supply's thread and waits for it; does nothing when stopped.
    void runOnThread(const std::function<void()> &fn);
    /// Appends an item to a port's recording and tells the observer.
    void record(Port port, const QByteArray &item);

    mutable std::mutex mutex;
    SupplyOptions options;
    SupplyModel model;
    ModulePins pins;
    std::array<QList<QByteArray>, 3> received;
    /// The answered commands of the command port, by keyword.
    QHash<QByteArray, QList<SentReply>> sent;
    /// Held while the observer runs, so replacing it waits for a call in progress.
    std::recursive_mutex observerMutex;
    std::function<void(Port, const QByteArray &)> observer;
    Fault fault = Fault::None;
    int faultParameter = 0;
    /// Draws the garbage fault's bytes; reseeded from the options on every fault set.
    QRandomGenerator garbage;
    /// Draws the random delays of Fault::RandomDelay.
    QRandomGenerator random;
    /// Until this time of the server's uptime no answer goes out, so none
    /// overtakes one that Fault::DelayedOnce holds back.
    qint64 holdUntilMs = 0;
    QHash<QByteArray, QByteArray> replies;
    /// Command lines whose next answer is held back, with the delay in ms.
    QHash<QByteArray, int> delayedOnce;
    QSet<QByteArray> delayedInOrder;
    std::array<bool, 3> refused{};
    std::array<bool, 3> silent{};
    int rebootCount = 0;
    bool rebooting = false;
    int setupSaves = 0;
    QString error;

    QThread thread;
    SupplyServer *server = nullptr;
};

/// The sockets of one supply, living on the supply's thread: the command port
/// (TCP listener or UDP socket), the control port, the setup port and the
/// physics clock. Every function runs on that thread.
class SupplyServer : public QObject
{
public:
    explicit SupplyServer(SupplyWorker *core);

    /// Opens every port at the configured address; false with core->error set on failure.
    bool bindAll();
    /// Closes every port and connection and stops the clock.
    void unbindAll();
    /// Opens or closes the command port to match transport, refusal and reboot.
    bool updateCommandBinding();
    /// Opens or closes the control or setup port to match its refusal.
    bool updateModuleBinding(Port port);

private:
    void acceptCommand();
    void readCommand(QTcpSocket *socket);
    void readDatagrams();
    Delivery process(const QByteArray &item);
    void startStream(QTcpSocket *socket);
    void startTrickle(QTcpSocket *socket, int intervalMs);
    void acceptControl();
    void readControl(QTcpSocket *socket);
    void acceptSetup();
    void readSetup(QTcpSocket *socket);
    void reboot();
    void endReboot();
    void applySetup(const SetupChange &change);
    void dropCommandClients();
    void dropClients(QTcpServer *server);
    bool listen(QTcpServer *server, quint16 port);
    void tick();

    SupplyWorker *core;
    bool running = false;
    QTcpServer *commandServer = nullptr;
    QUdpSocket *udp = nullptr;
    QTcpServer *controlServer = nullptr;
    QTcpServer *setupServer = nullptr;
    QTimer *physics = nullptr;
    QTimer *rebootTimer = nullptr;
    QElapsedTimer clock;
    /// Runs from the server's creation, for answers held back in time.
    QElapsedTimer uptime;
    QHash<QTcpSocket *, QByteArray> pendingInput;
    std::map<QTcpSocket *, SetupDialogue> dialogues;
};

} // namespace sim

#endif
