#include "app/DescriptorLimit.h"
#include "app/SingleInstance.h"
#include "app/TovrinApp.h"
#include "i18n/Translation.h"

#include <QApplication>
#include <QLocale>

int main(int argc, char **argv)
{
    // Before the event loop makes its first descriptors.
    tovrin::raiseDescriptorLimit();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tovrin"));
    QApplication::setDesktopFileName(tovrin::SingleInstance::applicationId);
    const tovrin::Translation translation(tovrin::chooseTextLanguage(QLocale::system().uiLanguages()));
    // A second launch only brings the first one's window forward, before it takes any port.
    tovrin::SingleInstance instance(QDBusConnection::sessionBus());
    if (instance.claim() == tovrin::SingleInstance::Role::secondary)
        return 0;
    tovrin::TovrinApp tovrin;
    // Without its window the process would run on unseen: say so and end.
    if (!tovrin.window())
        return 1;
    instance.serve(tovrin.actions());
    return QApplication::exec();
}
