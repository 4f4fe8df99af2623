#include "TintedIcon.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

namespace tovrin {

TintedIcon::TintedIcon(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setImplicitSize(16, 16);
}

void TintedIcon::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
    update();
}

void TintedIcon::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void TintedIcon::paint(QPainter *painter)
{
    if (m_name.isEmpty() || width() <= 0 || height() <= 0)
        return;
    const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    QImage image((QSizeF(width(), height()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter glyph(&image);
    QSvgRenderer(QStringLiteral(":/Tovrin/Ui/icons/%1.svg").arg(m_name)).render(&glyph);
    glyph.setCompositionMode(QPainter::CompositionMode_SourceIn);
    glyph.fillRect(image.rect(), m_color);
    glyph.end();
    painter->drawImage(boundingRect(), image);
}

} // namespace tovrin
