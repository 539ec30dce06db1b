// SPDX-License-Identifier: MIT
#include "app/commandline.h"
#include "app/version.h"
#include "app/visualpolvane.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    // The decision comes before the application object exists, so --help and --version
    // print without a display and no argument ever reaches the toolkit's own options.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const appshell::StartDecision decision = appshell::decideStart(arguments);
    switch (decision.action) {
    case appshell::StartAction::Help:
        std::fputs(qPrintable(appshell::helpText()), stdout);
        return 0;
    case appshell::StartAction::Version:
        std::printf("visual-polvane %s\n",
                    qPrintable(appshell::versionFromFiles(QStringLiteral(":/files/version"),
                                                          QStringLiteral(":/files/buildnumber"))));
        return 0;
    case appshell::StartAction::UsageError:
        std::fprintf(stderr, "visual-polvane: %s\n%s\n", qPrintable(decision.problem),
                     qPrintable(appshell::usageLine()));
        return 2;
    case appshell::StartAction::Run:
        break;
    }

    QApplication application(argc, argv);
    VisualPolvane window;
    window.show();
    return application.exec();
}
