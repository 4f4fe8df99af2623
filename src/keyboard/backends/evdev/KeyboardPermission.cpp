#include "KeyboardPermission.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTemporaryFile>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Compiled in from data/udev, so that a build run from its tree can install it too.
const QString compiledRule = u":/keyboard/udev/70-tovrin-uinput.rules"_s;

QString installedRule()
{
#ifdef TOVRIN_UDEV_RULE_INSTALLED
    return QStringLiteral(TOVRIN_UDEV_RULE_INSTALLED);
#else
    return {};
#endif
}

} // namespace

KeyboardPermission::KeyboardPermission(QObject *parent) : KeyboardPermission(Runner {}, parent)
{ }

KeyboardPermission::KeyboardPermission(Runner runner, QObject *parent)
    : QObject(parent), m_runner(runner ? std::move(runner) : processRunner(this))
{ }

KeyboardPermission::~KeyboardPermission() = default;

QString KeyboardPermission::rule()
{
    QFile file(compiledRule);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString KeyboardPermission::rulePath()
{
    return u"/etc/udev/rules.d/70-tovrin-uinput.rules"_s;
}

QString KeyboardPermission::installScript()
{
    // set -e: a failed copy or reload is reported, not glossed over. uinput may be a module that
    // nothing loaded yet; udev only applies the rule to a node that exists. settle waits until
    // the ACLs are set, so that success means the access is there.
    return u"set -e\n"
           "mkdir -p \"$2\"\n"
           "install -m 0644 \"$1\" \"$2/70-tovrin-uinput.rules\"\n"
           "modprobe uinput 2>/dev/null || true\n"
           "udevadm control --reload\n"
           "udevadm trigger --subsystem-match=input --subsystem-match=misc\n"
           "udevadm settle --timeout=10 || true\n"_s;
}

KeyboardPermission::Runner KeyboardPermission::processRunner(QObject *context)
{
    QPointer<QObject> owner(context);
    return [owner](const QString &program, const QStringList &arguments, Done done) {
        if (!owner) {
            done(notStarted, {});
            return;
        }
        auto *process = new QProcess(owner);
        process->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(
            process, &QProcess::finished, process, [process, done](int exitCode, QProcess::ExitStatus status) {
                const QString output = QString::fromLocal8Bit(process->readAll());
                process->deleteLater();
                done(status == QProcess::NormalExit ? exitCode : crashed, output);
            });
        QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
            // Other errors are followed by finished().
            if (error != QProcess::FailedToStart)
                return;
            const QString message = process->errorString();
            process->deleteLater();
            done(notStarted, message);
        });
        process->start(program, arguments);
    };
}

void KeyboardPermission::install()
{
    if (m_busy)
        return;
    QString source = installedRule();
    if (source.isEmpty() || !QFileInfo(source).isReadable()) {
        // Running from the build tree: root copies the compiled-in rule from a file of ours.
        m_ruleCopy = std::make_unique<QTemporaryFile>();
        QFile compiled(compiledRule);
        if (!compiled.open(QIODevice::ReadOnly) || !m_ruleCopy->open() || m_ruleCopy->write(compiled.readAll()) < 0
            || !m_ruleCopy->flush()) {
            const QString error = m_ruleCopy->errorString();
            m_ruleCopy.reset();
            Q_EMIT finished(false, tr("无法准备规则文件：") + error);
            return;
        }
        source = m_ruleCopy->fileName();
    }
    setBusy(true);
    QPointer<KeyboardPermission> self(this);
    m_runner(u"pkexec"_s, {u"/bin/sh"_s, u"-c"_s, installScript(), u"sh"_s, source, QFileInfo(rulePath()).path()},
        [self](int exitCode, const QString &output) {
            if (self)
                self->done(exitCode, output);
        });
}

void KeyboardPermission::done(int exitCode, const QString &output)
{
    m_ruleCopy.reset();
    setBusy(false);
    switch (exitCode) {
    case 0:
        Q_EMIT finished(true, tr("键盘权限已开启。"));
        return;
    case dismissed:
        Q_EMIT finished(false, tr("已取消，没有做任何改动。"));
        return;
    case notAuthorized:
        Q_EMIT finished(false, tr("没有得到管理员授权，没有做任何改动。"));
        return;
    case notStarted:
        Q_EMIT finished(false, tr("找不到 pkexec，无法请求管理员权限。"));
        return;
    default: {
        const QString detail = output.trimmed();
        QString message = tr("安装键盘权限失败（退出码 %1）").arg(exitCode);
        if (!detail.isEmpty())
            message += u"："_s + detail;
        Q_EMIT finished(false, message);
        return;
    }
    }
}

void KeyboardPermission::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

} // namespace tovrin
