// SPDX-License-Identifier: MIT
#ifndef SIMULATEDSUPPLY_H
#define SIMULATEDSUPPLY_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace sim {

/// The three ports a supply offers at its address.
enum class Port { Command, Control, Setup };

/// How the command port is served.
enum class Transport { Tcp, Udp };

/// Ways the simulated supply misbehaves on its command port, for tests and demos.
enum class Fault {
    None,
    Silent,           ///< never answers
    Delayed,          ///< answers after `parameter` ms; later answers stay in order behind them
    Split,            ///< answers in two portions, `parameter` ms apart (the CR in the second)
    CrLf,             ///< ends every reply with CR LF instead of CR alone
    Garbage,          ///< answers with bytes that are no reply at all, still ending in CR
    NulBytes,         ///< puts a NUL byte in the middle of every reply
    Drop,             ///< sends the first half of the reply, then drops the connection
    NoTerminator,     ///< answers without any CR
    Flood,            ///< answers with `parameter` bytes (64 KiB when 0) and no CR
    DelayedOnce,      ///< the next answer after `parameter` ms, later ones in order behind it
    RandomDelay,      ///< each answer after a seeded random time of `parameter` ms +/- a half
    SplitInCharacter, ///< two portions `parameter` ms apart, cut inside a UTF-8 character
    Stream,           ///< answers, then sends bytes without pause and without CR (TCP)
    CloseBefore,      ///< closes the connection (FIN) on a command, before any reply (TCP)
    ResetBefore,      ///< resets the connection (RST) on a command, before any reply (TCP)
    ResetInside,      ///< sends the first half of the reply, then resets the connection (TCP)
    CloseAfter,       ///< sends the whole reply, then closes the connection (FIN) (TCP)
    ResetAfter,       ///< sends the whole reply, then resets the connection (RST) (TCP)
    StreamOnly,       ///< answers nothing, and from the next command on streams bytes (TCP)
    StaleAfterLf,     ///< puts LF and a `#`-marked reply to another reading ahead of the reply
    StaleInstead,     ///< answers with a `#`-marked reply to another reading instead
    LongLine,         ///< answers with a line of `parameter` bytes (1 MiB when 0) and its CR
    RandomUpTo,       ///< each answer after a seeded random 0 to `parameter` ms, in order
    UnansweredMon,    ///< answers every command but MON, which still switches the output on
    Trickle,          ///< answers nothing, and from the next command on sends a byte every
                      ///< `parameter` ms (20 when 0), never a CR (TCP)
    CloseAfterStatus, ///< answers as usual, but after each status reply (MST) reads nothing
                      ///< more and closes the connection (FIN) `parameter` ms later (TCP)
};

/// Settings of one simulated supply; everything has a usable default.
struct SupplyOptions {
    QString address = QStringLiteral("127.0.0.1");
    quint16 commandPort = 10001;
    quint16 controlPort = 30704;
    quint16 setupPort = 9999;
    Transport transport = Transport::Tcp;
    QString password = QStringLiteral("polvane");
    int rebootDowntimeMs = 4000;
    /// Seed of the garbage fault's bytes: each setFault() starts them afresh
    /// from it, so a run with the same seed sends the same garbage.
    quint32 garbageSeed = 1;
    /// Answers every reading and cell with a value of its own exchange (see
    /// SupplyModel::setStamping) rather than the supply's own values.
    bool stamping = false;
};

/// One command the supply answered on its command port: what it was answered
/// with, and what of that went out, so a test can tell which value the supply
/// sent for which exchange.
struct SentReply {
    /// Which request of its keyword this was, counted from 0 since the start.
    qint64 sequence = 0;
    /// The command line as received.
    QByteArray command;
    /// The answer composed for it (a test's replacement included), before a fault shapes it.
    QByteArray reply;
    /// The bytes that went out for it under the fault in effect, all portions together.
    QByteArray wire;
    /// How long after the command the last of those bytes left, in ms.
    int delayMs = 0;
    /// When the command came, in ms since the epoch (UTC), the clock a face's samples carry.
    qint64 receivedAtMs = 0;
};

class SupplyWorker;

/// A power supply and its Ethernet module on one loopback address: the command
/// port (TCP or UDP), the module's control port and its setup dialogue. It runs
/// on a thread of its own, since the panel's waits block the GUI thread, and
/// records every item it receives. Every public function is thread-safe.
///
/// Items recorded: on the command port one item per command line (its CR LF
/// included) over TCP, one per datagram over UDP; on the control port one item
/// per 9-byte message; on the setup port one item per chunk read.
class SimulatedSupply
{
public:
    explicit SimulatedSupply(const SupplyOptions &options = SupplyOptions());
    ~SimulatedSupply();
    SimulatedSupply(const SimulatedSupply &) = delete;
    SimulatedSupply &operator=(const SimulatedSupply &) = delete;

    /// Starts the thread and binds the ports; false (with errorString) when a port cannot be bound.
    bool start();
    /// Closes every port and ends the thread; start() may be called again.
    void stop();
    /// Why the last start() or rebind failed; empty when it did not.
    QString errorString() const;

    // What crossed the wire
    /// The items received on a port so far, oldest first.
    QList<QByteArray> received(Port port) const;
    /// Forgets the items received on every port.
    void clearReceived();
    /// Calls observer (on the supply's thread) for every item received.
    void setObserver(std::function<void(Port, const QByteArray &)> observer);
    /// The commands of this keyword (as "MRI" or "MRG") answered so far, oldest
    /// first; forgotten with the received items.
    QList<SentReply> sent(const QByteArray &keyword) const;

    // Misbehaviour
    /// Misbehaves this way on every answer of the command port from now on.
    void setFault(Fault fault, int parameter = 0);
    /// Seeds the random delays of Fault::RandomDelay, so a run repeats.
    void setSeed(quint32 seed);
    /// Answers this command keyword (the text before ":" or CR LF, as "MRI" or
    /// "MRG") with exactly these bytes; an empty reply means "answer nothing".
    void setReply(const QByteArray &keyword, const QByteArray &reply);
    /// Goes back to the supply's own answers for every keyword.
    void clearReplies();
    /// Holds back the answer to the next command that is exactly this line (as
    /// "MRG:5\r\n") by ms milliseconds, once. Later answers overtake it; with
    /// inOrder they come behind it, as from a supply that answers one command
    /// after the other, then as usual.
    void delayReplyOnce(const QByteArray &command, int ms, bool inOrder = false);
    /// A refused port accepts no connection (the command port neither TCP nor UDP).
    void setPortRefused(Port port, bool refused);
    /// A silent port accepts connections and reads, but never answers.
    void setPortSilent(Port port, bool silent);

    // The supply's state
    /// Stamps every reading and cell with its exchange from now on, or stops.
    void setStamping(bool on);
    void setStatusFaults(int bits); ///< status bits 1 to 7 ORed into every status word
    /// Lets the readings wander slowly as this seed draws them (noise, a drifting
    /// air temperature, an offset DC link), unlike any other seed's supply.
    void setVariation(quint32 seed);
    /// Switches the output as MON or MOFF would.
    void setOutput(bool on);
    /// True while the output is on.
    bool outputOn() const;
    /// The present setpoint in amperes, moving while a ramp runs.
    double setpoint() const;
    /// The output current in amperes: the setpoint while on, 0 while off.
    double measuredCurrent() const;
    /// The ramp's slew rate in amperes per second.
    double slewRate() const;
    /// The text of parameter cell 0 to 30.
    QString cell(int number) const;
    /// Sets a cell regardless of the lock; cell 30 also sets the slew rate.
    void setCell(int number, const QString &value);
    /// True after the right password, until a wrong one or a reboot.
    bool unlocked() const;
    /// Reboots through the module's pins so far.
    int rebootCount() const;
    /// True while a reboot keeps the supply unreachable.
    bool rebooting() const;

    // The module's configuration
    /// How the command port is served now.
    Transport transport() const;
    /// The loopback address the supply answers at now.
    QString address() const;
    /// The command port's number.
    quint16 commandPort() const;
    /// Times a setup script was saved with "9".
    int setupSaves() const;

private:
    std::unique_ptr<SupplyWorker> worker;
};

} // namespace sim

#endif
