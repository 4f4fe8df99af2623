#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTemporaryFile;

namespace tovrin {

// Installs the udev rule that lets the logged-in user read the keyboards and write /dev/uinput,
// so that the evdev backend may start, without a new login: the rule is copied into
// /etc/udev/rules.d by a short script run as root through pkexec, which then reloads udev and
// triggers the input and misc subsystems. The one-second permission poll of KeyboardCapture then
// sees the access appear.
//
// It explains nothing itself: the caller asks the user's consent first, in plain words (with the
// rule, any program of that user can read keystrokes and inject input).
//
// The rule copied is the installed one (the install target puts it under lib/udev/rules.d) when
// present, else the copy compiled into the program, written to a temporary file first.
class KeyboardPermission : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString rule READ rule CONSTANT)
    Q_PROPERTY(QString rulePath READ rulePath CONSTANT)

public:
    // Exit codes a runner reports besides the program's own.
    static constexpr int notStarted = -1;
    static constexpr int crashed = -2;
    // pkexec's: the user dismissed the password dialog; authorization refused or failed.
    static constexpr int dismissed = 126;
    static constexpr int notAuthorized = 127;

    using Done = std::function<void(int exitCode, const QString &output)>;
    // Runs program with arguments without blocking the calling thread, then calls done (on that
    // thread) with the exit code, or notStarted/crashed, and what it wrote to stdout and stderr.
    using Runner = std::function<void(const QString &program, const QStringList &arguments, Done done)>;

    // Through pkexec, started with QProcess.
    explicit KeyboardPermission(QObject *parent = nullptr);
    // Through runner; tests never start pkexec.
    explicit KeyboardPermission(Runner runner, QObject *parent = nullptr);
    ~KeyboardPermission() override;

    // Asks for root through pkexec and installs the rule; finished() tells how it went. Ignored
    // while an installation runs.
    Q_INVOKABLE void install();
    bool busy() const { return m_busy; }

    // The rule's text as shipped, and where it is installed to.
    static QString rule();
    static QString rulePath();
    // The script run as root; $1 is the rule file to copy, $2 the directory of udev's rules.
    static QString installScript();

    // A Runner on QProcess whose processes belong to context.
    static Runner processRunner(QObject *context);

Q_SIGNALS:
    void busyChanged();
    // ok: the rule is in place and udev has applied it. message: a sentence for the user.
    void finished(bool ok, const QString &message);

private:
    void done(int exitCode, const QString &output);
    void setBusy(bool busy);

    Runner m_runner;
    bool m_busy = false;
    std::unique_ptr<QTemporaryFile> m_ruleCopy;
};

} // namespace tovrin
