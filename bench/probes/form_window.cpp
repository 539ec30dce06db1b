// SPDX-License-Identifier: MIT
// A second yardstick of the start-up benchmark: a main window that carries
// the panel's form and nothing of the panel's own code, started and reported
// exactly as the panel is. It tells the form's share of the panel's start-up
// apart from what the panel adds to it.

#include "shownreport.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    ShownReporter reporter;
    QMainWindow window;
    Ui::MainWindow form;
    form.setupUi(&window);
    window.show();
    return application.exec();
}
