// SPDX-License-Identifier: MIT
#ifndef ENGINE_WIRETRACE_H
#define ENGINE_WIRETRACE_H

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <atomic>
#include <memory>

namespace engine {

/// The wire trace: every byte a link sends and receives, one debug message per
/// event, off by default ("polvane.wire.debug=true" turns it on).
Q_DECLARE_LOGGING_CATEGORY(wireLog)

enum class WireDirection { Sent, Received };

/// Bytes as the trace shows them: quoted, with CR, LF, tab, NUL, quote and
/// backslash escaped and any other byte outside printable ASCII as \xHH; a
/// run of wireRunAtLeast equal bytes as one byte and its count ('0'x5000);
/// every occurrence of secret as (hidden); and, past about wireShownAtMost
/// characters, the count of the bytes left out.
QString wireText(const QByteArray &bytes, const QByteArray &secret = {});

/// What the trace hides in an exchange of this command: the argument of the
/// memory password, nothing for any other command.
QByteArray wireSecret(const QByteArray &command);

/// The command that names an exchange in the trace, as one word: without its
/// line end, escaped as wireText escapes and a blank as \x20, its password hidden.
QString wireCommand(const QByteArray &command);

/// One trace line without its time stamp: the link, the exchange's number and
/// command ("after" them for bytes that came between exchanges), the
/// direction (> sent, < received) and the bytes.
QString wireLine(const QString &link, qint64 exchange, const QByteArray &command, bool between,
                 WireDirection direction, const QByteArray &bytes);

inline constexpr int wireRunAtLeast = 8;
inline constexpr int wireShownAtMost = 300;

/// Where one link's trace goes besides the category: a device's own log.
class WireSink
{
public:
    virtual ~WireSink() = default;
    /// Whether the trace is wanted now; asked before each line is made.
    virtual bool enabled() const = 0;
    /// Takes one line, time stamp first.
    virtual void write(const QString &line) = 0;
};

/// One link's trace: its name, its sink and its exchange count, shared by
/// every copy of its exchange machine so the numbers never repeat.
class WireTrace
{
public:
    WireTrace() = default;
    WireTrace(const QString &link, std::shared_ptr<WireSink> alsoTo);

    /// The next exchange's number, counted from 1.
    qint64 nextExchange() { return ++exchanges; }
    /// Whether a line would go anywhere.
    bool enabled() const;
    /// Writes one event, stamped with the time (UTC, ms), to the category and the sink.
    void write(qint64 exchange, const QByteArray &command, bool between, WireDirection direction,
               const QByteArray &bytes) const;

private:
    QString name;
    std::shared_ptr<WireSink> sink;
    std::atomic<qint64> exchanges{0};
};

} // namespace engine

#endif
