// SPDX-License-Identifier: MIT
#ifndef POLVANE_CONTEXT_H
#define POLVANE_CONTEXT_H

#include "decisions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

/// An operator-visible text through the translation lookup.
inline QString tr(const char *text)
{
    return QCoreApplication::translate("polvane", text);
}

/// What the global options and the panel's settings store decided, handed to
/// every command.
struct Context {
    QStringList hosts;
    quint16 port = 10001;
    Transport transport = Transport::Auto;
    int answerWaitMs = 50;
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

/// Writes text to stdout as it stands.
void printOut(const QString &text);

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
