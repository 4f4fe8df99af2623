#include "MacroPlayer.h"

#include "PadInput.h"
#include "StickSide.h"

#include <algorithm>

namespace tovrin {

using namespace std::chrono;

// Where a play is: a stack of the bodies it is inside, each with the passes it has left.
struct MacroPlayer::Run
{
    struct Frame
    {
        const std::vector<MacroNode> *body;
        std::size_t next = 0;
        // Passes left after this one; -1 repeats until stopped.
        int left = 0;
    };

    explicit Run(const Macro &played) : macro(played), source(InputSource::macro(played.id))
    {
        frames.push_back({&macro.nodes, 0, macro.repeat > 0 ? macro.repeat - 1 : -1});
        timer.setSingleShot(true);
        // A coarse timer may fire 5 % late, which a recording's short steps would feel.
        timer.setTimerType(Qt::PreciseTimer);
    }

    // The next step, or nothing at the end.
    const MacroStep *nextStep()
    {
        while (!frames.empty()) {
            Frame &frame = frames.back();
            if (frame.next == frame.body->size()) {
                if (frame.left == 0) {
                    frames.pop_back();
                    continue;
                }
                if (frame.left > 0)
                    --frame.left;
                frame.next = 0;
                // An empty body would spin here; the format has none, but a pass of nothing ends.
                if (frame.body->empty())
                    frames.pop_back();
                continue;
            }
            const MacroNode &node = (*frame.body)[frame.next++];
            if (const auto *step = std::get_if<MacroStep>(&node))
                return step;
            const auto &loop = std::get<MacroLoop>(node);
            frames.push_back({&loop.body, 0, loop.count > 0 ? loop.count - 1 : -1});
        }
        return nullptr;
    }

    // The macro is copied: the library may change while it plays.
    const Macro macro;
    const InputSource source;
    std::vector<Frame> frames;
    PadButtonSet held;
    PadSticks sticks;
    Clock::time_point due;
    QTimer timer;
};

MacroPlayer::MacroPlayer(PadInput &pad, QObject *parent) : QObject(parent), m_pad(pad)
{ }

MacroPlayer::~MacroPlayer()
{
    // Whatever still plays lets go, so nothing it held stays down on the console.
    for (const auto &[id, run] : m_runs)
        m_pad.releaseAll(run->source);
}

void MacroPlayer::setMacros(const QList<Macro> &macros)
{
    if (macros == m_macros)
        return;
    m_macros = macros;
    QList<int> ended;
    for (const auto &[id, run] : m_runs) {
        const Macro *now = find(id);
        if (!now || !(*now == run->macro))
            ended.append(id);
    }
    for (int id : ended)
        finish(id);
    Q_EMIT macrosChanged();
    if (!ended.isEmpty())
        Q_EMIT playingChanged();
}

const Macro *MacroPlayer::find(int id) const
{
    const auto it = std::find_if(m_macros.cbegin(), m_macros.cend(), [id](const Macro &m) { return m.id == id; });
    return it == m_macros.cend() ? nullptr : &*it;
}

void MacroPlayer::play(int id)
{
    const Macro *macro = find(id);
    if (!macro)
        return;
    const bool wasPlaying = isPlaying(id);
    if (wasPlaying)
        finish(id);
    auto run = std::make_unique<Run>(*macro);
    connect(&run->timer, &QTimer::timeout, this, [this, id] { advance(id); });
    run->due = Clock::now();
    m_runs[id] = std::move(run);
    advance(id);
    if (!wasPlaying && isPlaying(id))
        Q_EMIT playingChanged();
}

void MacroPlayer::stop(int id)
{
    if (!isPlaying(id))
        return;
    finish(id);
    Q_EMIT playingChanged();
}

void MacroPlayer::stopAll()
{
    if (m_runs.empty())
        return;
    while (!m_runs.empty())
        finish(m_runs.begin()->first);
    Q_EMIT playingChanged();
}

void MacroPlayer::trigger(int id, bool down)
{
    const Macro *macro = find(id);
    if (!macro)
        return;
    switch (macro->trigger) {
    case MacroTrigger::press:
        // A press while it plays does not start it over: a bounced key would cut it short.
        if (down && !isPlaying(id))
            play(id);
        break;
    case MacroTrigger::hold:
        if (down && !isPlaying(id))
            play(id);
        else if (!down)
            stop(id);
        break;
    case MacroTrigger::toggle:
        if (!down)
            break;
        if (isPlaying(id))
            stop(id);
        else
            play(id);
        break;
    }
}

QList<int> MacroPlayer::playing() const
{
    QList<int> ids;
    for (const auto &[id, run] : m_runs)
        ids.append(id);
    return ids;
}

void MacroPlayer::advance(int id)
{
    const auto it = m_runs.find(id);
    if (it == m_runs.end())
        return;
    Run &run = *it->second;
    // A hold-to-repeat macro plays its passes until its trigger comes up.
    const MacroStep *step = run.nextStep();
    if (!step && run.macro.trigger == MacroTrigger::hold && !run.macro.nodes.empty()) {
        run.frames.push_back({&run.macro.nodes, 0, 0});
        step = run.nextStep();
    }
    if (!step) {
        finish(id);
        Q_EMIT playingChanged();
        return;
    }
    // Releases before presses, so that a button moving between steps never doubles up.
    for (PadButton button : allPadButtons) {
        if (run.held.contains(button) && !step->buttons.contains(button))
            m_pad.release(button, run.source);
    }
    for (PadButton button : allPadButtons) {
        if (!run.held.contains(button) && step->buttons.contains(button))
            m_pad.press(button, run.source);
    }
    run.held = step->buttons;
    if (step->sticks.left != run.sticks.left)
        m_pad.setStick(StickSide::left, step->sticks.left, run.source);
    if (step->sticks.right != run.sticks.right)
        m_pad.setStick(StickSide::right, step->sticks.right, run.source);
    run.sticks = step->sticks;

    run.due += step->duration;
    // Qt's timers count whole milliseconds; rounding up never fires early.
    const auto wait = ceil<milliseconds>(run.due - Clock::now());
    run.timer.start(std::max(wait, milliseconds(0)));
}

void MacroPlayer::finish(int id)
{
    const auto it = m_runs.find(id);
    if (it == m_runs.end())
        return;
    const std::unique_ptr<Run> run = std::move(it->second);
    m_runs.erase(it);
    run->timer.stop();
    m_pad.releaseAll(run->source);
}

MacroRecorder::MacroRecorder(QObject *parent) : QObject(parent)
{
    m_limit.setSingleShot(true);
    m_limit.setInterval(maxLength);
    connect(&m_limit, &QTimer::timeout, this, &MacroRecorder::stop);
}

void MacroRecorder::start(PadButtonSet buttons, PadSticks sticks)
{
    m_steps.clear();
    m_recorded = milliseconds(0);
    m_current = {buttons, sticks, {}};
    m_start = Clock::now();
    m_recording = true;
    m_limit.start();
}

void MacroRecorder::change(PadButtonSet buttons, PadSticks sticks)
{
    if (!m_recording || (buttons == m_current.buttons && sticks == m_current.sticks))
        return;
    close(Clock::now());
    m_current = {buttons, sticks, {}};
    // The state just begun is the last one a macro can hold.
    if (static_cast<int>(m_steps.size()) >= MacroScript::maxSteps - 1)
        stop();
}

std::vector<MacroNode> MacroRecorder::stop()
{
    if (!m_recording)
        return {};
    close(Clock::now());
    m_recording = false;
    m_limit.stop();
    std::vector<MacroNode> steps = std::exchange(m_steps, {});
    const bool moved = std::any_of(steps.cbegin(), steps.cend(), [](const MacroNode &node) {
        const auto &step = std::get<MacroStep>(node);
        return !step.buttons.isEmpty() || !(step.sticks == PadSticks());
    });
    Q_EMIT ended(moved ? MacroScript::format(steps) : QString());
    return steps;
}

void MacroRecorder::close(Clock::time_point now)
{
    const milliseconds elapsed = round<milliseconds>(now - m_start);
    const milliseconds duration = elapsed - m_recorded;
    // A state that lasted under half a millisecond is folded into the next one.
    if (duration <= milliseconds(0))
        return;
    m_current.duration = duration;
    m_steps.emplace_back(m_current);
    m_recorded = elapsed;
}

} // namespace tovrin
