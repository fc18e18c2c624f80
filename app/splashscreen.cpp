/*
 * Paints the splash picture unscaled at the top left corner, and nothing at all without a picture.
 */
#include "app/splashscreen.h"

#include <QPainter>

SplashScreen::SplashScreen(const QPixmap& pixmap, Qt::WindowFlags flags)
    : QSplashScreen(pixmap, flags)
{
}

void SplashScreen::drawContents(QPainter* painter)
{
    if (pixmap().isNull()) {
        return;
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(0, 0, pixmap());
}
