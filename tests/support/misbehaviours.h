// SPDX-License-Identifier: MIT
#ifndef MISBEHAVIOURS_H
#define MISBEHAVIOURS_H

// One table of misbehaving supplies, run against every face (the panel, polvane
// and polvane-tango), and how a value a face delivers is held against the
// exchange that asked for it: the supply under test stamps every reading and
// cell with its exchange, each reading in a range no other one shares, and
// records what it answered, so a stale, shifted or misplaced value shows.
// Header only, on the simulator and Qt Core, so every suite can take it.

#include "simulatedsupply.h"
#include "supplymodel.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cmath>
#include <optional>

namespace conformance {

/// What a face must conclude about a supply that misbehaves this way.
enum class Verdict {
    Healthy,    ///< nothing to report: the link stays and every reading comes
    Slow,       ///< nothing to report either, but a late answer may cost its reading
    Late,       ///< every answer comes past every bound: no readings, yet bytes keep coming
    Silent,     ///< no answer at all: lost for silence ("no answer"), never "closed"
    Flooding,   ///< bytes without end or over-long lines: lost for the flood
    Unreadable, ///< lines that are no reply to the command asked (NUL, another command's key)
    Closed,     ///< the supply closed or reset the connection
};

inline const char *verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Healthy:
        return "healthy";
    case Verdict::Slow:
        return "slow";
    case Verdict::Late:
        return "late";
    case Verdict::Silent:
        return "silent";
    case Verdict::Flooding:
        return "flooding";
    case Verdict::Unreadable:
        return "unreadable";
    case Verdict::Closed:
        return "closed";
    }
    return "?";
}

/// The words a face's reason for the verdict must contain (any of them, any
/// case); each face words its reasons its own way. Empty for Healthy.
inline QRegularExpression reasonWords(Verdict verdict)
{
    const char *pattern = "";
    switch (verdict) {
    case Verdict::Healthy:
    case Verdict::Slow:
        return QRegularExpression();
    case Verdict::Late:
    case Verdict::Silent:
        pattern = "no (tcp |udp )?answer|not answering|no reply|silent|late";
        break;
    case Verdict::Flooding:
        pattern = "flood|without pause|without a line end|too long|over-long|overlong|over 4 KiB";
        break;
    case Verdict::Unreadable:
        pattern = "unreadable|cannot be read|NUL|another command|stale|garbage|out of step";
        break;
    case Verdict::Closed:
        pattern = "closed|reset|dropped";
        break;
    }
    return QRegularExpression(QString::fromLatin1(pattern),
                              QRegularExpression::CaseInsensitiveOption);
}

/// One way a supply misbehaves, and what every face must make of it.
struct Misbehaviour {
    const char *name;
    sim::Fault fault;
    int parameter;
    sim::Transport transport;
    int answerWaitMs;
    Verdict verdict;
};

/// The answer wait every row runs with, the panel's default.
constexpr int answerWait = 50;

/// Every row of the table.
inline const QList<Misbehaviour> &misbehaviours()
{
    using sim::Fault;
    using sim::Transport;
    static const QList<Misbehaviour> rows = {
        {"random delays up to 3x the wait", Fault::RandomUpTo, 3 * answerWait, Transport::Tcp,
         answerWait, Verdict::Slow},
        {"random delays up to 3x the wait, UDP", Fault::RandomUpTo, 3 * answerWait, Transport::Udp,
         answerWait, Verdict::Slow},
        {"80 ms late at a 50 ms wait", Fault::Delayed, 80, Transport::Tcp, 50, Verdict::Slow},
        {"2.5 s late", Fault::Delayed, 2500, Transport::Tcp, answerWait, Verdict::Late},
        {"#-marked reply to another command", Fault::StaleInstead, 0, Transport::Tcp, answerWait,
         Verdict::Unreadable},
        {"#-marked reply after a bare LF", Fault::StaleAfterLf, 0, Transport::Tcp, answerWait,
         Verdict::Healthy},
        {"flood without CR", Fault::Flood, 0, Transport::Tcp, answerWait, Verdict::Flooding},
        {"stream that never stops", Fault::StreamOnly, 0, Transport::Tcp, answerWait,
         Verdict::Flooding},
        {"NUL bytes", Fault::NulBytes, 0, Transport::Tcp, answerWait, Verdict::Unreadable},
        {"1 MB line", Fault::LongLine, 0, Transport::Tcp, answerWait, Verdict::Flooding},
        {"FIN before a reply", Fault::CloseBefore, 0, Transport::Tcp, answerWait, Verdict::Closed},
        {"RST before a reply", Fault::ResetBefore, 0, Transport::Tcp, answerWait, Verdict::Closed},
        {"FIN inside a reply", Fault::Drop, 0, Transport::Tcp, answerWait, Verdict::Closed},
        {"RST inside a reply", Fault::ResetInside, 0, Transport::Tcp, answerWait, Verdict::Closed},
        {"FIN right after a reply", Fault::CloseAfter, 0, Transport::Tcp, answerWait,
         Verdict::Closed},
        {"RST right after a reply", Fault::ResetAfter, 0, Transport::Tcp, answerWait,
         Verdict::Closed},
        {"accepted, never answered", Fault::Silent, 0, Transport::Tcp, answerWait, Verdict::Silent},
        {"accepted, never answered, UDP", Fault::Silent, 0, Transport::Udp, answerWait,
         Verdict::Silent},
        {"unanswered MON", Fault::UnansweredMon, 0, Transport::Tcp, answerWait, Verdict::Healthy},
    };
    return rows;
}

/// How long after the supply behaves again the answers it still owes keep
/// coming: a late supply answers in order, so its backlog of late answers
/// comes first. A cell (or any unkeyed answer) read meanwhile cannot be told
/// from an earlier command's late answer and rightly stays empty, so a face's
/// recovery is judged from then on.
inline int backlogMs(const Misbehaviour &row)
{
    return row.verdict == Verdict::Late ? row.parameter : 0;
}

/// True when row `index` belongs to the share of the table this run takes:
/// VP_CONFORMANCE_SHARD=k/n takes every n-th row from row k (counted from 1),
/// so that ctest can run the shares side by side; all rows when unset.
inline bool inShard(int index)
{
    const QString shard = qEnvironmentVariable("VP_CONFORMANCE_SHARD");
    const int k = shard.section(QLatin1Char('/'), 0, 0).toInt();
    const int n = shard.section(QLatin1Char('/'), 1, 1).toInt();
    if (n <= 0 || k <= 0 || k > n)
        return true;
    return index % n == k - 1;
}

/// Makes the supply misbehave as the row says; the random rows repeat with their seed.
inline void misbehave(sim::SimulatedSupply &supply, const Misbehaviour &row)
{
    supply.setSeed(21);
    supply.setFault(row.fault, row.parameter);
}

/// The periodic readings, in the order faces tend to show them.
enum class Quantity { Current, Voltage, DcLink, ShuntTemperature, MosfetTemperature };

/// A reading's command keyword, and the range its stamped value lies in at any
/// precision a face shows; no two ranges overlap.
struct Reading {
    Quantity quantity;
    const char *name;
    const char *command;
    double low;
    double high;
};

inline Reading stampedReading(Quantity quantity, const char *name, const char *command)
{
    const sim::Stamp *stamp = sim::stampOf(command);
    return {quantity, name, command, stamp->base, stamp->base + stamp->step * (stamp->period - 1)};
}

inline const QList<Reading> &readings()
{
    static const QList<Reading> table = {
        stampedReading(Quantity::Current, "current", "MRI"),
        stampedReading(Quantity::Voltage, "voltage", "MRV"),
        stampedReading(Quantity::DcLink, "DC link", "MRP"),
        stampedReading(Quantity::ShuntTemperature, "shunt temperature", "MRTS"),
        stampedReading(Quantity::MosfetTemperature, "MOSFET temperature", "MRT"),
    };
    return table;
}

inline const Reading &reading(Quantity quantity)
{
    return readings().at(int(quantity));
}

/// The supply's own bits of the status word under test (bits 0 to 7): the
/// output on, no fault; the bits above count the exchange.
constexpr int statusBits = 0x0001;

/// Makes the supply stamp every reading and cell with its exchange, its output on.
inline void makeDistinct(sim::SimulatedSupply &supply)
{
    supply.setStamping(true);
    supply.setOutput(true);
}

/// Empty when value lies in its own reading's range; otherwise what is wrong,
/// naming the reading whose range it lies in, if any.
inline QString misplaced(Quantity quantity, double value)
{
    const Reading &own = reading(quantity);
    if (std::isfinite(value) && value >= own.low - 1e-9 && value <= own.high + 1e-9)
        return QString();
    for (const Reading &other : readings()) {
        if (value >= other.low - 1e-9 && value <= other.high + 1e-9)
            return QStringLiteral("%1 shows %2, the %3").arg(own.name).arg(value).arg(other.name);
    }
    return QStringLiteral("%1 shows %2, no reading's value").arg(own.name).arg(value);
}

/// The number a reply gives for this keyword: that of its last line keyed so,
/// `#`-marked or not (hexadecimal for the status word); nothing when none is.
inline std::optional<double> replyValue(const QByteArray &keyword, const QByteArray &reply)
{
    std::optional<double> value;
    const QByteArray key = keyword + ':';
    for (QByteArray line : QByteArray(reply).replace('\n', '\r').split('\r')) {
        if (line.startsWith('#'))
            line.remove(0, 1);
        if (!line.startsWith(key))
            continue;
        const QByteArray field = line.mid(key.size()).split(' ').value(0);
        bool number = false;
        const double parsed =
            keyword == "MST" ? double(field.toInt(&number, 16)) : field.toDouble(&number);
        value = number ? std::optional<double>(parsed) : std::nullopt;
    }
    return value;
}

/// The text of a cell's reply, without its CR.
inline QString cellReplyText(const sim::SentReply &sent)
{
    QByteArray text = sent.reply;
    if (text.endsWith('\r'))
        text.chop(1);
    return QString::fromUtf8(text);
}

/// The cell a read asked for, or -1 for any other command.
inline int cellAsked(const sim::SentReply &sent)
{
    if (!sent.command.startsWith("MRG:"))
        return -1;
    bool number = false;
    const int cell = sim::stripLineEnd(sent.command).mid(4).toInt(&number);
    return number ? cell : -1;
}

/// The exchanges of a keyword whose command reached the supply from fromMs
/// up to (not including) untilMs, in ms since the epoch.
inline QList<sim::SentReply> sentBetween(const sim::SimulatedSupply &supply,
                                         const QByteArray &keyword, qint64 fromMs, qint64 untilMs)
{
    QList<sim::SentReply> within;
    for (const sim::SentReply &sent : supply.sent(keyword)) {
        if (sent.receivedAtMs >= fromMs && sent.receivedAtMs < untilMs)
            within << sent;
    }
    return within;
}

/// True when the answer went out whole within the answer wait, and a reading's
/// under its own key: one a face must deliver.
inline bool onTime(const sim::SentReply &sent, int answerWaitMs)
{
    const QByteArray keyword = sim::commandKeyword(sent.command);
    const bool reading = sim::stampOf(keyword) || keyword == "MST";
    return !sent.wire.isEmpty() && sent.wire == sent.reply && sent.delayMs <= answerWaitMs &&
           (!reading || sent.reply.startsWith(keyword + ':'));
}

/// Empty when value is the answer the supply sent for one of these exchanges of
/// the keyword (as the face shows it, to `decimals`); otherwise what is wrong.
inline QString notAnswerOf(const QByteArray &keyword, double value,
                           const QList<sim::SentReply> &exchanges, int decimals = 6)
{
    QStringList sent;
    for (const sim::SentReply &exchange : exchanges) {
        const std::optional<double> own = replyValue(keyword, exchange.reply);
        if (own && std::abs(*own - value) < 0.5 * std::pow(10.0, -decimals))
            return QString();
        sent << (own ? QString::number(*own, 'f', decimals) : QStringLiteral("none"));
    }
    return QStringLiteral("%1 shows %2, not the answer to its exchange (%3)")
        .arg(QLatin1String(keyword))
        .arg(value, 0, 'f', decimals)
        .arg(sent.isEmpty() ? QStringLiteral("there was none") : sent.join(QLatin1Char(' ')));
}

/// The resident memory of a process (VmRSS) in KiB, or nothing when it is gone.
inline std::optional<qint64> residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return std::nullopt;
}

/// How far a face's memory may grow under one row, in KiB.
constexpr qint64 memoryBoundKiB = 16 * 1024;

#if defined(__SANITIZE_ADDRESS__)
#define VP_CONFORMANCE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VP_CONFORMANCE_ASAN 1
#endif
#endif

/// The address sanitizer keeps freed memory in a quarantine (256 MB by
/// default) before it uses it again, which a look at the resident memory would
/// take for growth; the faces started from here after this call keep a small one.
inline void smallSanitizerQuarantine()
{
#ifdef VP_CONFORMANCE_ASAN
    QByteArray options = qgetenv("ASAN_OPTIONS");
    if (options.contains("quarantine_size_mb"))
        return;
    options += QByteArray(options.isEmpty() ? "" : ":") + "quarantine_size_mb=1";
    qputenv("ASAN_OPTIONS", options);
#endif
}

} // namespace conformance

#endif
