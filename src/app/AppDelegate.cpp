#include "AppDelegate.h"

#include <QCoreApplication>
#include <QTimer>

namespace tovrin {

AppDelegate::AppDelegate(QSettings &settings, AppEnvironment environment, QObject *parent)
    : QObject(parent), m_terminate(std::move(environment.terminate)), m_model(settings, std::move(environment))
{
    if (!m_terminate)
        m_terminate = [] { QCoreApplication::exit(0); };
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_model.start();
}

void AppDelegate::quit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    Q_EMIT quitting();
    // Input still arriving (a streaming phone, a held key) would attach the controller again
    // right after the detach: stop hearing every source first.
    m_model.pad()->closeInput();
    m_model.pad()->releaseEverything();
    if (m_model.linked())
        m_model.console()->send("detachController");
    // Not tied to the writes: they leave at once, this only keeps the process alive meanwhile.
    QTimer::singleShot(quitDelay, this, [this] { m_terminate(); });
}

} // namespace tovrin
