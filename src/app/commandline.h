// SPDX-License-Identifier: MIT
#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include <QString>
#include <QStringList>

namespace panel {

/// What the panel does with the arguments it was started with.
enum class StartAction { Run, Help, Version, UsageError };

/// The decision about a command line; `problem` names the offending argument of a usage error.
struct StartDecision {
    StartAction action = StartAction::Run;
    QString problem;
};

/// Decides from the arguments after the program's name (once the application object has taken
/// the toolkit's own options out, or all of them when asksHelpOrVersion) whether the panel
/// runs, prints its help or its version, or refuses the command line.
StartDecision decideStart(const QStringList &arguments);

/// True when the arguments hold -h, --help, -v or --version, which are decided before the
/// application object is built.
bool asksHelpOrVersion(const QStringList &arguments);

/// The one-line synopsis printed with the help and after a usage error.
QString usageLine();

/// The text printed by --help, ending in a line feed.
QString helpText();

} // namespace panel

#endif
