#pragma once

#include "ViewUpdate.h"
#include "app/AppModel.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace tovrin {

// What the phone card shows: the address phones open, how many are connected, the server's error.
class PhoneCardState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tovrin::AppModel *model READ model WRITE setModel NOTIFY modelChanged)
    // Empty without a LAN address.
    Q_PROPERTY(QString url READ url NOTIFY changed)
    Q_PROPERTY(QString phonesText READ phonesText NOTIFY changed)
    Q_PROPERTY(bool anyPhone READ anyPhone NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    // The machine's addresses change without telling anyone; the card looks again this often.
    static constexpr std::chrono::seconds addressRefresh{5};

    static QString phonesText(int phones);

    explicit PhoneCardState(QObject *parent = nullptr);

    AppModel *model() const { return m_model; }
    void setModel(AppModel *model);
    const QString &url() const { return m_url; }
    const QString &phonesText() const { return m_phonesText; }
    bool anyPhone() const { return m_anyPhone; }
    const QString &error() const { return m_error; }

Q_SIGNALS:
    void modelChanged();
    void changed();

private:
    void refresh();

    QPointer<AppModel> m_model;
    ModelWatch m_watch;
    QTimer m_addressTimer;
    QString m_url;
    QString m_phonesText;
    bool m_anyPhone = false;
    QString m_error;
};

} // namespace tovrin
