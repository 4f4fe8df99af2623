#include "InputCore.h"

#include "phone/AvahiPublisher.h"

namespace tovrin {

namespace {

std::unique_ptr<DnsSdPublisher> orPlatformPublisher(std::unique_ptr<DnsSdPublisher> publisher)
{
    return publisher ? std::move(publisher) : std::make_unique<AvahiPublisher>();
}

} // namespace

InputCore::InputCore(InputCoreOptions options)
    : settings(options.settingsFile, options.settingsFormat),
      console(settings, std::move(options.console)),
      pad(console),
      turbo(pad),
      game(console, pad, options.game),
      link(console, pad),
      phone(pad, orPlatformPublisher(std::move(options.publisher)), std::move(options.phone)),
      gamepads(pad, settings, std::move(options.gamepads))
{
    for (const auto &make : options.moreSources)
        moreSources.append(make(pad, this));
}

// The sources go before the pad they feed, as the members' order has it; the extra ones first.
InputCore::~InputCore()
{
    qDeleteAll(std::exchange(moreSources, {}));
}

InputThread::InputThread(Kind kind, InputCoreOptions options)
{
    if (kind == Kind::caller) {
        m_core = std::make_unique<InputCore>(std::move(options));
        return;
    }
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("tovrin.input"));
    m_anchor = std::make_unique<QObject>();
    m_anchor->moveToThread(m_thread.get());
    m_thread->start();
    onThreadOfAndWait(m_anchor.get(), [this, &options] { m_core = std::make_unique<InputCore>(std::move(options)); });
}

InputThread::~InputThread()
{
    stop();
}

void InputThread::stop()
{
    if (!m_thread) {
        m_core.reset();
        return;
    }
    if (!m_thread->isRunning())
        return;
    onThreadOfAndWait(m_anchor.get(), [this] { m_core.reset(); });
    m_thread->quit();
    m_thread->wait();
}

} // namespace tovrin
