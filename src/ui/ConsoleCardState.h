#pragma once

#include "ModelState.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tovrin {

// What the console card shows, and its actions: the address field, the search and the reset.
class ConsoleCardState : public ModelState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    // "yellow" while connecting, "green" while connected, "red" otherwise.
    Q_PROPERTY(QString dotColor READ dotColor NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(bool unreachable READ unreachable NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QString discoverMessage READ discoverMessage NOTIFY changed)
    Q_PROPERTY(bool discovering READ discovering NOTIFY changed)
    // The address field: filled from the host, follows every change of it, keeps the typing.
    Q_PROPERTY(QString hostField READ hostField WRITE setHostField NOTIFY hostFieldChanged)
    Q_PROPERTY(bool canApply READ canApply NOTIFY hostFieldChanged)
    Q_PROPERTY(bool canOpenNetworkSettings READ canOpenNetworkSettings NOTIFY modelChanged)

public:
    static QString text(const ConsoleStatus &status, const QString &host);
    static QString detail(const std::optional<QString> &version, const std::optional<QString> &titleID);
    // Trims spaces and tabs, not line breaks.
    static QString trimmedHost(const QString &field);

    explicit ConsoleCardState(QObject *parent = nullptr);

    const QString &statusText() const { return m_shown.statusText; }
    const QString &dotColor() const { return m_shown.dotColor; }
    bool connected() const { return m_shown.connected; }
    bool unreachable() const { return m_shown.unreachable; }
    const QString &detail() const { return m_shown.detail; }
    const QString &discoverMessage() const { return m_shown.discoverMessage; }
    bool discovering() const { return m_shown.discovering; }
    const QString &hostField() const { return m_hostField; }
    void setHostField(const QString &text);
    bool canApply() const { return !trimmedHost(m_hostField).isEmpty(); }
    bool canOpenNetworkSettings() const;

    // Applies the address field: a new host, or a fresh connection to the same one; then links.
    Q_INVOKABLE void apply();
    Q_INVOKABLE void discover();
    // Lets go of every input and resets the console's virtual controller.
    Q_INVOKABLE void resetController();
    Q_INVOKABLE void openNetworkSettings();

Q_SIGNALS:
    void changed();
    void hostFieldChanged();

private:
    void watchModel(AppModel &model) override;
    void refresh() override;

    // Everything the card shows but the field, compared as a whole.
    struct Shown
    {
        QString statusText;
        QString dotColor = QStringLiteral("red");
        bool connected = false;
        bool unreachable = false;
        QString detail;
        QString discoverMessage;
        bool discovering = false;
        friend bool operator==(const Shown &, const Shown &) = default;
    };
    Shown m_shown;
    QString m_hostField;
};

} // namespace tovrin
