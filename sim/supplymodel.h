// SPDX-License-Identifier: MIT
#ifndef SUPPLYMODEL_H
#define SUPPLYMODEL_H

#include "simulatedsupply.h"
#include "variation.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QRandomGenerator>

namespace sim {

/// Number of parameter cells of a supply.
constexpr int cellCount = 31;

/// The command line without its line end (CR LF, LF or CR).
QByteArray stripLineEnd(const QByteArray &item);
/// The keyword of a command: the text before the first ":" or the line end.
QByteArray commandKeyword(const QByteArray &command);
/// True for the cells anyone may write, locked or not.
bool isFreeCell(int number);
/// The cell texts a supply leaves the factory with.
QStringList defaultCells();
/// True when text is a dotted-quad IPv4 address inside 127.0.0.0/8.
bool isLoopbackAddress(const QString &text);

/// How a stamped reading names its exchange: the n-th request of the keyword
/// (counted from 0) is answered with base + step * (n mod period), so that
/// consecutive answers differ at every precision a face shows, and every
/// value lies in [base, base + step * (period - 1)], which no other reading's
/// range meets.
struct Stamp {
    const char *keyword;
    double base;
    double step;
    int period;
    /// Decimals on the wire.
    int decimals;
    /// What follows the number in the reply, before its CR.
    const char *unit;
};

/// The stamped numeric readings: current, voltage, DC link and both temperatures.
const QList<Stamp> &stamps();
/// The stamp of a reading's keyword, or null for any other keyword.
const Stamp *stampOf(const QByteArray &keyword);
/// The value the n-th request of a stamped reading is answered with.
double stampedValue(const Stamp &stamp, qint64 sequence);
/// The status word of the n-th MST when stamped: the supply's own bits 0 to 7,
/// with bits 8 to 15 counting the exchange (1 to 255, then again from 1).
int stampedStatusWord(int word, qint64 sequence);
/// The text of cell `number` for the n-th MRG when stamped.
QString stampedCell(int number, qint64 sequence);

/// The supply itself, without any socket: output, setpoint and ramp, the
/// readings that follow from them, the status word and the parameter memory.
/// It answers one command line at a time and advances its physics in steps.
class SupplyModel
{
public:
    /// A supply in its power-on state that unlocks with this password.
    explicit SupplyModel(const QString &password = SupplyOptions().password);

    /// Carries out one command (line end optional) and returns its reply; the
    /// command is counted per keyword, and sequence (when given) set to its count.
    QByteArray answer(const QByteArray &command, qint64 *sequence = nullptr);
    /// The reply of a reading (MRI, MRV, MRP, MRT, MRTS or MST) to its next
    /// request, without counting one; empty for any other keyword.
    QByteArray readingReply(const QByteArray &keyword) const;
    /// With stamping on, every reading and cell answers with a value of its
    /// own exchange (the Stamp above, stampedStatusWord, stampedCell) in place
    /// of the supply's own; commands still take effect.
    void setStamping(bool on) { stampingOn = on; }
    bool stamping() const { return stampingOn; }
    /// Advances ramp and temperatures by this many seconds.
    void step(double seconds);
    /// Lets the readings wander as this seed draws them (see Variation), the
    /// temperatures starting from the air it gives.
    void setVariation(quint32 seed);
    /// Comes back from a restart: output off, setpoint 0, no ramp, memory locked.
    void restart();

    /// Output on bit, physics faults and injected faults.
    int statusWord() const;
    /// Injected status bits, ORed into every status word until a reset.
    void setStatusFaults(int bits) { injectedFaults = bits; }

    /// Switches the output on or off.
    void setOutput(bool on) { output = on; }
    /// True while the output is switched on.
    bool outputOn() const { return output; }
    /// The present setpoint, which moves during a ramp.
    double setpoint() const { return present; }
    /// True while a ramp moves the setpoint.
    bool ramping() const { return rampRunning; }
    /// The output current: the setpoint (and its noise, when varied) while on, 0 while off.
    double measuredCurrent() const { return output ? present + variation.currentNoise() : 0.0; }
    /// The output voltage across the load.
    double outputVoltage() const;
    /// The DC-link voltage, sagging a little with the load.
    double dcLinkVoltage() const;
    /// MOSFET temperature in degrees Celsius.
    double mosfetTemperature() const { return mosfetTemp; }
    /// Shunt temperature in degrees Celsius.
    double shuntTemperature() const { return shuntTemp; }
    /// Ramp speed in amperes per second.
    double slewRate() const { return slew; }

    /// The text of a cell, empty outside 0 to 30.
    QString cell(int number) const;
    /// Sets a cell regardless of the lock; cell 30 also sets the slew rate.
    void setCell(int number, const QString &value);
    /// True after the right password, until a refused one or a restart.
    bool unlocked() const { return isUnlocked; }

private:
    QByteArray reply(const QByteArray &keyword, const QString &argument, bool hasArgument,
                     qint64 sequence);
    QByteArray readingReply(const QByteArray &keyword, qint64 sequence) const;
    QByteArray setCurrent(const QByteArray &keyword, const QString &argument, bool ramp);
    QByteArray readCell(const QString &argument, qint64 sequence) const;
    QByteArray writeCell(const QString &argument);
    QByteArray setSlewRate(const QString &argument);
    QByteArray checkPassword(const QString &argument);
    double cellNumber(int number, double fallback) const;

    QString password;
    QStringList cells;
    bool output = false;
    double present = 0.0;
    double target = 0.0;
    bool rampRunning = false;
    double slew = 10.0;
    double mosfetTemp = 25.0;
    double shuntTemp = 25.0;
    int injectedFaults = 0;
    bool isUnlocked = false;
    bool stampingOn = false;
    Variation variation;
    /// Commands answered so far, per keyword.
    QHash<QByteArray, qint64> counts;
};

/// One piece of a reply on the wire, sent delayMs after the piece before it.
struct Portion {
    QByteArray bytes;
    int delayMs = 0;
};

/// How a reply goes out under a fault: its pieces, and whether the TCP
/// connection is dropped after the last one, and then by a reset (RST)
/// rather than an orderly close (FIN).
struct Delivery {
    QList<Portion> portions;
    bool dropAfter = false;
    bool reset = false;
    /// How long after the last piece the connection is dropped, reading nothing meanwhile.
    int dropAfterMs = 0;
};

/// The reading whose reply a stale-line fault puts in place of, or ahead of,
/// the reply to this command keyword: always another reading than the one asked.
QByteArray otherReading(const QByteArray &keyword);
/// The reply line under a stale-line fault, given the reply and the other
/// reading's reply: that one `#`-marked in place of it, or after an LF ahead of it.
QByteArray staleReply(const QByteArray &reply, const QByteArray &otherReply, Fault fault);

/// The pieces that carry this reply to the client under the given fault; the
/// garbage fault draws its bytes from random, or from a generator seeded with
/// the default seed when none is given.
Delivery planDelivery(const QByteArray &reply, Fault fault, int parameter,
                      QRandomGenerator *random = nullptr);

} // namespace sim

#endif
