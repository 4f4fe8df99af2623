#pragma once

#include "GameWatch.h"

#include <QImage>
#include <QMetaObject>
#include <QObject>
#include <QString>

namespace tovrin {

// The game the console runs, as the window's thread sees it when the watch runs on the input
// path's thread: its title, name and icon, copied as they change. The icon is decoded from its
// JPEG off both threads, and shows once it is ready. Lives on the application's thread.
class GameFront : public QObject
{
    Q_OBJECT
    // A game runs (the console answered, and not with its HOME menu).
    Q_PROPERTY(bool running READ running NOTIFY gameChanged)
    Q_PROPERTY(QString titleID READ titleID NOTIFY gameChanged)
    Q_PROPERTY(QString name READ name NOTIFY gameChanged)
    Q_PROPERTY(QImage icon READ icon NOTIFY iconChanged)

public:
    // Waits until the watch's thread has read it. The watch must be destroyed after the front, or
    // on its own thread's end before it.
    explicit GameFront(GameWatch &watch, QObject *parent = nullptr);
    ~GameFront() override;

    // Whether the console has said what it runs since it was linked.
    bool known() const { return m_game.has_value(); }
    bool running() const { return m_game && m_game->running(); }
    QString titleID() const { return m_game ? m_game->titleID : QString(); }
    QString name() const { return m_game ? m_game->name : QString(); }
    const QImage &icon() const { return m_icon; }

Q_SIGNALS:
    void gameChanged();
    void iconChanged();

private:
    void apply(const std::optional<GameWatch::Game> &game);

    QMetaObject::Connection m_connection;
    std::optional<GameWatch::Game> m_game;
    QImage m_icon;
    // Counts the icons asked to be decoded: a decode that finishes after a newer one began is
    // dropped.
    quint64 m_decoding = 0;
};

} // namespace tovrin
