#include "AppDelegate.h"

#include <QCoreApplication>
#include <QTimer>

#include <memory>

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
    // The process ends once the release and detach are on their way, or the console could not be
    // reached in time; never before quitDelay, nor later than quitLimit.
    auto pending = std::make_shared<int>(2);
    const auto finished = [this, pending] {
        if (--*pending == 0)
            m_terminate();
    };
    QTimer::singleShot(quitDelay, this, finished);
    m_model.finish(finished);
    QTimer::singleShot(quitLimit, this, [this, pending] {
        if (*pending > 0) {
            *pending = 0;
            m_terminate();
        }
    });
}

} // namespace tovrin
