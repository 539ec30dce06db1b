// SPDX-License-Identifier: MIT
#ifndef ENGINE_MODULEPORT_H
#define ENGINE_MODULEPORT_H

#include <QDeadlineTimer>
#include <QList>
#include <QString>

#include <functional>

// The pins of a supply's Ethernet module, set through its control port,
// blocking on the calling thread within bounds.
namespace engine {

/// How setting the module's pins ended.
enum class PinTrouble {
    None,
    Refused,      ///< the control port refused the connection
    NoConnection, ///< no connection within the bound
    NoAnswer,     ///< a message got no answer within the bound
};

/// The bounds of one pin sequence.
struct PinBounds {
    /// The longest wait for the connection, within the deadline.
    int connectMs = 1000;
    /// The longest wait for the answer to one message, within the deadline.
    int answerMs = 1000;
    /// Ends every wait of the sequence, also across sequences that share it.
    QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever);
    /// Whether a missing answer ends the sequence with NoAnswer; otherwise the
    /// answer only paces the messages.
    bool answerNeeded = true;
};

/// How a pin sequence ended.
struct PinResult {
    PinTrouble trouble = PinTrouble::None;
    /// The socket's own account of a failed connection, in lower case.
    QString socketError;
    /// True when the connection to the control port stood.
    bool reached() const
    {
        return trouble != PinTrouble::Refused && trouble != PinTrouble::NoConnection;
    }
};

/// Connects to the control port of the module at host and, on that one
/// connection, sets its pins 0 to 2 to each of values in turn with the three
/// pin messages of each (protocol::pinMessages), discarding what came before
/// each message and waiting for an answer after it. connected runs once the
/// connection stands, before the first message.
PinResult setModulePins(const QString &host, const QList<int> &values, const PinBounds &bounds,
                        const std::function<void()> &connected = {});

/// The trouble in words, naming the control port and boundMs in seconds;
/// empty for PinTrouble::None.
QString pinTroubleText(PinTrouble trouble, int boundMs);

} // namespace engine

#endif
