#pragma once
// The start picture shown while the program starts.

#include <QSplashScreen>

class SplashScreen : public QSplashScreen {
    Q_OBJECT
public:
    explicit SplashScreen(const QPixmap& pixmap = QPixmap(), Qt::WindowFlags flags = Qt::WindowFlags());

protected:
    void drawContents(QPainter* painter) override;
};
