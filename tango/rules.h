// SPDX-License-Identifier: MIT
#ifndef POLVANE_TANGO_RULES_H
#define POLVANE_TANGO_RULES_H

#include "protocol/settingskeys.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The device server's own decisions, away from Tango and from any socket: the
// device properties, the state and status drawn from what the supply last said,
// the setpoint limits and the reconnection pace.
namespace PolvanePowerSupply_ns {

/// A text of the device server, through its translation context.
QString translated(const char *text);

/// True when the status word says the output is on.
bool outputIsOn(int statusWord);

/// What is wrong with a collected reply line, if anything.
enum class ReplyFlaw {
    None,
    Missing,    ///< nothing came
    Unfinished, ///< no CR came, so the line may be cut short
    NulInside,  ///< a NUL before the CR, which would cut the value short
};

/// Judges a reply line before it is parsed: unlike the panel, which shows
/// whatever arrived, a control system gets no value from a part of a line.
ReplyFlaw replyFlaw(const QByteArray &reply);

/// How the command port is reached: TCP then UDP (as the panel does), or one of them.
enum class Protocol { Auto, Tcp, Udp };

/// The device properties, checked and with their defaults filled in.
struct Settings {
    QString host;
    quint16 port = protocol::defaultCommandPort;
    Protocol protocol = Protocol::Auto;
    int answerWaitMs = protocol::defaultAnswerWaitMs;
    double minCurrent = protocol::defaultMinCurrent;
    double maxCurrent = protocol::defaultMaxCurrent;
    /// Empty when the device has none; never shown anywhere.
    QString password;
};

/// The settings from the properties as the database holds them (name to text,
/// a missing or empty text taking the default); nothing, with the reason in
/// problem, when one is missing or out of range.
std::optional<Settings> settingsFromProperties(const QMap<QString, QString> &properties,
                                               QString *problem);

/// A state decided from a status word stands this long without a new one;
/// after it the device is UNKNOWN, whatever else the supply still sends.
constexpr qint64 statusWordBoundMs = 3000;

/// The Status sentence once no status word has come for ageMs, longer than
/// statusWordBoundMs: since when (a clock time, as "12:03:04"), how long, and why.
QString noStatusWordText(const QString &since, qint64 ageMs, const QString &why);

/// The device states, in Tango's terms.
enum class Condition { On, Off, Moving, Alarm, Fault, Unknown };

/// What the device knows about its supply when it decides its state.
struct Observation {
    /// False while the link is down; unreachableReason then says why.
    bool reachable = false;
    QString unreachableReason;
    /// Set while the link is up but the status word cannot be read: why not.
    QString unreadable;
    /// Set while the link is up but no status word has come for longer than
    /// statusWordBoundMs: the sentence of noStatusWordText().
    QString noStatusWord;
    int statusWord = 0;
    std::optional<double> mosfetTemperature;
    std::optional<double> mosfetAlarm;
    std::optional<double> shuntTemperature;
    std::optional<double> shuntAlarm;
    /// The target of a ramp that has not arrived yet.
    std::optional<double> rampTarget;
    /// Where the last ramp stopped short of its target, and that target.
    std::optional<double> rampStoppedAt;
    double rampStoppedTarget = 0.0;
};

/// The state and the sentence of the Status attribute.
struct Verdict {
    Condition condition = Condition::Unknown;
    QString status;
};

/// The state for this observation: UNKNOWN when unreachable or unreadable,
/// then FAULT for a fault bit, ALARM for the warning bit or a temperature over
/// its alarm level, MOVING while a ramp runs with the output on, else ON or OFF
/// from bit 0. The status names every fault and warning, most severe first.
Verdict verdict(const Observation &observation);

/// The sentence for the attributes that Tango's check of their levels found
/// out of range: those out of their alarm levels, then those in their warning
/// range only, so a warning alone never reads as an alarm.
QString levelsSentence(const QStringList &alarmed, const QStringList &warned);

/// The memorized setpoint against the one the supply holds: the database may
/// refuse to store a setpoint that the supply took, and from then until a
/// later one is stored the memorized one is stale.
class SetpointMemory
{
public:
    /// The supply took setpoint, and the database stored it as well or refused
    /// with problem: the words for the client when it refused (the magnet did
    /// move), else empty.
    QString taken(double setpoint, bool stored, const QString &problem = QString());
    /// What Status adds while the memorized setpoint is stale; empty otherwise.
    QString note() const;

private:
    std::optional<double> unstored;
};

/// The setpoint's min_value and max_value.
struct SetpointRange {
    double min = 0.0;
    double max = 0.0;
};

/// The range Init gives the setpoint from the one it has (nothing where none
/// is set): a limit an operator narrowed inside MinCurrent to MaxCurrent
/// stays; a missing one, or one outside, becomes the property's limit.
SetpointRange setpointRange(std::optional<double> presentMin, std::optional<double> presentMax,
                            const Settings &settings);
/// How far a command is known to have got.
enum class Confirmation {
    /// Acknowledged, or shown by the status word read after it.
    Confirmed,
    /// Sent, but nothing shows that it arrived.
    NotConfirmed,
    /// Never sent: the link was down.
    NotSent,
};

/// What a command's exchange, and the status word read after it, showed.
struct CommandEvidence {
    bool sent = false;
    /// The supply acknowledged it: a whole line of its keyword that is no refusal.
    bool acknowledged = false;
    /// The connection closed after the command went out, before any proof came.
    bool closedAfterSending = false;
    /// The status word read after it on the same connection; nothing when none came.
    std::optional<int> statusWordAfter;
    /// The output state the command leaves (On and Off); nothing for the others.
    std::optional<bool> outputAfter;
};

/// True when reply holds the supply's acknowledgement of command: a whole line
/// with the command's keyword, #-marked or not, that is no refusal.
bool acknowledges(const QByteArray &reply, const QByteArray &command);

/// Whether a command counts as done: its acknowledgement where the supply
/// gives one, else a status word read after it on the same connection (which
/// answers only what came before it), showing the output as the command leaves it.
Confirmation confirmation(const CommandEvidence &evidence);

/// True when the status word must still be read to confirm the command.
bool needsStatusWord(const CommandEvidence &evidence);

/// True once a ramp's current is within a milliampere of its target.
bool rampArrived(double current, double target);

/// Follows a running ramp through the currents read on the way: it has stopped
/// short (another client's stop, a limit of the supply) once the current has
/// not moved by more than a milliampere for rampStallMs.
class RampWatch
{
public:
    enum class Progress { Moving, Arrived, Stopped };
    static constexpr qint64 rampStallMs = 2500;

    /// A new ramp towards target starts now (at nowMs on any steady clock).
    void start(double target, qint64 nowMs);
    /// Forgets the ramp, as after a stop asked for or a direct set.
    void reset();
    /// The ramp's target while one runs.
    std::optional<double> target() const;
    /// Takes one current read at nowMs; the ramp ends on Arrived and Stopped.
    Progress observe(double current, qint64 nowMs);

private:
    std::optional<double> running;
    double lastCurrent = 0.0;
    bool anyCurrent = false;
    qint64 stillSinceMs = 0;
};

/// A number as the client wrote it: the shortest text that reads back as the
/// same double, so 10.0001 never shows as 10.000.
QString asWritten(double value);

/// Why a setpoint is refused, naming the limits; empty when it is inside them.
QString setpointRefusal(double current, double minCurrent, double maxCurrent);

/// The slew rates a write may send: the command carries one decimal, so
/// anything under 0.1 A/s would reach the supply as 0.0; above 100 A/s is no
/// ramp any supply of the family runs (the panel offers up to 99).
constexpr double minSlewRate = 0.1;
constexpr double maxSlewRate = 100.0;

/// Why a slew rate is refused; empty when it may be sent.
QString slewRateRefusal(double rate);

/// True for a text a supply may call its identification, model or firmware:
/// not empty and printable throughout (no control character or NUL).
bool isReadableText(const QString &text);

} // namespace PolvanePowerSupply_ns

#endif
