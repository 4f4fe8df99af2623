#pragma once

#include "FakeCaptureBackend.h"
#include "OnlyVirtualGamepads.h"
#include "app/AppModel.h"

#include <QDir>

namespace tovrin::test {

// What an application model needs from outside, for one that reaches nothing but loopback: the
// console at 127.0.0.1:consolePort (the session's files in scratch), the phone server on free
// loopback ports, fake keyboard backends, no DNS-SD, never the machine's buses, and SDL's virtual
// game controllers only, with no device node looked at.
inline AppEnvironment loopbackEnvironment(quint16 consolePort, const QString &scratch)
{
    AppEnvironment environment;
    environment.console = {consolePort, scratch};
    environment.publisher = std::make_unique<NullDnsSdPublisher>();
    environment.keyboardBackends = std::make_unique<FakeCaptureBackends>();
    environment.systemBus = environment.sessionBus = QDBusConnection(QStringLiteral("tovrin.nobus"));
    environment.phone.address = QHostAddress(QHostAddress::LocalHost);
    environment.phone.httpPort = 0;
    environment.phone.webSocketPort = 0;
    onlyVirtualGamepads();
    environment.gamepads.reader.sysInput = QDir(scratch).filePath(QStringLiteral("no-sys"));
    environment.gamepads.reader.devInput = QDir(scratch).filePath(QStringLiteral("no-dev"));
    return environment;
}

} // namespace tovrin::test
