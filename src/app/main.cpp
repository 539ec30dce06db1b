#include "app/visualpolvane.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    VisualPolvane window;
    window.show();
    return application.exec();
}
