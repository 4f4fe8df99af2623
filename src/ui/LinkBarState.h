#pragma once

#include "ModelState.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tovrin {

// The link bar's one line of text, which always says what is going on, and its colour.
class LinkBarState : public ModelState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY subtitleChanged)
    // Orange rather than secondary: linked, not in a link attempt, and the console unreachable.
    Q_PROPERTY(bool subtitleOrange READ subtitleOrange NOTIFY subtitleOrangeChanged)
    // A link attempt is under way.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    // Everything the text depends on, so the rules can be read and tested without a model.
    struct Inputs
    {
        bool linked = false;
        AppModel::LinkStep linkStep = AppModel::LinkStep::idle;
        ConsoleStatus status;
        QString host;
        std::optional<QString> discoverMessage;
        bool capturing = false;
        QString chord;
    };

    static QString subtitle(const Inputs &inputs);
    static bool subtitleOrange(const Inputs &inputs);
    static Inputs inputsOf(AppModel &model);

    explicit LinkBarState(QObject *parent = nullptr);

    const QString &subtitle() const { return m_subtitle; }
    bool subtitleOrange() const { return m_subtitleOrange; }
    bool busy() const { return m_busy; }

Q_SIGNALS:
    void subtitleChanged();
    void subtitleOrangeChanged();
    void busyChanged();

private:
    void watchModel(AppModel &model) override;
    void refresh() override;

    QString m_subtitle;
    bool m_subtitleOrange = false;
    bool m_busy = false;
};

} // namespace tovrin
