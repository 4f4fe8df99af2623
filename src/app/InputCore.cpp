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
      rest(pad),
      turbo(pad),
      macros(pad),
      game(console, rest, options.game),
      screen(console, rest, macros, options.screen),
      link(console, pad),
      phone(pad, orPlatformPublisher(std::move(options.publisher)), std::move(options.phone)),
      gamepads(pad, settings, std::move(options.gamepads))
{
    connect(&pad, &PadState::macroTriggered, &macros, &MacroPlayer::trigger);
    // The recording follows the merged pad, whichever sources move it.
    const auto recordChange = [this] { recorder.change(pad.pressed(), pad.sticks()); };
    connect(&pad, &PadState::pressedChanged, &recorder, recordChange);
    connect(&pad, &PadState::sticksChanged, &recorder, recordChange);
    // Phones see the macros that can play and which do, and start and stop them.
    const auto tellPhones = [this] {
        QList<PhoneMacro> list;
        for (const Macro &macro : macros.macros())
            list.append({macro.id, macro.name, macros.isPlaying(macro.id)});
        phone.setMacros(list);
    };
    connect(&macros, &MacroPlayer::macrosChanged, &phone, tellPhones);
    connect(&macros, &MacroPlayer::playingChanged, &phone, tellPhones);
    connect(&phone, &PhoneServer::macroAsked, &macros, [this](int id, bool on) {
        if (on)
            macros.play(id);
        else
            macros.stop(id);
    });
    // One screenshot serves the window and every phone; phones that show it want them too.
    connect(&screen, &ScreenWatch::frameChanged, &phone,
        [this] { phone.setScreen(screen.frame() ? screen.frame()->jpeg : QByteArray()); });
    connect(&phone, &PhoneServer::screenViewersChanged, &screen,
        [this] { screen.setWatching(ScreenWatch::Viewer::phones, phone.screenViewers() > 0); });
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
