// SPDX-License-Identifier: MIT
#include "engine/wiretrace.h"

#include "protocol/commands.h"

#include <QDateTime>

namespace engine {

// Turns the bytes on the wire into readable one-line traces, for the log category and for an
// optional sink. WireTrace::write() builds a line through wireLine(), which names the link and the
// exchange and leaves the bytes to wireText(). The password command's argument is found by
// wireSecret() and replaced by a marker in both the command's name and the bytes. The category
// starts at the info level, so its debug lines appear only once enabled.
Q_LOGGING_CATEGORY(wireLog, "polvane.wire", QtInfoMsg)

namespace {

const QLatin1String hidden("(hidden)");

QString escaped(char c)
{
    switch (c) {
    case '\r':
        return QStringLiteral("\\r");
    case '\n':
        return QStringLiteral("\\n");
    case '\t':
        return QStringLiteral("\\t");
    case '\0':
        return QStringLiteral("\\0");
    case '"':
        return QStringLiteral("\\\"");
    case '\'':
        return QStringLiteral("\\'");
    case '\\':
        return QStringLiteral("\\\\");
    default:
        break;
    }
    // char may be signed, so byte 0xE9 would be negative and count as below 0x20; unsigned, it is
    // shown as \xe9.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f)
        return QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    return QString(QLatin1Char(c));
}

QByteArray withoutLineEnd(QByteArray command)
{
    while (command.endsWith('\n') || command.endsWith('\r'))
        command.chop(1);
    return command;
}

// Builds the shown form piece by piece: quoted text, and the tokens between.
class Shown
{
public:
    void text(char c)
    {
        if (!quoted) {
            space();
            out += QLatin1Char('"');
            quoted = true;
        }
        out += escaped(c);
    }
    void token(const QString &word)
    {
        close();
        space();
        out += word;
    }
    // Asked before each piece, so the text can pass the limit by the last piece and the closing
    // count.
    bool full() const { return out.size() > wireShownAtMost; }
    QString finished()
    {
        if (out.isEmpty())
            return QStringLiteral("\"\"");
        close();
        return out;
    }

private:
    void space()
    {
        if (!out.isEmpty())
            out += QLatin1Char(' ');
    }
    void close()
    {
        if (quoted)
            out += QLatin1Char('"');
        quoted = false;
    }
    QString out;
    bool quoted = false;
};

} // namespace

// Tries the secret first, then a run of equal bytes, then a single character. OK followed by 500
// NUL bytes, if that many make a run, becomes "OK" '\0'x500.
QString wireText(const QByteArray &bytes, const QByteArray &secret)
{
    Shown shown;
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (shown.full()) {
            shown.token(QStringLiteral("(+%1 bytes)").arg(bytes.size() - at));
            break;
        }
        // Checked ahead of the runs, or a secret of equal characters could be spelled out as one.
        if (!secret.isEmpty() && bytes.mid(at, secret.size()) == secret) {
            shown.token(hidden);
            at += secret.size();
            continue;
        }
        const char c = bytes.at(at);
        qsizetype run = 1;
        while (at + run < bytes.size() && bytes.at(at + run) == c)
            ++run;
        if (run >= wireRunAtLeast) {
            shown.token(QLatin1Char('\'') + escaped(c) + QStringLiteral("'x") +
                        QString::number(run));
            at += run;
            continue;
        }
        shown.text(c);
        ++at;
    }
    return shown.finished();
}

QByteArray wireSecret(const QByteArray &command)
{
    if (!command.startsWith(protocol::set_passw))
        return {};
    // sizeof counts the closing NUL of the array, hence the minus one. The line end is cut off so
    // that the secret also matches where it appears without one.
    return withoutLineEnd(command.mid(qsizetype(sizeof(protocol::set_passw)) - 1));
}

QString wireCommand(const QByteArray &command)
{
    const QByteArray secret = wireSecret(command);
    if (!secret.isEmpty())
        return QLatin1String(protocol::set_passw) + hidden;
    // One word, so the fields of a trace line stay apart.
    QString shown;
    for (const char c : withoutLineEnd(command))
        shown += c == ' ' ? QStringLiteral("\\x20") : escaped(c);
    return shown;
}

// Without a command, a line for exchange 7 on a link named lab reads: lab after #7 - < "OK\r\n",
// where the word after appears only if between is set.
QString wireLine(const QString &link, qint64 exchange, const QByteArray &command, bool between,
                 WireDirection direction, const QByteArray &bytes)
{
    const QString exchangeName = QLatin1Char('#') + QString::number(exchange) + QLatin1Char(' ') +
                                 (command.isEmpty() ? QStringLiteral("-") : wireCommand(command));
    return (link.isEmpty() ? QStringLiteral("-") : link) + QLatin1Char(' ') +
           (between ? QStringLiteral("after ") : QString()) + exchangeName +
           (direction == WireDirection::Sent ? QStringLiteral(" > ") : QStringLiteral(" < ")) +
           wireText(bytes, wireSecret(command));
}

WireTrace::WireTrace(const QString &link, std::shared_ptr<WireSink> alsoTo)
    : name(link), sink(std::move(alsoTo))
{
}

bool WireTrace::enabled() const
{
    return wireLog().isDebugEnabled() || (sink && sink->enabled());
}

void WireTrace::write(qint64 exchange, const QByteArray &command, bool between,
                      WireDirection direction, const QByteArray &bytes) const
{
    // Leaves before any formatting, so a trace nobody listens to costs little.
    if (!enabled())
        return;
    const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) +
                         QLatin1Char(' ') +
                         wireLine(name, exchange, command, between, direction, bytes);
    // Either output may be the one that is on, so each is asked again; noquote() keeps Qt from
    // quoting and escaping the line a second time.
    if (wireLog().isDebugEnabled())
        qCDebug(wireLog).noquote() << line;
    if (sink && sink->enabled())
        sink->write(line);
}

} // namespace engine
