#pragma once

#include "ModelState.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tovrin {

// What the phone card shows: the address phones open, how many are connected, the server's error.
class PhoneCardState : public ModelState
{
    Q_OBJECT
    QML_ELEMENT
    // Empty without a LAN address.
    Q_PROPERTY(QString url READ url NOTIFY changed)
    Q_PROPERTY(QString phonesText READ phonesText NOTIFY changed)
    Q_PROPERTY(bool anyPhone READ anyPhone NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    static QString phonesText(int phones);

    explicit PhoneCardState(QObject *parent = nullptr);

    const QString &url() const { return m_shown.url; }
    const QString &phonesText() const { return m_shown.phonesText; }
    bool anyPhone() const { return m_shown.anyPhone; }
    const QString &error() const { return m_shown.error; }

Q_SIGNALS:
    void changed();

private:
    void watchModel(AppModel &model) override;
    void refresh() override;

    struct Shown
    {
        QString url;
        QString phonesText;
        bool anyPhone = false;
        QString error;
        friend bool operator==(const Shown &, const Shown &) = default;
    };
    Shown m_shown;
};

} // namespace tovrin
