#pragma once

#include "AppActions.h"
#include "AppDelegate.h"
#include "ColorScheme.h"
#include "ProcessSignals.h"

#include <QObject>
#include <QPalette>

#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;
class QSettings;
class QSystemTrayIcon;

namespace tovrin {

class MenuContent;

// The application's two scenes: the main window and the tray icon with its menu, around the one
// AppDelegate. Closing the window keeps the application in the tray; where the desktop has no
// tray, closing it quits, so that no invisible process is left behind.
class TovrinApp : public QObject
{
    Q_OBJECT

public:
    // The user's settings ("ostrelle", "tovrin") and the platform's services.
    TovrinApp();
    TovrinApp(std::unique_ptr<QSettings> settings, AppEnvironment environment);
    ~TovrinApp() override;

    AppDelegate &delegate() { return *m_delegate; }
    // What the tray menu and the desktop's requests run.
    AppActions &actions() { return m_actions; }
    QQuickWindow *window() const { return m_window; }
    MenuContent *menu() const { return m_menu.get(); }
    QSystemTrayIcon *trayIcon() const { return m_tray.get(); }

    // Shows the main window again if closed or minimised, and brings it in front of other windows.
    void showMainWindow();

private:
    void createWindow();
    void createTray();
    void updateTrayIcon();
    // Light or dark as the desktop wants; the platform's own palette when it states no preference.
    void applyColorScheme();
    void restoreGeometry();
    void saveGeometry();

    std::unique_ptr<QSettings> m_settings;
    QDBusConnection m_sessionBus;
    std::unique_ptr<AppDelegate> m_delegate;
    AppActions m_actions;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    std::unique_ptr<MenuContent> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    ProcessSignals m_signals;
    QPalette m_platformPalette;
    std::unique_ptr<ColorScheme> m_colorScheme;
};

} // namespace tovrin
