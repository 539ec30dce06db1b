// SPDX-License-Identifier: MIT
#include "app/commandline.h"
#include "app/translation.h"
#include "app/version.h"
#include "app/visualpolvane.h"

#include <QApplication>

#include <cstdio>

namespace {

// The end of the program that a decision other than Run asks for: its exit status.
int finish(const panel::StartDecision &decision)
{
    switch (decision.action) {
    case panel::StartAction::Help:
        std::fputs(qPrintable(panel::helpText()), stdout);
        return 0;
    case panel::StartAction::Version:
        std::printf("visual-polvane %s\n",
                    qPrintable(panel::versionFromFiles(QStringLiteral(":/files/version"),
                                                       QStringLiteral(":/files/buildnumber"))));
        return 0;
    case panel::StartAction::UsageError:
    case panel::StartAction::Run:
        break;
    }
    std::fprintf(stderr, "visual-polvane: %s\n%s\n", qPrintable(decision.problem),
                 qPrintable(panel::usageLine()));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // --help and --version are decided before the application object exists, so they print
    // without a display; the whole line is judged then, since the toolkit's options are not
    // yet known from the others.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (panel::asksHelpOrVersion(arguments))
        return finish(panel::decideStart(arguments));

    // The application object takes the toolkit's own options (-style, -session, -platform,
    // -reverse and the like) out of the line; only what it leaves is refused.
    QApplication application(argc, argv);
    const panel::StartDecision decision = panel::decideStart(QApplication::arguments().mid(1));
    if (decision.action != panel::StartAction::Run)
        return finish(decision);

    panel::installTranslation();
    VisualPolvane window;
    window.show();
    return application.exec();
}
