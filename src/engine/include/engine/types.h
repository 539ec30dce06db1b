// SPDX-License-Identifier: MIT
#ifndef ENGINE_TYPES_H
#define ENGINE_TYPES_H

#include "protocol/inventory.h"
#include "protocol/linkrules.h"
#include "protocol/settingskeys.h"
#include "protocol/timing.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <memory>

// The words and values the link engine hands to its faces.
namespace engine {

class WireSink;

/// How the link reaches the supply's command port.
enum class Transport {
    Auto, ///< TCP, and UDP when TCP is refused or gets no answer within protocol::connectWaitMs
    Tcp,
    Udp
};

/// The transport an inventory line asks for.
Transport transportOf(protocol::InventoryTransport transport);

/// How an exchange's answer is used, which decides how its reply is collected
/// (see protocol::ExchangeKind): Reading, Command or Unkeyed.
using Kind = protocol::ExchangeKind;

/// What went wrong on a link, or with one reply.
enum class Trouble {
    None,
    Flood,          ///< bytes without pause
    NulBytes,       ///< NUL bytes in a reply
    OverlongLine,   ///< a reply line over 4 KiB
    ClosedMidReply, ///< the connection closed inside a reply
    StaleKeys,      ///< lines keyed with another command's keyword
    NoAnswer,       ///< silence
    Closed,         ///< the supply closed the connection
    Refused,        ///< the port refused the connection
    NoTestAnswer,   ///< connected, but the test command got no answer
    Unreachable,    ///< the network or host cannot be reached
    NotConnected,   ///< no link was open for the exchange
    Unended,        ///< lines that begin and never end
    OutOfStep       ///< answers that can no longer be told apart
};

/// The trouble in words, lower case, for "supply: <words>" lines and statuses.
QString troubleText(Trouble trouble);

/// True for the troubles that belong to replies on a live link (misbehaving),
/// rather than to the link going down.
bool isReplyTrouble(Trouble trouble);

/// One exchange's outcome.
struct Reply {
    /// The reply's bytes: stale lines dropped, at most 4 KiB; for the relied-on
    /// kinds (Reading, Unkeyed) only its line, up to and with the first CR.
    QByteArray bytes;
    /// A carriage return came.
    bool complete = false;
    /// Anything at all came from the supply during the exchange.
    bool heard = false;
    /// False for an unkeyed reply that may be an earlier command's overdue
    /// line: it must not be used as this command's answer.
    bool trusted = true;
    /// False when no link was up, so nothing was sent.
    bool sent = false;
    /// The supply answers, too late: no answer to this command came, but
    /// earlier commands' answers did (lines dropped from the reply, among
    /// them those of the same command still owed, or the last exchange's
    /// overdue line ending the wait for it).
    bool answersLate = false;
    /// What was wrong with this reply or the link under it.
    Trouble trouble = Trouble::None;

    /// The reply can be used as the answer: complete and trusted.
    bool usable() const { return sent && complete && trusted; }
};

/// Where and how a link reaches its supply.
struct LinkOptions {
    QString host;
    /// Where the link's wire trace goes besides the category (a device's own
    /// log); none by default.
    std::shared_ptr<WireSink> wireSink;
    quint16 port = protocol::defaultCommandPort;
    Transport transport = Transport::Auto;
    /// The answer wait, in ms; kept to the protocol's range.
    int answerWaitMs = protocol::defaultAnswerWaitMs;
    /// When set, a reading's whole collection ends within one answer wait
    /// instead of protocol::readingWaits, and so does the wait for its late line, so
    /// a server's request never outlasts its client's time-out on a slow or
    /// late supply.
    bool readingWithinAnswerWait = false;
};

/// The reconnection backoff: the first delay, doubling up to the last.
inline constexpr int backoffFirstMs = 200;
inline constexpr int backoffLastMs = 2000;

/// The delay before the next connection attempt after this many failures in a row.
int backoffMs(int failures);

} // namespace engine

Q_DECLARE_METATYPE(engine::Reply)
Q_DECLARE_METATYPE(engine::Trouble)

#endif
