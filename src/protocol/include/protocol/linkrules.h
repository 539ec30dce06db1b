// SPDX-License-Identifier: MIT
#ifndef LINKRULES_H
#define LINKRULES_H

#include <QByteArray>
#include <QList>

// What makes a collected reply belong to the command just sent, without a
// socket: the size bound, the end of a reply, the stale-reply rule, the wait
// for a late line and the verdicts on a link. The panel's blocking exchanges
// and the companions' link engine both take every rule from here.
namespace protocol {

/// The most bytes one reply may hold; what arrives beyond it is discarded.
inline constexpr int replyLimit = 4096;

/// The longest wait for a late reply line before the next command goes out,
/// after a reading, a cell or the password whose line did not come whole.
inline constexpr int lateLineBoundMs = 1000;

/// A link closes once its exchanges have waited this long, in all, without a
/// single byte coming from the peer.
inline constexpr qint64 silentLinkMs = 3000;
/// A link closes when this many exchanges in a row were flooded: a reply over
/// replyLimit, or a drain still reading when its time ran out.
inline constexpr int floodedLinkExchanges = 3;

/// A link is given up when this many exchanges in a row got part of a line
/// whose end never came, not even within the late-line bound.
inline constexpr int unendedLinkExchanges = 3;

/// A one-shot program gives a link up when this many replies in a row came but
/// never gave their command a whole line. Unlike unendedLinkExchanges, this
/// counts replies of lines keyed with other commands too: a one-shot command
/// must not spend every exchange's waits on a supply that answers out of step.
inline constexpr int unansweredRepliesToGiveUp = 3;
/// A link is reopened when this many exchanges, since the last reply sure to
/// be its own, got only an earlier line of their own command
/// (LinkHealth::outOfStep()): whether that earlier command's answer was lost
/// or the link is one line behind cannot be told, and only a new connection
/// settles it.
inline constexpr int behindLinkExchanges = 1;

/// What the link's recent exchanges say about it.
enum class LinkVerdict { Healthy, Silent, Flooding };

/// The verdict from the time waited without a byte and the flooded exchanges in a row.
LinkVerdict linkVerdict(qint64 quietWaitMs, int floodedExchanges);

/// How an exchange's answer is used, which decides how its reply is collected
/// and what is waited for after it.
enum class ExchangeKind {
    /// A keyed answer that is relied on: the readings, the firmware version,
    /// the slew rate read.
    Reading,
    /// An answer that is not relied on, only shown: MON, MOFF, MRESET,
    /// MRM:STOP, the setpoint and slew-rate writes, TEST.
    Command,
    /// An answer without a key that is relied on: a cell read or write, the password.
    Unkeyed
};

/// The kind of the exchange that sends this command line.
ExchangeKind exchangeKind(const QByteArray &command);

/// The keyword of a command or reply line: the text before its first ":" or
/// its line end ("MRG" for "MRG:27\r\n", "#MST" for "#MST:0001\r").
QByteArray keywordOf(const QByteArray &line);

/// True when the reply line answers another command of the set than the one
/// sent: its keyword, after any CR or LF bytes that lead it, is "#" followed
/// by that other command's keyword. Replies without such a prefix (cell
/// values, TEST, supplies that do not echo) are never stale.
bool isStaleReply(const QByteArray &reply, const QByteArray &command);

/// True when the complete reply line names the command it answers: its
/// keyword, with or without "#", is the command's own ("MRI:1.5\r" or
/// "#MRI:1.5\r" for "MRI\r\n").
bool hasOwnKey(const QByteArray &reply, const QByteArray &command);

/// Gathers the bytes of one reply as they arrive: keeps at most replyLimit
/// bytes, drops every complete line that is stale for the command and, for a
/// reading, every complete line keyed with another command's keyword without
/// "#" (an earlier command's answer, come late), and knows
/// when a carriage return has come. CR and LF bytes that lead the reply are
/// the end of an earlier line and are dropped, except that a lone CR is the
/// whole (empty) answer to an unkeyed command, an empty cell.
class ReplyCollector
{
public:
    /// A collector for the reply to this command. A complete line keyed with
    /// the overdue command's keyword (with or without "#") is that command's
    /// late answer and is dropped as stale too.
    explicit ReplyCollector(const QByteArray &command = QByteArray(),
                            const QByteArray &overdue = QByteArray());
    /// The same with every command the link is owed a line by, oldest first,
    /// a command as often as it is owed (LinkHealth::overdueCommands()). A
    /// supply answers in order, so the lines keyed with an owed command's
    /// keyword are, in turn, its owed answers, the command's own keyword
    /// included: with k of its own owed, the (k+1)-th line keyed with it is
    /// the reply. With tailDue, the bytes up to the first CR are the rest of
    /// a line thrown away before the command went out, and are dropped, up
    /// to where a keyed command's own key begins: its answer, come on the
    /// line that never ended. A line keyed with another command given up
    /// (LinkHealth::givenUpCommands()) is that command's answer, come out of
    /// order, and is dropped, one line for each time it was given up.
    ReplyCollector(const QByteArray &command, const QList<QByteArray> &overdue,
                   bool tailDue = false, const QList<QByteArray> &givenUp = {});
    /// Adds the bytes of one read.
    void add(const QByteArray &chunk);
    /// True once the kept bytes hold a carriage return.
    bool complete() const { return collected.contains('\r'); }
    /// True when bytes beyond replyLimit were discarded.
    bool overflowed() const { return discarded; }
    /// The bytes kept so far.
    const QByteArray &bytes() const { return collected; }
    /// The command the reply is collected for.
    const QByteArray &command() const { return sent; }
    /// The lines dropped so far that named another command with "#", or that
    /// named no command of their own when held to their key.
    int staleLines() const { return stale; }
    /// True when any byte came, kept or dropped.
    bool heard() const { return anyByte; }
    /// True when an overdue command's late line was among the dropped ones.
    bool overdueDropped() const { return !overdueSeen.isEmpty(); }
    /// From now on a complete line counts as the reply only when it names
    /// the command (hasOwnKey()), or refuses a command that is not a
    /// reading (isRefusal()); any other line is dropped. For a
    /// supply known to key its replies (LinkHealth::repliesKeyed()).
    void requireOwnKey() { ownKeyOnly = true; }
    /// True while the rest of a line thrown away is still being dropped.
    bool droppingTail() const { return skipping; }
    /// The keywords of the overdue commands whose late lines were dropped.
    const QList<QByteArray> &overdueDroppedKeywords() const { return overdueSeen; }
    /// The lines dropped so far that answered another command, come late: an
    /// overdue command's, or for a reading one keyed with another command's
    /// keyword without "#".
    int lateLines() const { return late; }
    /// The starts of the lines dropped as owed or given-up commands' answers,
    /// in the order they came; LinkHealth::finish() settles them as the
    /// collector did.
    const QList<QByteArray> &owedLinesDropped() const { return owedLines; }
    /// True when the rest of a line thrown away (tailDue) ended in this reply.
    bool tailEnded() const { return tailWasDue && !skipping; }
    /// True when a line that names no command was dropped for want of the
    /// command's own key: the command's own answer, unreadable, so none of
    /// it is overdue.
    bool unreadableAnswerDropped() const { return ownUnreadable; }

private:
    enum class LineUse { Reply, Owed, GivenUp, Stale, Late, Unreadable };
    LineUse use(const QByteArray &line) const;
    bool isOtherAnswer(const QByteArray &keyword) const;
    int ownKeyInTail(const QByteArray &seen, int end) const;

    QByteArray sent;
    // What is still owed as the lines collected so far settle it.
    QList<QByteArray> owedLeft;
    QList<QByteArray> givenUpLeft;
    QList<QByteArray> overdueSeen;
    QList<QByteArray> owedLines;
    bool tailWasDue = false;
    bool skipping = false;
    qsizetype skipped = 0;
    // The last bytes of the tail dropped so far, where a key may have begun.
    QByteArray tailCarry;
    bool ownKeyOnly = false;
    QByteArray collected;
    bool discarded = false;
    bool anyByte = false;
    int stale = 0;
    int late = 0;
    bool ownUnreadable = false;
};

/// One link's record of its exchanges: whether the last one left its reply
/// line to come late and how long to wait for it, whether an unkeyed reply
/// may be trusted, and what is behind linkVerdict().
class LinkHealth
{
public:
    /// Bytes came from the peer: the link is not silent.
    void hear();
    /// The present exchange was flooded: a reply over replyLimit, or a drain
    /// that the peer kept busy to its bound.
    void flood() { floodedNow = true; }
    /// The link waited this long for bytes that did not come.
    void waited(qint64 ms) { quietWait += ms; }
    /// What may still be waited for before the link counts as silent.
    qint64 silenceLeftMs() const
    {
        return quietWait >= silentLinkMs ? 0 : silentLinkMs - quietWait;
    }
    /// The time waited without a byte since the last one came.
    qint64 quietWaitMs() const { return quietWait; }
    /// Bytes thrown away between exchanges (a drain, a late-line wait): when
    /// they end inside a line, the rest of that line is still to come.
    void discard(const QByteArray &bytes);
    /// True while the rest of a line thrown away is still to come; the next
    /// collector drops it (ReplyCollector's tailDue).
    bool lineTailDue() const { return tail; }

    /// Closes the present exchange, a reading; complete tells whether its reply line came.
    void finish(bool complete);
    /// Closes the present exchange with the reply collected for it, of the
    /// kind its command has.
    void finish(const ReplyCollector &reply);

    /// True while the last exchange's reply line may still come.
    bool lateLineDue() const { return lateLine; }
    /// How long to wait for that late line: the answer wait after a command
    /// whose answer is not relied on, lateLineBoundMs otherwise.
    int lateLineWaitMs(int answerWaitMs) const;
    /// The kind of the exchange whose late line is due.
    ExchangeKind lateLineKind() const { return lateKind; }
    /// The late line came. (The line itself settles what it answers as it is
    /// thrown away, through discard().)
    void lateLineDone()
    {
        lateLine = false;
        unended = 0;
    }
    /// The wait for the late line ran out without it; its command stays owed,
    /// so the next unkeyed reply is not trusted. When the line had begun with
    /// the command's own key, only its rest is owed: a line naming no command.
    void lateLineMissed();
    /// The commands owed a line, oldest first, a command as often as it is
    /// owed: each exchange whose reply line did not come whole, until a line
    /// settles it or it is given up. A supply answers in order, so a line
    /// settles the oldest owed command it can answer: one keyed with a
    /// command's keyword (with or without "#") the oldest owed with that
    /// keyword, every command owed before it being given up, as its line
    /// would have come first; a line naming no command the oldest owed of
    /// all. A reply with its own key while none of its command is owed is
    /// sure to be its own, and gives up all that is owed.
    const QList<QByteArray> &overdueCommands() const { return overdue; }
    /// The commands given up while owed, oldest first, as often as each was:
    /// a supply that answers out of order may still send their lines, which
    /// are then dropped wherever another command's reply is collected, each
    /// settling one entry. At most overdueKept are remembered, the oldest
    /// forgotten first.
    const QList<QByteArray> &givenUpCommands() const { return givenUp; }
    /// A whole line came between exchanges: it settles what it answers, as
    /// overdueCommands() tells. A line with nothing but line ends settles nothing.
    void settleOverdue(const QByteArray &line);
    /// The latest of them; empty when there is none.
    QByteArray overdueCommand() const { return overdue.isEmpty() ? QByteArray() : overdue.last(); }
    /// How many owed lines are remembered. One more, and the record can no
    /// longer tell which line answers what: it is full, for good on this
    /// link, and the link is to be reopened (owedOverflow()).
    static constexpr int overdueKept = 8;
    /// True once more lines were owed than overdueKept.
    bool owedOverflow() const { return overfull; }
    /// The exchanges, since the last reply sure to be its own, that got only
    /// an earlier line of their own command and are owed theirs. A command
    /// the supply never answers leaves its keyword one line behind for good
    /// (each line of it settles the one before), which only a sure reply of
    /// another command, or a new connection, can end.
    int behindExchanges() const { return behind; }
    /// True when the link can no longer be brought back in step: the record
    /// overflowed, or behindLinkExchanges exchanges in a row stayed behind.
    /// The link is then reopened, which leaves nothing owed.
    bool outOfStep() const { return overfull || behind >= behindLinkExchanges; }
    /// True while an unkeyed reply can be taken as the answer to its command:
    /// no command is owed a line, and the record never overflowed.
    bool unkeyedTrusted() const { return !overfull && overdue.isEmpty(); }
    /// The keyed command to exchange before this one, the slew-rate read
    /// (whose "#MRSR:" key the supply guarantees), when this one is unkeyed
    /// and unkeyed replies are not trusted: the lines owed come first, each
    /// settling its command (a slew-rate read owed among them by a line with
    /// the same key), and then the check's own reply, whole with its key,
    /// gives up whatever is still owed, since a supply answers in order and
    /// no earlier line can still be on its way. Without it, a run of cell
    /// reads after a missed line could never be trusted again. While a
    /// slew-rate read is owed itself, the firmware version read, keyed too,
    /// is the check, unless it is owed as well. Empty when none is needed.
    /// No more than this many go before one unkeyed command: counting what
    /// is owed, one check that gets its own reply is sure.
    static constexpr int trustChecks = 1;
    QByteArray trustCheckBefore(const QByteArray &command) const;

    /// The exchanges in a row whose line began but never ended, not even
    /// within the late-line bound.
    int unendedExchanges() const { return unended; }

    /// True once a keyed reply (a reading's, a command's, the test
    /// command's) came back naming its own command: the supply keys its
    /// replies, so a reading's line that names no command of its own is not its reply.
    bool repliesKeyed() const { return keyed; }

    /// The verdict on the link.
    LinkVerdict verdict() const;
    /// The former verdict, for a caller that keeps the time since the last
    /// byte itself and never reports its waits: silent after quietMs of 3 s
    /// over at least 4 exchanges without a byte. Kept until the companions'
    /// last hand-made link has moved onto the engine.
    LinkVerdict verdict(qint64 quietMs) const;

private:
    bool lateLine = false;
    ExchangeKind lateKind = ExchangeKind::Reading;
    bool overfull = false;
    int behind = 0;
    int floodedExchanges = 0;
    qint64 quietWait = 0;
    bool floodedNow = false;
    bool heardNow = false;
    int quietExchanges = 0;
    QList<QByteArray> overdue;
    QList<QByteArray> givenUp;
    // The start of the line being thrown away, for its keyword.
    QByteArray discardedLine;
    bool tail = false;
    bool keyed = false;
    bool lateBegun = false;
    bool lateOwnHead = false;
    QByteArray lateCommand;
    int unended = 0;
    void closeExchange();
    void owe(const QByteArray &command);
    bool settle(const QByteArray &line);
};

/// When a link counts as silent by the clock, for a caller that paces its own
/// exchanges: silentLinkMs after the last byte from the peer (lastByteAt), and
/// not before the first command sent since (askedAt) has had a reading's whole
/// collection, at most silentLinkMs, to bring one; -1 while no command is out.
/// Time between exchanges counts, so a long refresh does not delay the verdict.
qint64 silentLinkAt(qint64 lastByteAt, qint64 askedAt, int answerWaitMs);

} // namespace protocol

#endif
