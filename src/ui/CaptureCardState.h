#pragma once

#include "ModelState.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tovrin {

// What the keyboard card shows: the capture switch, the chord that toggles it, and whether the
// keyboard works from every application or only while Tovrin is in front.
class CaptureCardState : public ModelState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool capturing READ capturing NOTIFY changed)
    Q_PROPERTY(QString switchLabel READ switchLabel NOTIFY changed)
    Q_PROPERTY(QString chordHint READ chordHint NOTIFY changed)
    // A system-wide backend runs.
    Q_PROPERTY(bool systemWide READ systemWide NOTIFY changed)
    // It runs, but another program (a key remapper) holds every keyboard.
    Q_PROPERTY(bool heldElsewhere READ heldElsewhere NOTIFY changed)
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
    // Which way the keyboard is captured right now.
    Q_PROPERTY(QString backendText READ backendText NOTIFY changed)
    // The udev rule can be installed from here (a build with the evdev backend).
    Q_PROPERTY(bool canInstallPermission READ canInstallPermission NOTIFY changed)
    Q_PROPERTY(bool installing READ installing NOTIFY changed)
    // How the last installation went; empty before one.
    Q_PROPERTY(QString installMessage READ installMessage NOTIFY changed)

public:
    static QString switchLabel(bool capturing);
    static QString chordHint(const QString &chord);
    static QString explanation(bool systemWide, bool heldElsewhere = false);
    // backend: the running system-wide backend's name, or empty for none.
    static QString backendText(const QString &backend);

    explicit CaptureCardState(QObject *parent = nullptr);

    bool capturing() const { return m_shown.capturing; }
    const QString &switchLabel() const { return m_shown.switchLabel; }
    const QString &chordHint() const { return m_shown.chordHint; }
    bool systemWide() const { return m_shown.systemWide; }
    bool heldElsewhere() const { return m_shown.heldElsewhere; }
    const QString &explanation() const { return m_shown.explanation; }
    const QString &backendText() const { return m_shown.backendText; }
    bool canInstallPermission() const { return m_shown.canInstall; }
    bool installing() const { return m_shown.installing; }
    const QString &installMessage() const { return m_installMessage; }

    Q_INVOKABLE void setCapturing(bool capturing);
    // Starts watching for the keyboard permission once a second, so the system-wide backend
    // starts as soon as it is granted.
    Q_INVOKABLE void watchPermission();
    // With the user's consent: installs the udev rule through the desktop's admin prompt, and
    // watches for the access to appear.
    Q_INVOKABLE void installPermission();

Q_SIGNALS:
    void changed();

private:
    void watchModel(AppModel &model) override;
    void refresh() override;

    // Everything the card shows from the model, compared as a whole.
    struct Shown
    {
        bool capturing = false;
        QString switchLabel;
        QString chordHint;
        bool systemWide = false;
        bool heldElsewhere = false;
        QString explanation;
        QString backendText;
        bool canInstall = false;
        bool installing = false;
        friend bool operator==(const Shown &, const Shown &) = default;
    };
    Shown m_shown;
    QString m_installMessage;
};

} // namespace tovrin
