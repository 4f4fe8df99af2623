#pragma once

#include <QObject>

#include <memory>

class QAction;
class QMenu;

namespace tovrin {

class AppActions;
class AppModel;

// The tray icon's menu: link, see the console and how each input source is, switch keyboard
// capture, play and stop macros, reset the console's controller, bring the window back and quit, without opening the
// window. Rebuilt from the model whenever something it shows changes.
class MenuContent : public QObject
{
    Q_OBJECT

public:
    // The items run the application's actions; model and actions outlive the menu.
    MenuContent(AppModel &model, AppActions &actions, QObject *parent = nullptr);
    ~MenuContent() override;

    QMenu *menu() const { return m_menu.get(); }

    // The texts the menu shows, from the model; for the menu itself and for tests.
    QString statusLine() const;
    // How the link is: the last heartbeat's round trip (slow ones said so), or how long the
    // console has been silent; empty before a heartbeat is answered.
    QString healthLine() const;
    QString captureItem() const;
    // Which key map plays: the default, or a game's own.
    QString mapLine() const;

private:
    void rebuild();
    // The macros that can play, each started and stopped from its item.
    void addMacros(QMenu &menu);

    AppModel &m_model;
    AppActions &m_actions;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QMenu> m_macroMenu;
};

} // namespace tovrin
