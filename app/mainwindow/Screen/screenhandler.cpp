#include "app/mainwindow/Screen/screenhandler.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

ScreenHandler::ScreenHandler(QObject* parent)
    : QObject(parent)
{
    connect(qApp, &QGuiApplication::screenAdded, this, &ScreenHandler::onScreenAdded);
    connect(qApp, &QGuiApplication::screenRemoved, this, &ScreenHandler::onScreenRemoved);
    recordPrimary();
}

void ScreenHandler::recordPrimary()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    m_primaryName = primary ? primary->name() : QString();
}

void ScreenHandler::logChange(const char* what, QScreen* screen)
{
    QScreen* primary = QGuiApplication::primaryScreen();
    qInfo().noquote() << what << (screen ? screen->name() : QString()) << "primary Screen name: "
                      << (primary ? primary->name() : QString()) << "serial number: "
                      << (primary ? primary->serialNumber() : QString());
}

void ScreenHandler::onScreenAdded(QScreen* screen)
{
    logChange("Screen added:", screen);
    recordPrimary();
    if (screen) {
        connect(screen, &QScreen::geometryChanged, this, &ScreenHandler::onGeometryChanged, Qt::UniqueConnection);
        connect(screen, &QScreen::virtualGeometryChanged, this, &ScreenHandler::onVirtualGeometryChanged,
            Qt::UniqueConnection);
    }
}

void ScreenHandler::onScreenRemoved(QScreen* screen)
{
    logChange("Screen removed:", screen);
    recordPrimary();
    if (screen) {
        disconnect(screen, &QScreen::geometryChanged, this, &ScreenHandler::onGeometryChanged);
        disconnect(screen, &QScreen::virtualGeometryChanged, this, &ScreenHandler::onVirtualGeometryChanged);
    }
}

void ScreenHandler::onGeometryChanged(const QRect& rect)
{
    if (auto* screen = qobject_cast<QScreen*>(sender())) {
        adjustToScreen(rect, screen);
    }
}

void ScreenHandler::onVirtualGeometryChanged(const QRect& rect)
{
    if (auto* screen = qobject_cast<QScreen*>(sender())) {
        adjustToScreen(rect, screen);
    }
}

void ScreenHandler::adjustToScreen(const QRect& rect, QScreen* screen)
{
    auto* window = qobject_cast<QWidget*>(parent());
    if (!window || !screen) {
        return;
    }
    if (screen->name() == m_primaryName) {
        window->setGeometry(window->geometry());
    } else {
        qInfo() << "dpi: " << screen->devicePixelRatio();
        const int width = window->width();
        const int height = window->height();
        window->setGeometry(screen->availableGeometry());
        window->repaint();
        const QRect avail = screen->availableVirtualGeometry();
        const auto half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }; // rounded down
        qInfo() << "x, y" << avail.x() + half(avail.width() - width) << avail.y() + half(avail.height() - height)
                << "width, height: " << width << height;
    }
    qInfo() << "Screen virtual geometry changed: adjustToScreen" << rect << screen->geometry()
            << screen->availableGeometry() << screen->availableVirtualGeometry() << screen->virtualGeometry();
}
