#include "ControllerShape.h"

#include <QPainter>
#include <QPen>

namespace tovrin {

QPainterPath ControllerShape::path(const QRectF &rect)
{
    const qreal sx = rect.width() / designWidth;
    const qreal sy = rect.height() / designHeight;
    const auto p = [&](qreal a, qreal b) { return QPointF(rect.left() + a * sx, rect.top() + b * sy); };

    QPainterPath outline;
    outline.moveTo(p(150, 58));
    outline.lineTo(p(490, 58));
    outline.cubicTo(p(565, 58), p(598, 95), p(600, 150));
    outline.cubicTo(p(604, 215), p(608, 275), p(590, 300));
    outline.cubicTo(p(570, 328), p(505, 332), p(480, 310));
    outline.cubicTo(p(455, 292), p(435, 262), p(410, 262));
    outline.lineTo(p(230, 262));
    outline.cubicTo(p(205, 262), p(185, 292), p(160, 310));
    outline.cubicTo(p(135, 332), p(70, 328), p(50, 300));
    outline.cubicTo(p(32, 275), p(36, 215), p(40, 150));
    outline.cubicTo(p(42, 95), p(75, 58), p(150, 58));
    outline.closeSubpath();
    return outline;
}

ControllerShape::ControllerShape(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void ControllerShape::setFillColor(const QColor &color)
{
    if (m_fillColor == color)
        return;
    m_fillColor = color;
    update();
    Q_EMIT fillColorChanged();
}

void ControllerShape::setStrokeColor(const QColor &color)
{
    if (m_strokeColor == color)
        return;
    m_strokeColor = color;
    update();
    Q_EMIT strokeColorChanged();
}

void ControllerShape::paint(QPainter *painter)
{
    ++m_paintCount;
    const QPainterPath outline = path(QRectF(0, 0, width(), height()));
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(outline, m_fillColor);
    QPen pen(m_strokeColor, strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter->strokePath(outline, pen);
}

} // namespace tovrin
