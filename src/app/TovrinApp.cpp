#include "TovrinApp.h"

#include "MenuContent.h"

#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QSvgRenderer>
#include <QSystemTrayIcon>

#include <QtQml/qqmlextensionplugin.h>

#include <csignal>

Q_IMPORT_QML_PLUGIN(Tovrin_UiPlugin)

namespace tovrin {

namespace {

// The shipped controller glyph in the desktop's text colour, so it reads on light and dark panels.
QIcon controllerIcon(bool filled)
{
    QSvgRenderer renderer(filled ? QStringLiteral(":/Tovrin/Ui/icons/gamecontroller.fill.svg")
                                 : QStringLiteral(":/Tovrin/Ui/icons/gamecontroller.svg"));
    QIcon icon;
    for (int side : {16, 22, 32, 64}) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), QGuiApplication::palette().color(QPalette::WindowText));
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// Without a GPU render node Mesa draws OpenGL on the CPU (llvmpipe): a frame of the window then
// costs about ten times the whole process's work per input of Qt Quick's software renderer, which
// redraws only what changed. A backend the user chose wins.
void chooseGraphics()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return;
    if (!QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty())
        return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // It renders on the GUI thread: Qt's threaded loop for the software renderer can deadlock
    // when a window is destroyed on a busy machine (Qt 6.4), which would hang the quit.
}

} // namespace

TovrinApp::TovrinApp()
    : TovrinApp(std::make_unique<QSettings>(QStringLiteral("ostrelle"), QStringLiteral("tovrin")), {})
{ }

TovrinApp::TovrinApp(std::unique_ptr<QSettings> settings, AppEnvironment environment)
    : m_settings(std::move(settings)),
      m_sessionBus(environment.sessionBus.value_or(QDBusConnection::sessionBus())),
      m_delegate(std::make_unique<AppDelegate>(*m_settings, std::move(environment))),
      m_actions(
          m_delegate->model(), [this] { showMainWindow(); }, [this] { m_delegate->quit(); }),
      m_signals(*m_delegate->model().keyboard())
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
    connect(&m_signals, &ProcessSignals::quitRequested, this, [this] { m_delegate->quit(); });

    m_platformPalette = QGuiApplication::palette();
    m_colorScheme = std::make_unique<ColorScheme>(m_sessionBus);
    connect(m_colorScheme.get(), &ColorScheme::preferenceChanged, this, &TovrinApp::applyColorScheme);

    createWindow();
    createTray();
    // Launching is finished once the event loop runs.
    QMetaObject::invokeMethod(m_delegate.get(), &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
}

TovrinApp::~TovrinApp()
{
    saveGeometry();
    // The window's bindings read the model: the window goes first.
    m_tray.reset();
    m_menu.reset();
    m_engine.reset();
}

void TovrinApp::createWindow()
{
    chooseGraphics();
    // A desktop style with our colours; a style the user chose wins.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&m_delegate->model())}});
    m_engine->load(QUrl(QStringLiteral("qrc:/Tovrin/Ui/MainWindow.qml")));
    const QList<QObject *> roots = m_engine->rootObjects();
    m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (!m_window) {
        qCritical("Tovrin cannot start: the main window failed to load (the QML errors are above).");
        return;
    }
    restoreGeometry();
    // Closing only hides the window; without a tray nothing could bring it back.
    connect(m_window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            saveGeometry();
        if (!visible && !m_tray)
            m_delegate->quit();
    });
    m_window->show();
}

void TovrinApp::createTray()
{
    AppModel &model = m_delegate->model();
    m_menu = std::make_unique<MenuContent>(model, m_actions);
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_tray = std::make_unique<QSystemTrayIcon>();
    m_tray->setToolTip(QStringLiteral("Tovrin"));
    m_tray->setContextMenu(m_menu->menu());
    connect(&model, &AppModel::linkedChanged, this, &TovrinApp::updateTrayIcon);
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            showMainWindow();
    });
    updateTrayIcon();
    m_tray->show();
}

void TovrinApp::updateTrayIcon()
{
    if (m_tray)
        m_tray->setIcon(controllerIcon(m_delegate->model().linked()));
}

void TovrinApp::applyColorScheme()
{
    QGuiApplication::setPalette(ColorScheme::palette(m_colorScheme->preference(), m_platformPalette));
}

void TovrinApp::restoreGeometry()
{
    // A size or place from another screen setup, or a hand-edited file, is ignored.
    const QRect saved = m_settings->value(QStringLiteral("windowGeometry")).toRect();
    if (!saved.isValid() || saved.width() < m_window->minimumWidth() || saved.height() < m_window->minimumHeight())
        return;
    const QList<QScreen *> screens = QGuiApplication::screens();
    const bool onScreen = std::any_of(
        screens.begin(), screens.end(), [&](QScreen *screen) { return screen->availableGeometry().intersects(saved); });
    if (onScreen)
        m_window->setGeometry(saved);
    else
        m_window->resize(saved.size());
}

void TovrinApp::saveGeometry()
{
    if (m_window && m_window->windowState() == Qt::WindowNoState)
        m_settings->setValue(QStringLiteral("windowGeometry"), m_window->geometry());
}

void TovrinApp::showMainWindow()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

} // namespace tovrin
