#include "KeyMapRows.h"

#include "keyboard/KeyMap.h"
#include "keyboard/KeyNames.h"

using namespace Qt::StringLiterals;

namespace tovrin {

KeyMapRows::KeyMapRows(const QString &title, const QList<PadAction> &actions, QObject *parent)
    : QAbstractListModel(parent), m_title(title)
{
    const QList<PadAction> all = PadAction::allCases();
    m_rows.reserve(actions.size());
    for (const PadAction action : actions)
        m_rows.append({action, static_cast<int>(all.indexOf(action)), action.label(), {}, -1, {}});
}

void KeyMapRows::setKeyMap(const KeyMap *keymap)
{
    if (keymap == m_keymap)
        return;
    disconnect(m_watch);
    disconnect(m_namesWatch);
    m_keymap = keymap;
    if (keymap) {
        m_watch = connect(keymap, &KeyMap::bindingsChanged, this, [this] { refresh(); });
        m_namesWatch = connect(keymap, &KeyMap::namesChanged, this, [this] { refresh(true); });
    }
    refresh();
}

void KeyMapRows::refresh(bool namesChanged)
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        Row &row = m_rows[i];
        QList<quint16> keys = m_keymap ? m_keymap->keys(row.action) : QList<quint16>();
        const bool button = row.action.kind() == PadAction::Kind::button;
        const int turbo = !button ? -1 : m_keymap ? m_keymap->turboRate(row.action.padButton()) : 0;
        if (turbo != row.turbo) {
            row.turbo = turbo;
            const QModelIndex changed = index(int(i));
            Q_EMIT dataChanged(changed, changed, {TurboRole});
        }
        if (keys == row.keys && !namesChanged)
            continue;
        row.keys = std::move(keys);
        row.chips.clear();
        for (const quint16 key : std::as_const(row.keys))
            row.chips.append(QVariantMap {{u"code"_s, int(key)}, {u"name"_s, KeyNames::name(key)}});
        const QModelIndex changed = index(int(i));
        Q_EMIT dataChanged(changed, changed, {ChipsRole});
    }
}

int KeyMapRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant KeyMapRows::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case ActionRole:
        return row.id;
    case LabelRole:
    case Qt::DisplayRole:
        return row.label;
    case ChipsRole:
        return row.chips;
    case TurboRole:
        return row.turbo;
    default:
        return {};
    }
}

QHash<int, QByteArray> KeyMapRows::roleNames() const
{
    return {{ActionRole, "action"}, {LabelRole, "label"}, {ChipsRole, "chips"}, {TurboRole, "turbo"}};
}

} // namespace tovrin
