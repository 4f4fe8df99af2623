#pragma once

#include "AppFixture.h"
#include "app/TovrinApp.h"

namespace tovrin::test {

// The whole application (window and all) on a fixture's simulated console, with fake keyboard
// backends, phones on free loopback ports and nothing opened; terminate stands in for ending the
// process.
inline std::unique_ptr<TovrinApp> makeTovrinApp(AppFixture &fixture, std::function<void()> terminate)
{
    AppEnvironment environment = fixture.environment();
    environment.terminate = std::move(terminate);
    auto settings = std::make_unique<QSettings>(fixture.dir.filePath(QStringLiteral("app.conf")), QSettings::IniFormat);
    settings->setValue(QStringLiteral("switchHost"), QStringLiteral("127.0.0.1"));
    return std::make_unique<TovrinApp>(std::move(settings), std::move(environment));
}

} // namespace tovrin::test
