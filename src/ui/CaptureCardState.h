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
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)

public:
    static QString switchLabel(bool capturing);
    static QString chordHint(const QString &chord);
    static QString explanation(bool systemWide);

    explicit CaptureCardState(QObject *parent = nullptr);

    bool capturing() const { return m_capturing; }
    const QString &switchLabel() const { return m_switchLabel; }
    const QString &chordHint() const { return m_chordHint; }
    bool systemWide() const { return m_systemWide; }
    const QString &explanation() const { return m_explanation; }

    Q_INVOKABLE void setCapturing(bool capturing);
    // Starts watching for the keyboard permission once a second, so the system-wide backend
    // starts as soon as it is granted.
    Q_INVOKABLE void watchPermission();

Q_SIGNALS:
    void changed();

private:
    void watchModel(AppModel &model) override;
    void refresh() override;

    bool m_capturing = false;
    QString m_switchLabel;
    QString m_chordHint;
    bool m_systemWide = false;
    QString m_explanation;
};

} // namespace tovrin
