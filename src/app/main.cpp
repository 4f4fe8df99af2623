#include "app/DescriptorLimit.h"
#include "app/TovrinApp.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // Before the event loop makes its first descriptors.
    tovrin::raiseDescriptorLimit();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tovrin"));
    QApplication::setDesktopFileName(QStringLiteral("tovrin"));
    tovrin::TovrinApp tovrin;
    return QApplication::exec();
}
