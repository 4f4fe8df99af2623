#include "LinkBarState.h"

#include "ViewUpdate.h"
#include "keyboard/KeyNames.h"

namespace tovrin {

QString LinkBarState::subtitle(const Inputs &in)
{
    using Step = AppModel::LinkStep;
    using Kind = ConsoleStatus::Kind;
    if (!in.linked)
        return tr("打开后自动连接游戏机、重置虚拟手柄、开启键盘接管");
    if (in.linkStep == Step::connecting)
        return tr("正在连接 %1…").arg(in.host);
    if (in.linkStep == Step::searching)
        return tr("正在局域网里查找游戏机…");
    switch (in.status.kind()) {
    case Kind::idle:
        return tr("未连接");
    case Kind::connecting:
        return tr("正在连接 %1…").arg(in.host);
    case Kind::connected: {
        const QString capture = in.capturing ? tr("键盘接管中") : tr("键盘接管已暂停");
        return tr("已连接 %1 · %2（%3 切换）").arg(in.host, capture, in.chord);
    }
    case Kind::unreachable:
        return in.discoverMessage.value_or(in.status.message());
    }
    return {};
}

bool LinkBarState::subtitleOrange(const Inputs &in)
{
    return in.linked && in.linkStep == AppModel::LinkStep::idle && in.status.kind() == ConsoleStatus::Kind::unreachable;
}

LinkBarState::Inputs LinkBarState::inputsOf(AppModel &model)
{
    const KeyMap &keymap = *model.keymap();
    return {model.linked(), model.linkStep(), model.console()->status(), model.console()->host(),
        model.discoverMessage(), model.keyboard()->capturing(),
        KeyNames::chord(keymap.toggleKey(), keymap.toggleModifiers())};
}

LinkBarState::LinkBarState(QObject *parent) : ModelState(parent)
{
    refresh();
}

void LinkBarState::watchModel(AppModel &model)
{
    follow(&model, &AppModel::linkedChanged);
    follow(&model, &AppModel::linkStepChanged);
    follow(&model, &AppModel::discoverMessageChanged);
    follow(model.console(), &SysBotBase::statusChanged);
    follow(model.console(), &SysBotBase::hostChanged);
    follow(model.keyboard(), &KeyboardCapture::capturingChanged);
    follow(model.keymap(), &KeyMap::toggleKeyChanged);
    follow(model.keymap(), &KeyMap::toggleModifiersChanged);
    follow(model.keymap(), &KeyMap::namesChanged);
}

void LinkBarState::refresh()
{
    const Inputs in = m_model ? inputsOf(*m_model) : Inputs {};
    assignAndNotify(this, m_subtitle, subtitle(in), &LinkBarState::subtitleChanged);
    assignAndNotify(this, m_subtitleOrange, subtitleOrange(in), &LinkBarState::subtitleOrangeChanged);
    assignAndNotify(this, m_busy, in.linkStep != AppModel::LinkStep::idle, &LinkBarState::busyChanged);
}

} // namespace tovrin
