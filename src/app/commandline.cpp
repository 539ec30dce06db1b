// SPDX-License-Identifier: MIT
#include "app/commandline.h"

#include <QCoreApplication>

#include <algorithm>

namespace panel {

namespace {

// Turns a list of arguments into one decision (usage error, help, version or run) and supplies the
// text printed for it. An unknown argument outranks help, help outranks version, and an empty list
// means run. The functions keep no state and need no application object, so main can use them both
// on the raw command line and on what QApplication leaves of it.
bool isHelp(const QString &argument)
{
    return argument == QLatin1String("--help") || argument == QLatin1String("-h");
}

bool isVersion(const QString &argument)
{
    return argument == QLatin1String("--version") || argument == QLatin1String("-v");
}

// Free functions have no tr() of their own, so the lookup context is named here. With no
// translator installed, translate() returns the source text.
QString tr(const char *text)
{
    return QCoreApplication::translate("CommandLine", text);
}

} // namespace

StartDecision decideStart(const QStringList &arguments)
{
    // The first argument that is neither option is the one a usage error names, even after
    // --help, so a typo is never silently ignored.
    for (const QString &argument : arguments) {
        if (isHelp(argument) || isVersion(argument))
            continue;
        // A lone "-" or an empty argument is reported as unexpected, while "-x" is reported as an
        // unknown option.
        const bool looksLikeOption = argument.startsWith(QLatin1Char('-')) && argument.size() > 1;
        return {StartAction::UsageError,
                (looksLikeOption ? tr("unknown option '%1'") : tr("unexpected argument '%1'"))
                    .arg(argument)};
    }
    // From here on the list holds nothing but known options. Help wins in either order: "-v -h"
    // gives Help.
    if (std::any_of(arguments.begin(), arguments.end(), isHelp))
        return {StartAction::Help, QString()};
    if (!arguments.isEmpty())
        return {StartAction::Version, QString()};
    return {StartAction::Run, QString()};
}

bool asksHelpOrVersion(const QStringList &arguments)
{
    // One match is enough, whatever else the list holds. For "--help foo" this is true, and
    // decideStart then still returns a usage error naming "foo".
    return std::any_of(arguments.begin(), arguments.end(), [](const QString &argument) {
        return isHelp(argument) || isVersion(argument);
    });
}

QString usageLine()
{
    // Has no line feed of its own; helpText and main's error output each add one.
    return tr("Usage: visual-polvane [--help | --version]");
}

QString helpText()
{
    return usageLine() + QLatin1Char('\n') +
           tr("Control panel for Korvint Instruments bipolar magnet power supplies on "
              "Ethernet.\n"
              "\n"
              "Options:\n"
              "  -h, --help     show this help and exit\n"
              "  -v, --version  show the version and exit\n"
              "\n"
              "The Qt toolkit's own options, such as -style NAME, -platform NAME, -reverse\n"
              "and -session ID, are taken as well.\n"
              "\n"
              "Started without arguments, it opens the panel's window. The supply's address,\n"
              "port and timing are set in the window and kept in the settings file\n"
              "$XDG_CONFIG_HOME/Korvint Instruments srl/Visual Polvane.conf\n"
              "(~/.config when XDG_CONFIG_HOME is not set).\n");
}

} // namespace panel
