// SPDX-License-Identifier: MIT
#ifndef POLVANE_TANGO_RULES_H
#define POLVANE_TANGO_RULES_H

#include <QMap>
#include <QString>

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
    quint16 port = 10001;
    Protocol protocol = Protocol::Auto;
    int answerWaitMs = 50;
    double minCurrent = -10.0;
    double maxCurrent = 10.0;
    /// Empty when the device has none; never shown anywhere.
    QString password;
};

/// The settings from the properties as the database holds them (name to text,
/// a missing or empty text taking the default); nothing, with the reason in
/// problem, when one is missing or out of range.
std::optional<Settings> settingsFromProperties(const QMap<QString, QString> &properties,
                                               QString *problem);

/// The device states, in Tango's terms.
enum class Condition { On, Off, Moving, Alarm, Fault, Unknown };

/// What the device knows about its supply when it decides its state.
struct Observation {
    /// False while the link is down; unreachableReason then says why.
    bool reachable = false;
    QString unreachableReason;
    int statusWord = 0;
    std::optional<double> mosfetTemperature;
    std::optional<double> mosfetAlarm;
    std::optional<double> shuntTemperature;
    std::optional<double> shuntAlarm;
    /// The target of a ramp that has not arrived yet.
    std::optional<double> rampTarget;
};

/// The state and the sentence of the Status attribute.
struct Verdict {
    Condition condition = Condition::Unknown;
    QString status;
};

/// The state for this observation: UNKNOWN when unreachable, then FAULT for a
/// fault bit, ALARM for the warning bit or a temperature over its alarm level,
/// MOVING while a ramp runs with the output on, else ON or OFF from bit 0.
Verdict verdict(const Observation &observation);

/// True once a ramp's current is within a milliampere of its target.
bool rampArrived(double current, double target);

/// Why a setpoint is refused, naming the limits; empty when it is inside them.
QString setpointRefusal(double current, double minCurrent, double maxCurrent);

/// The pause before the next connection attempt after this many failed ones:
/// short at first, so a supply that comes back is found soon, then capped.
int reconnectDelayMs(int failures);

/// True when the link counts as lost: several exchanges in a row went
/// unanswered and nothing has come for a while.
bool silenceMeansLost(int unansweredInARow, qint64 msSinceLastReply);

} // namespace PolvanePowerSupply_ns

#endif
