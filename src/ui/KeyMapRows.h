#pragma once

#include "model/PadAction.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tovrin {

class KeyMap;

// One titled group of the key-map editor: a row per action with the keys bound to it. Follows
// the key map live and reports only the rows whose keys really changed.
class KeyMapRows : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString title READ title CONSTANT)

public:
    enum Role {
        // The action's place in PadAction::allCases(), which is how the editor names it.
        ActionRole = Qt::UserRole + 1,
        LabelRole,
        // The bound keys in ascending order, each a map of "code" and its display "name".
        ChipsRole,
        // A button row's turbo rate, 0 when plain; -1 for the rows that cannot be turbo.
        TurboRole,
    };

    KeyMapRows(const QString &title, const QList<PadAction> &actions, QObject *parent = nullptr);

    // The key map outlives this object or is set back to null before it goes.
    void setKeyMap(const KeyMap *keymap);

    const QString &title() const { return m_title; }
    PadAction action(int row) const { return m_rows.at(row).action; }
    const QList<quint16> &keys(int row) const { return m_rows.at(row).keys; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Row
    {
        PadAction action;
        int id;
        QString label;
        QList<quint16> keys;
        int turbo = -1;
        QVariantList chips;
    };

    // Rows whose keys changed; every row when the names changed (a layout switch).
    void refresh(bool namesChanged = false);

    QString m_title;
    QList<Row> m_rows;
    QPointer<const KeyMap> m_keymap;
    QMetaObject::Connection m_watch;
    QMetaObject::Connection m_namesWatch;
};

} // namespace tovrin
