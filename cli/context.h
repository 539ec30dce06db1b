// SPDX-License-Identifier: MIT
#ifndef POLVANE_CONTEXT_H
#define POLVANE_CONTEXT_H

#include "decisions.h"

#include "engine/types.h"
#include "protocol/settingskeys.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

/// An operator-visible text through the translation lookup.
inline QString tr(const char *text)
{
    return QCoreApplication::translate("polvane", text);
}

/// What the inventory says of a supply named on the command line; an option it leaves
/// empty is the context's.
struct NamedSupply {
    QString name;
    std::optional<quint16> port;
    std::optional<engine::Transport> transport;
    std::optional<int> answerWaitMs;
};

/// What the global options and the panel's settings store decided, handed to
/// every command.
struct Context {
    QStringList hosts;
    /// The supplies named through the inventory, by their address.
    QMap<QString, NamedSupply> named;
    /// The inventory's name of the supply at host; empty for one given by address.
    QString nameOf(const QString &host) const { return named.value(host).name; }
    quint16 port = protocol::defaultCommandPort;
    engine::Transport transport = engine::Transport::Auto;
    int answerWaitMs = protocol::defaultAnswerWaitMs;
    bool json = false;
    /// The stored ramp choice, the stored current limits (absent when not stored)
    /// and the stored dummy that closes the memory lock.
    bool storedRamp = true;
    std::optional<QString> storedMin;
    std::optional<QString> storedMax;
    QString relockPassword;
    /// Progress is shown only to a person watching stderr.
    bool progress = false;
};

/// Writes the one line a failure gets on stderr: "polvane: HOST: what".
void reportFailure(const QString &host, const QString &what);

/// Writes a usage error and the hint to --help on stderr; returns Exit::Usage.
Exit usageError(const QString &what);

/// The usage error text of an unknown action of a command, with a "did you mean".
QString unknownAction(const QString &command, const QString &action, const QStringList &actions);

/// Writes the one line a file that cannot be used gets: "polvane: what"; returns Exit::Usage.
Exit fileError(const QString &what);

/// Writes text to stdout as it stands. A stdout that is gone (a closed pipe)
/// ends the program quietly, as SIGPIPE would; one that cannot take the text
/// (a full disk) ends it with a message and exit status 1.
void printOut(const QString &text);

/// A JSON document as printed: indented for a person at a terminal, one
/// compact line otherwise, with its line end.
QString jsonOut(const QJsonDocument &document);

/// Ends the program after a failed write to the named file: quietly, as
/// SIGPIPE would, when it was a closed pipe; with a message and exit status 1
/// otherwise.
[[noreturn]] void writeFailed(const QString &file, int error);

/// Asks the operator before a command that disturbs a magnet: nothing when
/// the operator gave --yes or answers y to the question at the terminal;
/// otherwise the exit status to end with: Refused for an answer other than y,
/// Usage off a terminal without --yes, which it reports.
std::optional<Exit> unconfirmed(bool yes, const QString &host, const QString &action,
                                const QString &question);

/// Writes one line of the wire trace on stderr.
void printTrace(const QString &line);

/// Writes a progress line over the previous one on stderr, when progress is shown.
void showProgress(const Context &context, const QString &line);

/// Ends the progress line, when progress is shown.
void endProgress(const Context &context);

/// Parses a command's own arguments (the command's name first). Returns an
/// exit status when the command must end here: after --help, or after a
/// usage error, which it reports.
std::optional<Exit> parseCommand(QCommandLineParser &parser, const QStringList &arguments,
                                 const QString &usage);

} // namespace cli

#endif
