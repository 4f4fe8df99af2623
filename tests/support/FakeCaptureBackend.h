#pragma once

#include "keyboard/CaptureBackend.h"
#include "keyboard/CaptureBackends.h"
#include "keyboard/ModifierTracker.h"
#include "keyboard/PressRouting.h"

#include <QList>
#include <QPointer>

namespace tovrin {

// A backend driven by hand: a test feeds it key downs, repeats and ups, and it reports them as a
// real one would. System-wide, it decides from the policy before the event is seen, as grabs do;
// focus-only, it obeys the answer. Both follow the press routing. The policy it was last given
// stays readable.
class FakeCaptureBackend final : public CaptureBackend
{
    Q_OBJECT

public:
    FakeCaptureBackend(bool systemWide, bool startSucceeds, QObject *parent = nullptr);

    QString name() const override;
    bool isSystemWide() const override { return m_systemWide; }
    bool start(Sink sink) override;
    void setPolicy(const CapturePolicy &policy) override;

    bool started() const { return m_started; }
    const CapturePolicy &policy() const { return m_policy; }
    int policyUpdates() const { return m_policyUpdates; }

    // Feeds one key event with modifiers tracked from earlier ones; returns whether the key was
    // kept from the application, which for a system-wide backend follows the policy and routing.
    bool key(quint16 keyCode, KeyEvent::Kind kind);
    void setCapsLock(bool locked) { m_modifiers.setCapsLock(locked); }

    void loseKeyboard();
    void fail();
    // Another program takes (or gives back) every keyboard.
    void setHeldElsewhere(bool held);
    bool heldElsewhere() const override { return m_held; }

private:
    bool m_systemWide;
    bool m_startSucceeds;
    bool m_started = false;
    bool m_held = false;
    Sink m_sink;
    CapturePolicy m_policy;
    int m_policyUpdates = 0;
    ModifierTracker m_modifiers;
    PressRouting m_routing;
};

// Backends made of fakes, with the permission answer in the test's hands.
class FakeCaptureBackends final : public CaptureBackends
{
public:
    bool systemWideUsable() override
    {
        ++usableQueries;
        return usable;
    }
    std::unique_ptr<CaptureBackend> createSystemWide() override;
    std::unique_ptr<CaptureBackend> createFocusOnly() override;

    bool usable = false;
    bool systemWideStarts = true;
    bool hasFocusOnly = true;

    int usableQueries = 0;
    int systemWideCreated = 0;
    // The latest of each kind; null once destroyed.
    QPointer<FakeCaptureBackend> systemWide;
    QPointer<FakeCaptureBackend> focusOnly;
};

} // namespace tovrin
