#include "Opener.h"

#include "keyboard/ProcessRunner.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace tovrin {

bool DesktopOpener::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

bool DesktopOpener::launch(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

std::optional<Opener::Command> DesktopOpener::networkSettings() const
{
    const QList<Command> candidates = {
        {QStringLiteral("gnome-control-center"), {QStringLiteral("network")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_networkmanagement")}},
        {QStringLiteral("nm-connection-editor"), {}},
    };
    for (const Command &candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(candidate.program);
        if (!path.isEmpty())
            return Command {path, candidate.arguments};
    }
    return std::nullopt;
}

void DesktopOpener::run(const QString &program, const QStringList &arguments, RunDone done)
{
    runProcess(QCoreApplication::instance(), program, arguments, std::move(done));
}

} // namespace tovrin
