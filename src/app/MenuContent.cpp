#include "MenuContent.h"

#include "AppActions.h"
#include "AppModel.h"
#include "keyboard/KeyNames.h"

#include <QAction>
#include <QMenu>

namespace tovrin {

MenuContent::MenuContent(AppModel &model, AppActions &actions, QObject *parent)
    : QObject(parent), m_model(model), m_actions(actions), m_menu(std::make_unique<QMenu>())
{
    // Everything the items read; a queued rebuild folds a burst of changes into one.
    const auto schedule = [this] { QMetaObject::invokeMethod(this, &MenuContent::rebuild, Qt::QueuedConnection); };
    connect(&model, &AppModel::linkedChanged, this, schedule);
    connect(model.console(), &ConsoleFront::statusChanged, this, schedule);
    connect(model.console(), &ConsoleFront::hostChanged, this, schedule);
    for (InputService *source : model.sources())
        connect(source, &InputService::summaryChanged, this, schedule);
    connect(model.keyboard(), &KeyboardCapture::capturingChanged, this, schedule);
    connect(model.keymap(), &KeyMap::toggleKeyChanged, this, schedule);
    connect(model.keymap(), &KeyMap::toggleModifiersChanged, this, schedule);
    connect(model.keymap(), &KeyMap::namesChanged, this, schedule);
    connect(model.keymap(), &KeyMap::playingChanged, this, schedule);
    connect(model.health(), &LinkHealth::silentSecondsChanged, this, schedule);
    connect(model.health(), &LinkHealth::roundTripChanged, this, schedule);
    connect(model.macros(), &MacroLibrary::listChanged, this, schedule);
    rebuild();
}

MenuContent::~MenuContent() = default;

QString MenuContent::statusLine() const
{
    if (m_model.console()->status() == ConsoleStatus::connected())
        return tr("游戏机已连接 · %1").arg(m_model.console()->host());
    return tr("游戏机未连接");
}

QString MenuContent::healthLine() const
{
    const LinkHealth &health = *m_model.health();
    if (health.silentSeconds() > 0)
        return tr("游戏机 %n 秒没有回复", nullptr, health.silentSeconds());
    if (health.roundTripMs() < 0)
        return {};
    if (health.band() == LinkHealth::Slow)
        return tr("游戏机响应慢：%1 ms").arg(health.roundTripMs());
    return tr("响应 %1 ms").arg(health.roundTripMs());
}

QString MenuContent::mapLine() const
{
    const QString game = m_model.keymap()->playingName();
    return game.isEmpty() ? tr("键位：默认") : tr("键位：%1").arg(game);
}

QString MenuContent::captureItem() const
{
    const KeyMap &keymap = *m_model.keymap();
    return tr("用键盘玩（%1）").arg(KeyNames::chord(keymap.toggleKey(), keymap.toggleModifiers()));
}

void MenuContent::addMacros(QMenu &menu)
{
    MacroLibrary &library = *m_model.macros();
    const QList<Macro> macros = library.playable();
    // The menu's clear() leaves a submenu alive: the one of the last build goes here.
    m_macroMenu.reset();
    if (macros.isEmpty())
        return;
    // A submenu of its own: the menu keeps its length however many macros there are.
    m_macroMenu = std::make_unique<QMenu>(tr("宏"));
    QMenu *submenu = m_macroMenu.get();
    menu.addMenu(submenu);
    for (const Macro &macro : macros) {
        QAction *item = submenu->addAction(macro.name);
        item->setCheckable(true);
        item->setChecked(library.isPlaying(macro.id));
        connect(item, &QAction::triggered, this, [&library, id = macro.id](bool play) {
            if (play)
                library.play(id);
            else
                library.stop(id);
        });
    }
    if (library.anyPlaying()) {
        submenu->addSeparator();
        connect(submenu->addAction(tr("全部停止")), &QAction::triggered, &library, &MacroLibrary::stopAll);
    }
}

void MenuContent::rebuild()
{
    QMenu &menu = *m_menu;
    menu.clear();

    QAction *link = menu.addAction(tr("一键连接"));
    link->setCheckable(true);
    link->setChecked(m_model.linked());
    connect(link, &QAction::triggered, this, [this](bool on) { m_actions.setLinked(on); });

    menu.addAction(statusLine())->setEnabled(false);
    if (const QString health = healthLine(); !health.isEmpty())
        menu.addAction(health)->setEnabled(false);
    // Each source says how it is, in the sources' order.
    for (const InputService *source : m_model.sources()) {
        if (const QString line = source->summary(); !line.isEmpty())
            menu.addAction(line)->setEnabled(false);
    }
    menu.addSeparator();

    QAction *capture = menu.addAction(captureItem());
    capture->setCheckable(true);
    capture->setChecked(m_model.keyboard()->capturing());
    connect(capture, &QAction::triggered, this, [this](bool on) { m_actions.setCapturing(on); });
    menu.addAction(mapLine())->setEnabled(false);

    addMacros(menu);
    connect(menu.addAction(tr("重置虚拟手柄")), &QAction::triggered, this, [this] { m_actions.reset(); });
    connect(menu.addAction(tr("复制诊断报告")), &QAction::triggered, this, [this] { m_model.copyReport(); });
    menu.addSeparator();

    connect(menu.addAction(tr("打开Tovrin")), &QAction::triggered, this, [this] { m_actions.show(); });
    QAction *quit = menu.addAction(tr("退出"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [this] { m_actions.quit(); });
}

} // namespace tovrin
