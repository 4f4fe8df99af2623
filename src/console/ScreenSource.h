#pragma once

#include <QByteArray>
#include <QObject>

#include <optional>

namespace tovrin {

// Where the console's screen comes from, as the panel and the phones see it: the latest picture
// and what may be asked of it. ScreenWatch takes screenshots over the link; a stream of the
// screen from another service on the console could stand in its place. Lives on the input path's
// thread.
class ScreenSource : public QObject
{
    Q_OBJECT

public:
    // In the order the panel offers them.
    enum class Refresh : quint8 { off, every5s, every2s, fastest };
    Q_ENUM(Refresh)
    // Who looks at the screen: automatic refresh runs while anyone does.
    enum class Viewer : quint8 { window = 1, phones = 2 };

    struct Frame
    {
        // Counts the frames since the source began: each picture is a new one, however alike.
        // First, so that comparing two frames seldom looks at their bytes.
        quint64 serial = 0;
        // When it came, in milliseconds since the epoch.
        qint64 takenAt = 0;
        QByteArray jpeg;

        friend bool operator==(const Frame &, const Frame &) = default;
    };

    using QObject::QObject;

    // Nothing until the first picture of this link, and again once unlinked.
    virtual const std::optional<Frame> &frame() const = 0;
    // A picture asked for is due, or on its way.
    virtual bool waiting() const = 0;
    virtual Refresh refresh() const = 0;
    virtual void setRefresh(Refresh refresh) = 0;
    virtual void setWatching(Viewer viewer, bool watching) = 0;
    // One picture as soon as input lets it, whatever the rate.
    virtual void refreshNow() = 0;

Q_SIGNALS:
    void frameChanged();
    void waitingChanged();
};

} // namespace tovrin
