#pragma once

#include "Opener.h"

#include <QObject>

#include <functional>

class QAction;
class QMenu;

namespace tovrin {

class AppModel;

// The tray icon's menu: link, see the console and phones, switch keyboard capture, reset the
// console's controller, bring the window back and quit, without opening the window. Rebuilt from
// the model whenever something it shows changes.
class MenuContent : public QObject
{
    Q_OBJECT

public:
    // showWindow shows and raises the main window; quit runs the application's quit sequence.
    MenuContent(AppModel &model, std::function<void()> showWindow, std::function<void()> quit,
                QObject *parent = nullptr);
    ~MenuContent() override;

    QMenu *menu() const { return m_menu.get(); }

    // The texts the menu shows, from the model; for the menu itself and for tests.
    QString statusLine() const;
    QString phonesLine() const;
    QString captureItem() const;

private:
    void rebuild();

    AppModel &m_model;
    std::function<void()> m_showWindow;
    std::function<void()> m_quit;
    std::unique_ptr<QMenu> m_menu;
};

} // namespace tovrin
