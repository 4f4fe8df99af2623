#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tovrin {

// A picture the model holds as a QImage (a game's icon, the console's screen), scaled to fit the
// item with its aspect kept, centred; nothing while it is null.
class PictureItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    // Whether there is a picture to show.
    Q_PROPERTY(bool empty READ empty NOTIFY imageChanged)

public:
    explicit PictureItem(QQuickItem *parent = nullptr);

    const QImage &image() const { return m_image; }
    void setImage(const QImage &image);
    bool empty() const { return m_image.isNull(); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void imageChanged();

private:
    QImage m_image;
};

} // namespace tovrin
