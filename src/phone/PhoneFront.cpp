#include "PhoneFront.h"

#include "model/CrossThread.h"

#include <functional>

namespace tovrin {

PhoneFront::PhoneFront(PhoneServer &server, QSettings &settings, QObject *parent)
    : InputServiceFront(server, parent), m_settings(settings), m_screenShared(settings.value(screenSharedKey).toBool())
{
    onThreadOfAndWait(&server, [this, &server] {
        server.setScreenShared(m_screenShared);
        m_phones = server.phones();
        m_error = server.error();
        m_url = server.url();
        m_httpPort = server.httpPort();
        m_webSocketPort = server.webSocketPort();
        keep(mirror(&server, &PhoneServer::phonesChanged, std::mem_fn(&PhoneServer::phones), this,
            storeIn(this, &m_phones, &PhoneFront::phonesChanged)));
        keep(mirror(&server, &PhoneServer::errorChanged, std::mem_fn(&PhoneServer::error), this,
            storeIn(this, &m_error, &PhoneFront::errorChanged)));
        keep(mirror(&server, &PhoneServer::urlChanged, std::mem_fn(&PhoneServer::url), this,
            storeIn(this, &m_url, &PhoneFront::urlChanged)));
    });
}

void PhoneFront::setScreenShared(bool shared)
{
    if (shared == m_screenShared)
        return;
    m_screenShared = shared;
    m_settings.setValue(screenSharedKey, shared);
    onSource<PhoneServer>([shared](PhoneServer &server) { server.setScreenShared(shared); });
    Q_EMIT screenSharedChanged();
}

void PhoneFront::start()
{
    onSource<PhoneServer>([this](PhoneServer &server) {
        server.start();
        onThreadOf(this, [this, http = server.httpPort(), webSocket = server.webSocketPort()] {
            m_httpPort = http;
            m_webSocketPort = webSocket;
            Q_EMIT started();
        });
    });
}

} // namespace tovrin
