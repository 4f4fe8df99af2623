#pragma once

#include "ScreenSource.h"

#include <QImage>
#include <QMetaObject>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

class QSettings;

namespace tovrin {

// The console's screen as the window's thread sees it: the latest screenshot, decoded off this
// thread at the size the panel shows it, with when it came; the refresh rate, kept in the
// settings; and saving the screenshot whole as a PNG. Lives on the application's thread.
class ScreenFront : public QObject
{
    Q_OBJECT
    // The screenshot at displaySize, aspect kept; null before the first and once unlinked.
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY frameChanged)
    // When it came, in milliseconds since the epoch; 0 without one.
    Q_PROPERTY(qint64 takenAt READ takenAt NOTIFY frameChanged)
    // A screenshot asked for is waiting for input to rest, or on its way.
    Q_PROPERTY(bool waiting READ waiting NOTIFY waitingChanged)
    // A ScreenSource::Refresh, the index of its choice in the panel.
    Q_PROPERTY(int refresh READ refreshIndex WRITE setRefreshIndex NOTIFY refreshChanged)
    // The panel is in view: automatic refresh runs for it.
    Q_PROPERTY(bool watching READ watching WRITE setWatching NOTIFY watchingChanged)
    // The panel's picture in device pixels: screenshots are decoded to fit it.
    Q_PROPERTY(QSize displaySize READ displaySize WRITE setDisplaySize NOTIFY displaySizeChanged)
    // What the last save said went wrong; empty after one that worked.
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)

public:
    using Refresh = ScreenSource::Refresh;
    static constexpr QLatin1StringView refreshKey {"screenRefresh"};

    // Waits until the source's thread has read it; the source takes the saved rate. The source
    // must be destroyed after the front, or on its own thread's end before it; settings outlive it.
    ScreenFront(ScreenSource &source, QSettings &settings, QObject *parent = nullptr);
    ~ScreenFront() override;

    const QImage &image() const { return m_image; }
    bool hasFrame() const { return m_frame.has_value(); }
    qint64 takenAt() const { return m_frame ? m_frame->takenAt : 0; }
    bool waiting() const { return m_waiting; }
    Refresh refresh() const { return m_refresh; }
    void setRefresh(Refresh refresh);
    bool watching() const { return m_watching; }
    void setWatching(bool watching);
    QSize displaySize() const { return m_displaySize; }
    void setDisplaySize(QSize size);
    const QString &saveError() const { return m_saveError; }

    // One screenshot as soon as input lets it.
    Q_INVOKABLE void refreshNow();
    // Writes the screenshot whole, as a PNG, off this thread; saved() tells how it went.
    Q_INVOKABLE void saveTo(const QUrl &file);
    // "3 秒前" for a screenshot that came at takenAt, at nowMs.
    Q_INVOKABLE QString ageText(qint64 nowMs) const;
    // A name to suggest for saving it, from when it came.
    Q_INVOKABLE QString suggestedName() const;

    // The rate a settings value names; every 5 s for none or an unknown one.
    static Refresh refreshFrom(const QString &value);
    static QString settingsValue(Refresh refresh);

Q_SIGNALS:
    void imageChanged();
    void frameChanged();
    void waitingChanged();
    void refreshChanged();
    void watchingChanged();
    void displaySizeChanged();
    void saveErrorChanged();
    // A save ended: written to file, or not, with saveError saying why.
    void saved(const QUrl &file, bool ok);

private:
    int refreshIndex() const { return int(m_refresh); }
    void setRefreshIndex(int index);
    void apply(const std::optional<ScreenSource::Frame> &frame);
    void decode();
    void setSaveError(const QString &error);
    template<typename Function> void toSource(Function &&fn);

    ScreenSource &m_source;
    QSettings &m_settings;
    QMetaObject::Connection m_frameConnection;
    QMetaObject::Connection m_waitingConnection;
    std::optional<ScreenSource::Frame> m_frame;
    QImage m_image;
    bool m_waiting = false;
    Refresh m_refresh = Refresh::every5s;
    bool m_watching = false;
    QSize m_displaySize;
    QString m_saveError;
    // Counts the decodes asked for: one that finishes after a newer one began is dropped.
    quint64 m_decoding = 0;
};

} // namespace tovrin
