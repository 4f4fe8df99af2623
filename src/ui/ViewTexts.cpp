#include "ViewTexts.h"

#include "keyboard/KeyNames.h"
#include "model/StickDirection.h"
#ifdef TOVRIN_HAVE_EVDEV
#include "keyboard/KeyboardPermission.h"
#endif

#include <QStringList>

namespace tovrin {

namespace {

std::optional<QString> optionalText(const QVariant &value)
{
    return value.isNull() ? std::nullopt : std::optional<QString>(value.toString());
}

} // namespace

QString ViewTexts::linkSubtitle(bool linked, AppModel::LinkStep step, const ConsoleStatus &status, const QString &host,
    const QVariant &discoverMessage, bool capturing, const QString &chord) const
{
    using Step = AppModel::LinkStep;
    using Kind = ConsoleStatus::Kind;
    if (!linked)
        return tr("打开后自动连接游戏机、重置虚拟手柄、开启键盘接管");
    if (step == Step::connecting)
        return tr("正在连接 %1…").arg(host);
    if (step == Step::searching)
        return tr("正在局域网里查找游戏机…");
    switch (status.kind()) {
    case Kind::idle:
    case Kind::connecting:
        return consoleText(status, host);
    case Kind::connected: {
        const QString capture = capturing ? tr("键盘接管中") : tr("键盘接管已暂停");
        return tr("已连接 %1 · %2（%3 切换）").arg(host, capture, chord);
    }
    case Kind::unreachable:
        return optionalText(discoverMessage).value_or(status.message());
    }
    return {};
}

bool ViewTexts::linkSubtitleOrange(bool linked, AppModel::LinkStep step, const ConsoleStatus &status) const
{
    return linked && step == AppModel::LinkStep::idle && status.kind() == ConsoleStatus::Kind::unreachable;
}

QString ViewTexts::consoleText(const ConsoleStatus &status, const QString &host) const
{
    switch (status.kind()) {
    case ConsoleStatus::Kind::idle:
        return tr("未连接");
    case ConsoleStatus::Kind::connecting:
        return tr("正在连接 %1…").arg(host);
    case ConsoleStatus::Kind::connected:
        return tr("已连接 %1").arg(host);
    case ConsoleStatus::Kind::unreachable:
        return status.message();
    }
    return {};
}

ViewTexts::StatusColor ViewTexts::consoleColor(const ConsoleStatus &status) const
{
    switch (status.kind()) {
    case ConsoleStatus::Kind::connected:
        return Green;
    case ConsoleStatus::Kind::connecting:
        return Yellow;
    case ConsoleStatus::Kind::idle:
    case ConsoleStatus::Kind::unreachable:
        break;
    }
    return Red;
}

QString ViewTexts::consoleDetail(const QVariant &version, const QString &gameName, const QString &titleID) const
{
    QStringList parts;
    if (!version.isNull())
        parts << QStringLiteral("sys-botbase ") + version.toString();
    if (!gameName.isEmpty())
        parts << gameName;
    else if (!titleID.isEmpty())
        parts << tr("游戏 %1").arg(titleID);
    return parts.join(QStringLiteral(" · "));
}

QString ViewTexts::trimmedHost(const QString &field) const
{
    return AppModel::trimmedHost(field);
}

QString ViewTexts::switchLabel(bool capturing) const
{
    return capturing ? tr("正在用键盘玩") : tr("键盘接管已关闭");
}

QString ViewTexts::chordHint(const QString &chord) const
{
    return tr("按 %1 开关").arg(chord);
}

QString ViewTexts::captureExplanation(bool systemWide, bool heldElsewhere) const
{
    if (systemWide && heldElsewhere)
        return tr("键盘被其他程序占用。另一个程序（如 keyd、input-remapper）独占了键盘，关掉它后会自动接上。");
    return systemWide ? tr("在任何应用里都能用。接管时，映射到手柄的键不会再打进其他应用；Super 快捷键照常可用。")
                      : tr("现在只有Tovrin在最前面时键盘才有效。开启键盘权限后，切到别的窗口也能玩。");
}

QString ViewTexts::backendText(const QString &backend) const
{
    if (backend == u"evdev")
        return tr("当前方式：键盘设备（evdev），任何桌面都可用");
    if (backend == u"x11")
        return tr("当前方式：X11 全局接管");
    if (backend.isEmpty())
        return tr("当前方式：仅在Tovrin窗口里");
    return tr("当前方式：%1").arg(backend);
}

QString ViewTexts::udevRule() const
{
#ifdef TOVRIN_HAVE_EVDEV
    return QStringLiteral("# ") + KeyboardPermission::rulePath() + u'\n' + KeyboardPermission::rule();
#else
    return {};
#endif
}

QString ViewTexts::phonesText(int phones) const
{
    return phones < 1 ? tr("还没有手机连接") : tr("%n 台手机已连接", nullptr, phones);
}

QString ViewTexts::buttonLabel(const QString &button) const
{
    const std::optional<PadButton> found = padButtonFromRawValue(button);
    return found ? label(*found) : QString();
}

QString ViewTexts::chord(int key, qulonglong modifiers, qint64 namesRevision) const
{
    Q_UNUSED(namesRevision) // read by the binding, so that a new layout names the keys again
    return KeyNames::chord(quint16(key), modifiers);
}

QString ViewTexts::actionKeys(const KeyMap::Bindings &bindings, PadAction action, const KeyLayout &layout)
{
    const QList<quint16> keys = KeyMap::keys(bindings, action);
    QStringList names;
    names.reserve(keys.size());
    for (quint16 key : std::as_const(keys))
        names.append(KeyNames::name(key, layout));
    return names.join(u'/');
}

QString ViewTexts::stickKeys(const KeyMap::Bindings &bindings, StickSide side, const KeyLayout &layout)
{
    QStringList parts;
    bool anyBound = false;
    for (StickDirection direction : allStickDirections) {
        parts.append(actionKeys(bindings, PadAction::stick(side, direction), layout));
        anyBound = anyBound || !parts.constLast().isEmpty();
    }
    return anyBound ? parts.join(u' ') : QString();
}

QString ViewTexts::buttonKeys(const KeyMap::Bindings &bindings, const QString &button, qint64 namesRevision) const
{
    Q_UNUSED(namesRevision)
    const std::optional<PadButton> found = padButtonFromRawValue(button);
    return found ? actionKeys(bindings, PadAction::button(*found), KeyLayout::current()) : QString();
}

QString ViewTexts::stickKeys(const KeyMap::Bindings &bindings, const QString &side, qint64 namesRevision) const
{
    Q_UNUSED(namesRevision)
    const std::optional<StickSide> found = stickSideFromRawValue(side);
    return found ? stickKeys(bindings, *found, KeyLayout::current()) : QString();
}

} // namespace tovrin
