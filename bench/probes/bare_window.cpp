// SPDX-License-Identifier: MIT
// The yardstick of the start-up benchmark: an empty main window of the
// panel's size, started and reported exactly as the panel is.

#include "shownreport.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    ShownReporter reporter;
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.setFixedSize(640, 480);
    window.show();
    return application.exec();
}
