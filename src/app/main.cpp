#include "app/TovrinApp.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tovrin"));
    QApplication::setDesktopFileName(QStringLiteral("tovrin"));
    tovrin::TovrinApp tovrin;
    return QApplication::exec();
}
