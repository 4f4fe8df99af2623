#pragma once

#include <QStringList>
#include <QStringView>

#include <functional>

namespace tovrin {

class AppModel;

// What the tray menu's items do, by name, so that the desktop can ask for the same over D-Bus
// ("gapplication action com.ostrelle.Tovrin toggle-capture"): one place for both.
class AppActions
{
public:
    // showWindow shows and raises the main window; quit runs the application's quit sequence.
    AppActions(AppModel &model, std::function<void()> showWindow, std::function<void()> quit);

    // The names trigger() knows: link, unlink, toggle-capture, reset, show, quit.
    static QStringList names();
    // Runs the named action; false (and nothing done) for any other name.
    bool trigger(QStringView name);

    void setLinked(bool on);
    void setCapturing(bool on);
    void toggleCapture();
    void reset();
    void show();
    void quit();

private:
    AppModel &m_model;
    std::function<void()> m_showWindow;
    std::function<void()> m_quit;
};

} // namespace tovrin
