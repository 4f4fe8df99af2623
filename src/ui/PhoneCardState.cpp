#include "PhoneCardState.h"

namespace tovrin {

QString PhoneCardState::phonesText(int phones)
{
    return phones < 1 ? tr("还没有手机连接") : tr("%n 台手机已连接", nullptr, phones);
}

PhoneCardState::PhoneCardState(QObject *parent) : ModelState(parent)
{
    refresh();
}

void PhoneCardState::watchModel(AppModel &model)
{
    follow(model.phone(), &PhoneServer::phonesChanged);
    follow(model.phone(), &PhoneServer::errorChanged);
    follow(model.phone(), &PhoneServer::urlChanged);
}

void PhoneCardState::refresh()
{
    Shown shown;
    const int phones = m_model ? m_model->phone()->phones() : 0;
    if (m_model) {
        shown.url = m_model->phone()->url().value_or(QString());
        shown.error = m_model->phone()->error().value_or(QString());
    }
    shown.phonesText = phonesText(phones);
    shown.anyPhone = phones > 0;
    assignAndNotify(this, m_shown, std::move(shown), &PhoneCardState::changed);
}

} // namespace tovrin
