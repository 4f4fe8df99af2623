#include "GameFront.h"

#include "model/CrossThread.h"

#include <QPointer>

#include <functional>

namespace tovrin {

GameFront::GameFront(GameWatch &watch, QObject *parent) : QObject(parent)
{
    onThreadOfAndWait(&watch, [this, &watch] {
        m_game = watch.game();
        m_connection = mirror(&watch, &GameWatch::gameChanged, std::mem_fn(&GameWatch::game), this,
            [this](const std::optional<GameWatch::Game> &game) { apply(game); });
    });
    const std::optional<GameWatch::Game> first = std::exchange(m_game, std::nullopt);
    apply(first);
}

GameFront::~GameFront()
{
    disconnect(m_connection);
}

void GameFront::apply(const std::optional<GameWatch::Game> &game)
{
    const bool sameIcon = m_game && game && m_game->icon == game->icon;
    if (game == m_game)
        return;
    m_game = game;
    Q_EMIT gameChanged();
    if (sameIcon)
        return;
    const quint64 decoding = ++m_decoding;
    const QByteArray jpeg = game ? game->icon : QByteArray();
    if (jpeg.isEmpty()) {
        if (!m_icon.isNull()) {
            m_icon = QImage();
            Q_EMIT iconChanged();
        }
        return;
    }
    // Decoding takes the window's thread no time, and the input path's none either.
    offThread([jpeg] { return QImage::fromData(jpeg, "JPEG"); },
        [self = QPointer<GameFront>(this), decoding](QImage image) {
            if (!self || decoding != self->m_decoding)
                return;
            self->m_icon = std::move(image);
            Q_EMIT self->iconChanged();
        });
}

} // namespace tovrin
