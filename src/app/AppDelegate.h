#pragma once

#include "AppModel.h"

#include <QObject>

#include <chrono>

namespace tovrin {

// Creates the application model, starts it once the application is up, and lets go of the
// console's controller before the application ends.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    // Time for the last lines to leave before the process ends.
    static constexpr std::chrono::milliseconds quitDelay {200};
    // How long quitting may wait for a console that is not answering to take the last lines on a
    // connection of their own.
    static constexpr std::chrono::milliseconds quitLimit {1000};

    AppDelegate(QSettings &settings, AppEnvironment environment, QObject *parent = nullptr);

    AppModel &model() { return m_model; }

    void applicationDidFinishLaunching();
    // The quit sequence: release everything, detach the controller when linked, end 0.2 s later
    // (up to 1 s when the console has to be reached again first). Running it again while it
    // waits changes nothing.
    void quit();

Q_SIGNALS:
    void quitting();

private:
    std::function<void()> m_terminate;
    AppModel m_model;
    bool m_quitting = false;
};

} // namespace tovrin
