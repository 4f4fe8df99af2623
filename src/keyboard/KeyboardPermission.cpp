#include "KeyboardPermission.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Compiled in from data/udev.
const QString compiledRule = u":/keyboard/udev/70-tovrin-uinput.rules"_s;
const QString compiledQuirk = u":/keyboard/udev/50-tovrin-virtual-keyboard.quirks"_s;

QString resourceText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

KeyboardPermission::KeyboardPermission(QObject *parent) : KeyboardPermission(Runner {}, parent)
{ }

KeyboardPermission::KeyboardPermission(Runner runner, QObject *parent)
    : QObject(parent), m_runner(runner ? std::move(runner) : processRunner(this))
{
    connect(this, &KeyboardPermission::finished, this, [this](bool, const QString &message) {
        if (message == m_message)
            return;
        m_message = message;
        Q_EMIT messageChanged();
    });
}

KeyboardPermission::~KeyboardPermission() = default;

bool KeyboardPermission::available()
{
#ifdef TOVRIN_HAVE_EVDEV
    return true;
#else
    return false;
#endif
}

QString KeyboardPermission::rule()
{
    return resourceText(compiledRule);
}

QString KeyboardPermission::rulePath()
{
    return u"/etc/udev/rules.d/70-tovrin-local.rules"_s;
}

QString KeyboardPermission::quirk()
{
    return resourceText(compiledQuirk);
}

QString KeyboardPermission::quirksPath()
{
    return u"/etc/libinput/local-overrides.quirks"_s;
}

QString KeyboardPermission::installScript()
{
    // set -e: a failed write or reload is reported, not glossed over. The rule is written beside
    // its place under a name udev ignores, then renamed: udev never reads half of it. The quirk
    // joins the administrator's local quirks once. uinput may be a module that nothing loaded
    // yet; udev only applies the rule to a node that exists. Only keyboards and uinput are
    // triggered. settle waits until the ACLs are set, so that success means the access is there.
    return u"set -e\n"
           "umask 022\n"
           "mkdir -p \"$3\"\n"
           "tmp=$(mktemp \"$3/.tovrin.XXXXXX\")\n"
           "printf '%s' \"$1\" > \"$tmp\"\n"
           "chmod 0644 \"$tmp\"\n"
           "mv -f \"$tmp\" \"$3/70-tovrin-local.rules\"\n"
           "mkdir -p \"$(dirname \"$4\")\"\n"
           "if ! grep -qsxF '[Tovrin virtual keyboard]' \"$4\"; then printf '\\n%s' \"$2\" >> \"$4\"; fi\n"
           "modprobe uinput 2>/dev/null || true\n"
           "udevadm control --reload\n"
           "udevadm trigger --action=change --subsystem-match=input --property-match=ID_INPUT_KEYBOARD=1\n"
           "udevadm trigger --action=change --subsystem-match=misc --sysname-match=uinput\n"
           "udevadm settle --timeout=10 || true\n"_s;
}

KeyboardPermission::Runner KeyboardPermission::processRunner(QObject *context)
{
    QPointer<QObject> owner(context);
    return [owner](const QString &program, const QStringList &arguments, Done done) {
        if (!owner)
            return done(notStarted, {});
        runProcess(owner, program, arguments, std::move(done));
    };
}

void KeyboardPermission::install()
{
    if (m_busy)
        return;
    const QString ruleText = rule();
    const QString quirkText = quirk();
    if (ruleText.isEmpty() || quirkText.isEmpty()) {
        Q_EMIT finished(false, tr("无法准备规则文件。"));
        return;
    }
    setBusy(true);
    QPointer<KeyboardPermission> self(this);
    m_runner(u"pkexec"_s,
        {u"/bin/sh"_s, u"-c"_s, installScript(), u"sh"_s, ruleText, quirkText, QFileInfo(rulePath()).path(),
            quirksPath()},
        [self](int exitCode, const QString &output) {
            if (self)
                self->done(exitCode, output);
        });
}

void KeyboardPermission::done(int exitCode, const QString &output)
{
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
