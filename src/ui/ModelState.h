#pragma once

#include "ViewUpdate.h"
#include "app/AppModel.h"

#include <QObject>
#include <QPointer>

namespace tovrin {

// Base of the views' state objects: holds the application model the view reads, recomputes
// whenever something it follows changes, and lets go of the old model's signals when it is
// replaced.
class ModelState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(tovrin::AppModel *model READ model WRITE setModel NOTIFY modelChanged)

public:
    AppModel *model() const { return m_model; }
    void setModel(AppModel *model);

Q_SIGNALS:
    void modelChanged();

protected:
    explicit ModelState(QObject *parent) : QObject(parent) { }

    // Connects what the state follows; called for each new model.
    virtual void watchModel(AppModel &model) = 0;
    // Recomputes every property, notifying only those that changed.
    virtual void refresh() = 0;

    // refresh() whenever sender emits signal, for as long as the current model is set.
    template<typename Sender, typename Signal> void follow(const Sender *sender, Signal signal)
    {
        m_watch.watch(sender, signal, this, [this] { refresh(); });
    }
    template<typename Sender, typename Signal, typename Functor>
    void follow(const Sender *sender, Signal signal, Functor functor)
    {
        m_watch.watch(sender, signal, this, std::move(functor));
    }

    QPointer<AppModel> m_model;

private:
    ModelWatch m_watch;
};

} // namespace tovrin
