#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace tovrin {

// Opens addresses and the desktop's settings. Every such request of the application goes through
// the one opener the application model holds, so tests can watch them instead of starting a
// browser, a settings window or a permission prompt.
class Opener
{
public:
    virtual ~Opener() = default;

    // With the desktop's default handler.
    virtual bool openUrl(const QUrl &url) = 0;
    // Starts a program detached from the application.
    virtual bool launch(const QString &program, const QStringList &arguments) = 0;

    struct Command
    {
        QString program;
        QStringList arguments;
    };
    // The desktop's network settings, if this machine has a program for them.
    virtual std::optional<Command> networkSettings() const = 0;

    // Runs a program (a permission prompt, in practice pkexec) without blocking, then calls done
    // with its exit code, or a negative one when it did not start or crashed, and its output.
    using RunDone = std::function<void(int exitCode, const QString &output)>;
    virtual void run(const QString &program, const QStringList &arguments, RunDone done) = 0;

protected:
    Opener() = default;
    Opener(const Opener &) = delete;
    Opener &operator=(const Opener &) = delete;
};

// The real desktop: QDesktopServices, QProcess::startDetached, and the first network-settings
// program found on PATH (GNOME, KDE, then NetworkManager's own editor).
class DesktopOpener final : public Opener
{
public:
    bool openUrl(const QUrl &url) override;
    bool launch(const QString &program, const QStringList &arguments) override;
    std::optional<Command> networkSettings() const override;
    void run(const QString &program, const QStringList &arguments, RunDone done) override;
};

} // namespace tovrin
