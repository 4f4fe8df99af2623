#include "PhoneCardState.h"

namespace tovrin {

QString PhoneCardState::phonesText(int phones)
{
    return phones < 1 ? tr("还没有手机连接") : tr("%1 台手机已连接").arg(phones);
}

PhoneCardState::PhoneCardState(QObject *parent) : ModelState(parent)
{
    m_addressTimer.setInterval(addressRefresh);
    connect(&m_addressTimer, &QTimer::timeout, this, &PhoneCardState::refresh);
    m_addressTimer.start();
    refresh();
}

void PhoneCardState::watchModel(AppModel &model)
{
    follow(model.phone(), &PhoneServer::phonesChanged);
    follow(model.phone(), &PhoneServer::errorChanged);
}

void PhoneCardState::refresh()
{
    const int phones = m_model ? m_model->phone()->phones() : 0;
    const QString url = m_model ? m_model->phone()->url().value_or(QString()) : QString();
    const QString error = m_model ? m_model->phone()->error().value_or(QString()) : QString();
    const QString text = phonesText(phones);
    if (url == m_url && text == m_phonesText && (phones > 0) == m_anyPhone && error == m_error)
        return;
    m_url = url;
    m_phonesText = text;
    m_anyPhone = phones > 0;
    m_error = error;
    Q_EMIT changed();
}

} // namespace tovrin
