#include "LinkDiagnosis.h"

#include "ConsoleFront.h"

namespace tovrin {

using namespace std::chrono;

LinkDiagnosis::LinkDiagnosis(QObject *parent) : QObject(parent)
{ }

void LinkDiagnosis::attach(ConsoleFront &console)
{
    connect(&console, &ConsoleFront::failed, this, &LinkDiagnosis::failed);
    // A console that answers is no longer refusing, silent, busy or gone.
    connect(&console, &ConsoleFront::firstAnswer, this, [this] {
        m_lost = false;
        if (m_cause != Slow)
            setCause(None);
    });
    connect(&console, &ConsoleFront::heartbeatAnswered, this,
        [this](microseconds roundTrip) { answered(roundTrip, Clock::now()); });
    connect(&console, &ConsoleFront::versionChanged, this, [this, &console] {
        if (console.version())
            setKnownVersion(console.version());
    });
    connect(&console, &ConsoleFront::statusChanged, this, [this, &console] {
        if (console.status().kind() == ConsoleStatus::Kind::idle)
            stopped();
    });
}

QString LinkDiagnosis::adviceFor(Cause cause)
{
    switch (cause) {
    case None:
        return {};
    case Refused:
        return tr(
            "在游戏机上打开 sys-botbase（装好后要重启游戏机），或退出它所在的模式；它一运行，Tovrin 就会自己连上");
    case Silent:
        return tr("连上了，但游戏机一句也不回：唤醒游戏机；如果它醒着，这个地址的 6000 端口上可能是别的服务，检查地址");
    case Busy:
        return tr(
            "另一个程序正占用游戏机：这个版本的 sys-botbase 一次只服务一个程序。关掉那个程序后 Tovrin 会自己连上");
    case Dropped:
        return tr("连接断了：游戏开始本地无线联机时，游戏机会关掉 Wi-Fi。联机结束后 Tovrin 会自己重连");
    case Slow:
        return tr("连接一直很慢（超过 100 毫秒）：把游戏机和电脑连到 5 GHz Wi-Fi，或离路由器近一些");
    case Unreachable:
        return tr("确认电脑和游戏机连着同一个 Wi-Fi、游戏机没有休眠，并且地址和游戏机 设置 › 互联网 里显示的一样");
    case Foreign:
        return tr("这个地址的 6000 端口上不是 sys-botbase：检查地址");
    }
    return {};
}

void LinkDiagnosis::setKnownVersion(const std::optional<QString> &version)
{
    m_version = version;
}

bool LinkDiagnosis::servesOneProgram(const QString &version)
{
    // Only the leading number counts: builds add their own suffixes ("2.6-files-kill").
    qsizetype digits = 0;
    while (digits < version.size() && version[digits].isDigit())
        ++digits;
    bool ok = false;
    const int major = version.first(digits).toInt(&ok);
    return ok && major >= 3;
}

void LinkDiagnosis::failed(SysBotBase::Failure failure, bool answered)
{
    using Failure = SysBotBase::Failure;
    m_slowSince.reset();
    if (answered)
        m_lost = true;
    if (failure == Failure::refused)
        return setCause(Refused);
    if (failure == Failure::notSysBotBase)
        return setCause(Foreign);
    if (m_lost)
        return setCause(Dropped);
    switch (failure) {
    case Failure::notAnswering:
        return setCause(m_version && servesOneProgram(*m_version) ? Busy : Silent);
    case Failure::closed:
        return setCause(Silent);
    case Failure::unreachable:
    case Failure::timedOut:
        return setCause(Unreachable);
    default:
        return setCause(None);
    }
}

void LinkDiagnosis::answered(microseconds roundTrip, Clock::time_point now)
{
    m_lost = false;
    if (roundTrip <= slowAbove) {
        m_slowSince.reset();
        return setCause(None);
    }
    if (!m_slowSince)
        m_slowSince = now;
    setCause(now - *m_slowSince >= slowFor ? Slow : None);
}

void LinkDiagnosis::stopped()
{
    m_lost = false;
    m_slowSince.reset();
    setCause(None);
}

void LinkDiagnosis::setCause(Cause cause)
{
    if (cause == m_cause)
        return;
    m_cause = cause;
    Q_EMIT causeChanged();
}

} // namespace tovrin
