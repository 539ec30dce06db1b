// SPDX-License-Identifier: MIT
#include "context.h"

#include <QTextStream>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace cli {

namespace {

// Writes all of the bytes to a file descriptor; the errno of the failure otherwise.
int writeAll(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    // A write may take only part of the bytes, so each pass starts at what is already done. An
    // empty text makes no call at all and counts as written.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A signal that arrives before any byte went out is no failure; done is unchanged, so the
        // same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing sets no errno, so it is given EIO; going round again could
        // loop forever.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += n;
    }
    return 0;
}

// Only a failed stdout ends the program. A failed stderr is ignored, and has to be: writeFailed
// reports through this function on stderr, so treating that as fatal too would make the two call
// each other without end.
void writeTo(int fd, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    if (const int error = writeAll(fd, bytes); error != 0 && fd == STDOUT_FILENO)
        writeFailed(tr("stdout"), error);
}

// The text with every line longer than width broken at its last blank before
// it, the rest indented as the line was.
QString wrapped(const QString &text, int width)
{
    QStringList lines;
    for (QString line : text.split(QLatin1Char('\n'))) {
        int indent = 0;
        while (indent < line.size() && line.at(indent) == QLatin1Char(' '))
            ++indent;
        while (line.size() > width) {
            // The search runs backwards from index width, so a blank exactly there still leaves a
            // piece of width characters.
            const int cut = line.lastIndexOf(QLatin1Char(' '), width);
            // No blank beyond the indentation (or none at all, -1) means one word longer than the
            // width, which stays whole. Going on only with cut > indent also makes the line
            // shorter on each pass, so the loop ends.
            if (cut <= indent)
                break;
            lines << line.left(cut);
            line = QString(indent, QLatin1Char(' ')) + line.mid(cut + 1);
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

void writeFailed(const QString &file, int error)
{
    if (error == EPIPE) {
        // Whoever read the output has all they wanted, as with git log | head.
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
        // Reached only if the raised signal did not end the process, for instance because it is
        // blocked. 141 is 128 + 13, the status a shell shows for a death by SIGPIPE.
        std::_Exit(141);
    }
    writeTo(STDERR_FILENO,
            QStringLiteral("polvane: ") +
                tr("cannot write %1: %2").arg(file, QString::fromLocal8Bit(std::strerror(error))) +
                QLatin1Char('\n'));
    std::_Exit(int(Exit::Refused));
}

QString jsonOut(const QJsonDocument &document)
{
    const bool terminal = ::isatty(STDOUT_FILENO);
    QString text = QString::fromUtf8(
        document.toJson(terminal ? QJsonDocument::Indented : QJsonDocument::Compact));
    // Qt ends the indented form with a line end but not the compact one.
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    return text;
}

std::optional<Exit> unconfirmed(bool yes, const QString &host, const QString &action,
                                const QString &question)
{
    if (yes)
        return std::nullopt;
    // The question goes to stderr and the answer comes from stdin, so both must be terminals;
    // stdout may be redirected.
    if (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO)) {
        reportFailure(host, tr("%1 needs --yes when no one at a terminal can answer").arg(action));
        return Exit::Usage;
    }
    writeTo(STDERR_FILENO, question + QStringLiteral(" [y/N] "));
    QTextStream in(stdin);
    // At the end of input the line is empty, which counts as a no.
    const QString answer = in.readLine().trimmed().toLower();
    if (answer == QLatin1String("y") || answer == QLatin1String("yes"))
        return std::nullopt;
    return Exit::Refused;
}

void reportFailure(const QString &host, const QString &what)
{
    writeTo(STDERR_FILENO,
            QStringLiteral("polvane: ") + host + QStringLiteral(": ") + what + QLatin1Char('\n'));
}

Exit usageError(const QString &what)
{
    writeTo(STDERR_FILENO,
            QStringLiteral("polvane: ") + what + tr(" (see polvane --help)") + QLatin1Char('\n'));
    return Exit::Usage;
}

QString unknownAction(const QString &command, const QString &action, const QStringList &actions)
{
    const QString near = closestName(action, actions);
    const QString text = tr("unknown %1 action %2").arg(command, action);
    return near.isEmpty() ? text : text + tr("; did you mean %1?").arg(near);
}

Exit fileError(const QString &what)
{
    writeTo(STDERR_FILENO, QStringLiteral("polvane: ") + what + QLatin1Char('\n'));
    return Exit::Usage;
}

void printOut(const QString &text)
{
    writeTo(STDOUT_FILENO, text);
}

void printTrace(const QString &line)
{
    writeTo(STDERR_FILENO, line + QLatin1Char('\n'));
}

void showProgress(const Context &context, const QString &line)
{
    // The carriage return and the erase sequence clear the line before it is written again. No
    // line end follows, so the next call lands on the same line.
    if (context.progress)
        writeTo(STDERR_FILENO, QStringLiteral("\r\033[K") + line);
}

void endProgress(const Context &context)
{
    if (context.progress)
        writeTo(STDERR_FILENO, QStringLiteral("\r\033[K"));
}

std::optional<Exit> parseCommand(QCommandLineParser &parser, const QStringList &arguments,
                                 const QString &usage)
{
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  tr("Show this help."));
    parser.addOption(help);
    // parse() returns its errors, where process() would print them and exit by itself. It runs
    // before the help check, so an unknown option next to --help is still a usage error.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        // The parser's own usage line names the command as the program; the
        // real line starts with polvane and its global options.
        QString text = parser.helpText();
        text = text.mid(text.indexOf(QLatin1Char('\n')) + 1);
        printOut(wrapped(QStringLiteral("Usage: polvane [global options] ") + usage +
                             QLatin1Char('\n') + text,
                         80));
        return Exit::Done;
    }
    return std::nullopt;
}

} // namespace cli
