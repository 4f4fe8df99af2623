#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tovrin {

// The controller's outline: a flat top edge, rounded sides and two grips, drawn for a 640 x 330
// layout and stretched to whatever rectangle it is given. Filled, then stroked on top.
class ControllerShape : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY fillColorChanged)
    Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor NOTIFY strokeColorChanged)

public:
    static constexpr qreal designWidth = 640;
    static constexpr qreal designHeight = 330;
    static constexpr qreal strokeWidth = 1.5;

    // The closed outline fitted to rect; symmetric about its vertical centre line.
    static QPainterPath path(const QRectF &rect);

    explicit ControllerShape(QQuickItem *parent = nullptr);

    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor &color);
    QColor strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const QColor &color);

    void paint(QPainter *painter) override;

    // How often the outline was rasterised; it should happen on resize and theme changes only.
    int paintCount() const { return m_paintCount; }

Q_SIGNALS:
    void fillColorChanged();
    void strokeColorChanged();

private:
    QColor m_fillColor = Qt::transparent;
    QColor m_strokeColor = Qt::transparent;
    int m_paintCount = 0;
};

} // namespace tovrin
