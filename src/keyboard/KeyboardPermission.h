#pragma once

#include "ProcessRunner.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tovrin {

// Installs the udev rule that lets the logged-in user read the keyboards and write /dev/uinput,
// so that the evdev backend may start, without a new login: the rule's text (and the libinput
// quirk's) is handed to a short script run as root through pkexec, which writes them, reloads udev
// and triggers the keyboards and uinput. The one-second permission poll of KeyboardCapture then
// sees the access appear.
//
// It explains nothing itself: the caller asks the user's consent first, in plain words (with the
// rule, any program of that user can read keystrokes and inject input).
class KeyboardPermission : public QObject
{
    Q_OBJECT
    // The rule can be installed from here: a build with the evdev backend, which it is for.
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // How the last installation went, for the user; empty before one.
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString rule READ rule CONSTANT)
    Q_PROPERTY(QString rulePath READ rulePath CONSTANT)

public:
    // Exit codes a runner reports besides the program's own.
    static constexpr int notStarted = processNotStarted;
    static constexpr int crashed = processCrashed;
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
    static bool available();
    bool busy() const { return m_busy; }
    const QString &message() const { return m_message; }

    // The rule's text as shipped, and where it is installed to: a name of its own, so that it
    // never hides the rule a package installed under /usr/lib/udev/rules.d.
    static QString rule();
    static QString rulePath();
    // The libinput quirk that marks the virtual keyboard internal, and the file of local libinput
    // quirks it is added to.
    static QString quirk();
    static QString quirksPath();
    // The script run as root. $1 is the rule's text, $2 the quirk's, $3 the directory of udev's
    // rules, $4 the local quirks file. Texts, not files: a file of ours could be changed by any
    // program of the user between the password dialog and the copy.
    static QString installScript();

    // A Runner on QProcess whose processes belong to context.
    static Runner processRunner(QObject *context);

Q_SIGNALS:
    void busyChanged();
    void messageChanged();
    // ok: the rule is in place and udev has applied it. message: a sentence for the user.
    void finished(bool ok, const QString &message);

private:
    void done(int exitCode, const QString &output);
    void setBusy(bool busy);

    Runner m_runner;
    bool m_busy = false;
    QString m_message;
};

} // namespace tovrin
