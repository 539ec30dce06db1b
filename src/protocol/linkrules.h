// SPDX-License-Identifier: MIT
#ifndef LINKRULES_H
#define LINKRULES_H

#include <QByteArray>

// What makes a collected reply belong to the command just sent, without a
// socket: the size bound, the end of a reply and the stale-reply rule.
namespace devlink {

/// The most bytes one reply may hold; what arrives beyond it is discarded.
inline constexpr int replyLimit = 4096;

/// The longest wait for a late reply line before the next command goes out.
inline constexpr int lateLineBoundMs = 1000;

/// A link closes when no byte has come for this long...
inline constexpr qint64 silentLinkMs = 3000;
/// ...and over at least this many exchanges.
inline constexpr int silentLinkExchanges = 4;
/// A link closes when this many exchanges in a row were flooded: a reply over
/// replyLimit, or a drain still reading when its time ran out.
inline constexpr int floodedLinkExchanges = 3;

/// What the link's recent exchanges say about it.
enum class LinkVerdict { Healthy, Silent, Flooding };

/// The verdict from the time since the last byte came, the exchanges made
/// since then and the flooded exchanges in a row.
LinkVerdict linkVerdict(qint64 quietMs, int quietExchanges, int floodedExchanges);

/// One link's record of its exchanges: whether the last one left its reply
/// line to come late, and the counts behind linkVerdict(). The time since the
/// last byte is the caller's to keep.
class LinkHealth
{
public:
    /// Bytes came from the peer during the present exchange.
    void hear() { heardNow = true; }
    /// The present exchange was flooded: a reply over replyLimit, or a drain
    /// that the peer kept busy to its bound.
    void flood() { floodedNow = true; }
    /// Closes the present exchange; complete tells whether its reply line came.
    void finish(bool complete);
    /// True while the last exchange's reply line may still come.
    bool lateLineDue() const { return lateLine; }
    /// The late line came, or the wait for it ended.
    void lateLineDone() { lateLine = false; }
    /// The verdict, given the time since the last byte came.
    LinkVerdict verdict(qint64 quietMs) const;

private:
    bool lateLine = false;
    int floodedExchanges = 0;
    int quietExchanges = 0;
    bool heardNow = false;
    bool floodedNow = false;
};

/// The keyword of a command or reply line: the text before its first ":" or
/// its line end ("MRG" for "MRG:27\r\n", "#MST" for "#MST:0001\r").
QByteArray keywordOf(const QByteArray &line);

/// True when the reply line answers another command of the set than the one
/// sent: its keyword is "#" followed by that other command's keyword. Replies
/// without such a prefix (cell values, TEST, supplies that do not echo) are
/// never stale.
bool isStaleReply(const QByteArray &reply, const QByteArray &command);

/// Gathers the bytes of one reply as they arrive: keeps at most replyLimit
/// bytes, drops every complete line that is stale for the command, and knows
/// when a carriage return has come.
class ReplyCollector
{
public:
    /// A collector for the reply to this command.
    explicit ReplyCollector(const QByteArray &command = QByteArray());
    /// Adds the bytes of one read.
    void add(const QByteArray &chunk);
    /// True once the kept bytes hold a carriage return.
    bool complete() const { return collected.contains('\r'); }
    /// True when bytes beyond replyLimit were discarded.
    bool overflowed() const { return discarded; }
    /// The bytes kept so far.
    const QByteArray &bytes() const { return collected; }

private:
    QByteArray command;
    QByteArray collected;
    bool discarded = false;
};

} // namespace devlink

#endif
