#include "ScreenFront.h"

#include "ConsoleLog.h"
#include "model/CrossThread.h"

#include <QBuffer>
#include <QDateTime>
#include <QImageReader>
#include <QImageWriter>
#include <QPointer>
#include <QSaveFile>
#include <QSettings>

#include <array>
#include <functional>

namespace tovrin {

namespace {

// By ScreenSource::Refresh.
constexpr std::array<QLatin1StringView, 4> refreshValues {
    QLatin1StringView("off"),
    QLatin1StringView("5s"),
    QLatin1StringView("2s"),
    QLatin1StringView("fastest"),
};

} // namespace

ScreenFront::ScreenFront(ScreenSource &source, QSettings &settings, QObject *parent)
    : QObject(parent),
      m_source(source),
      m_settings(settings),
      m_refresh(refreshFrom(settings.value(refreshKey).toString()))
{
    onThreadOfAndWait(&source, [this, &source, refresh = m_refresh] {
        source.setRefresh(refresh);
        m_frame = source.frame();
        m_waiting = source.waiting();
        m_frameConnection = mirror(&source, &ScreenSource::frameChanged, std::mem_fn(&ScreenSource::frame), this,
            [this](const std::optional<ScreenSource::Frame> &frame) { apply(frame); });
        m_waitingConnection = mirror(&source, &ScreenSource::waitingChanged, std::mem_fn(&ScreenSource::waiting), this,
            storeIn(this, &m_waiting, &ScreenFront::waitingChanged));
    });
    decode();
}

ScreenFront::~ScreenFront()
{
    disconnect(m_frameConnection);
    disconnect(m_waitingConnection);
}

template<typename Function> void ScreenFront::toSource(Function &&fn)
{
    onThreadOf(&m_source, [source = &m_source, fn = std::forward<Function>(fn)] { fn(*source); });
}

ScreenFront::Refresh ScreenFront::refreshFrom(const QString &value)
{
    for (std::size_t i = 0; i < refreshValues.size(); ++i) {
        if (value == refreshValues[i])
            return Refresh(i);
    }
    return Refresh::every5s;
}

QString ScreenFront::settingsValue(Refresh refresh)
{
    return refreshValues[std::size_t(refresh)];
}

void ScreenFront::setRefresh(Refresh refresh)
{
    if (refresh == m_refresh)
        return;
    m_refresh = refresh;
    m_settings.setValue(refreshKey, settingsValue(refresh));
    toSource([refresh](ScreenSource &source) { source.setRefresh(refresh); });
    Q_EMIT refreshChanged();
}

void ScreenFront::setRefreshIndex(int index)
{
    if (index >= 0 && std::size_t(index) < refreshValues.size())
        setRefresh(Refresh(index));
}

void ScreenFront::setWatching(bool watching)
{
    if (watching == m_watching)
        return;
    m_watching = watching;
    toSource([watching](ScreenSource &source) { source.setWatching(ScreenSource::Viewer::window, watching); });
    Q_EMIT watchingChanged();
}

void ScreenFront::setDisplaySize(QSize size)
{
    if (size == m_displaySize)
        return;
    m_displaySize = size;
    Q_EMIT displaySizeChanged();
    decode();
}

void ScreenFront::refreshNow()
{
    toSource([](ScreenSource &source) { source.refreshNow(); });
}

void ScreenFront::apply(const std::optional<ScreenSource::Frame> &frame)
{
    if (frame == m_frame)
        return;
    m_frame = frame;
    Q_EMIT frameChanged();
    decode();
}

void ScreenFront::decode()
{
    const quint64 decoding = ++m_decoding;
    if (!m_frame) {
        if (!m_image.isNull()) {
            m_image = QImage();
            Q_EMIT imageChanged();
        }
        return;
    }
    // Decoding a 1280 by 720 JPEG takes a few milliseconds: never on the window's thread. The
    // decoder scales while it decodes, so the window gets no more pixels than it shows.
    offThread(
        [jpeg = m_frame->jpeg, fit = m_displaySize] {
            QBuffer buffer;
            buffer.setData(jpeg);
            QImageReader reader(&buffer, "jpeg");
            const QSize full = reader.size();
            if (full.isValid() && fit.width() > 0 && fit.height() > 0
                && (full.width() > fit.width() || full.height() > fit.height()))
                reader.setScaledSize(full.scaled(fit, Qt::KeepAspectRatio));
            QImage image = reader.read();
            if (image.isNull())
                qCInfo(lcConsole, "the console's screenshot does not decode: %s", qUtf8Printable(reader.errorString()));
            return image;
        },
        [self = QPointer<ScreenFront>(this), decoding](QImage image) {
            if (!self || decoding != self->m_decoding)
                return;
            self->m_image = std::move(image);
            Q_EMIT self->imageChanged();
        });
}

void ScreenFront::saveTo(const QUrl &file)
{
    if (!m_frame) {
        setSaveError(tr("还没有画面可以保存"));
        Q_EMIT saved(file, false);
        return;
    }
    offThread(
        [jpeg = m_frame->jpeg, path = file.toLocalFile()]() -> QString {
            const QImage image = QImage::fromData(jpeg, "JPEG");
            if (image.isNull())
                return tr("画面无法解码");
            QSaveFile out(path);
            if (!out.open(QIODevice::WriteOnly))
                return out.errorString();
            QImageWriter writer(&out, "png");
            if (!writer.write(image))
                return writer.errorString();
            if (!out.commit())
                return out.errorString();
            return {};
        },
        [self = QPointer<ScreenFront>(this), file](const QString &error) {
            if (!self)
                return;
            self->setSaveError(error.isEmpty() ? QString() : tr("无法保存 %1：%2").arg(file.toLocalFile(), error));
            Q_EMIT self->saved(file, error.isEmpty());
        });
}

void ScreenFront::setSaveError(const QString &error)
{
    if (error == m_saveError)
        return;
    m_saveError = error;
    Q_EMIT saveErrorChanged();
}

QString ScreenFront::ageText(qint64 nowMs) const
{
    if (!m_frame)
        return {};
    const qint64 seconds = std::max<qint64>(0, nowMs - m_frame->takenAt) / 1000;
    if (seconds < 2)
        return tr("刚刚");
    if (seconds < 60)
        return tr("%n 秒前", nullptr, int(seconds));
    if (seconds < 3600)
        return tr("%n 分钟前", nullptr, int(seconds / 60));
    return tr("%n 小时前", nullptr, int(std::min<qint64>(seconds / 3600, 999)));
}

QString ScreenFront::suggestedName() const
{
    const QDateTime taken = m_frame ? QDateTime::fromMSecsSinceEpoch(m_frame->takenAt) : QDateTime::currentDateTime();
    return QStringLiteral("tovrin-screen-") + taken.toString(QStringLiteral("yyyyMMdd-HHmmss"))
        + QStringLiteral(".png");
}

} // namespace tovrin
