// SPDX-License-Identifier: MIT
// The panel started as its own main() starts it, reporting once its window is shown.

#include "app/visualpolvane.h"
#include "shownreport.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    ShownReporter reporter;
    VisualPolvane window;
    window.show();
    return application.exec();
}
