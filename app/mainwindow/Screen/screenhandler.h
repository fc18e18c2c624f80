#pragma once
// Follows display changes for a top-level window: screens connected while the
// handler lives are watched, and a geometry change of one re-fits the parent.

#include <QObject>
#include <QRect>
#include <QString>

class QScreen;

class ScreenHandler : public QObject {
    Q_OBJECT
public:
    explicit ScreenHandler(QObject* parent = nullptr);

    QString primaryScreenName() const { return m_primaryName; }
    // Replaces the recorded name until the next connection or disconnection
    // (for a window that treats another screen as its home, and for tests).
    void setPrimaryScreenName(const QString& name) { m_primaryName = name; }

public slots:
    void onScreenAdded(QScreen* screen);
    void onScreenRemoved(QScreen* screen);
    void onGeometryChanged(const QRect& rect);
    void onVirtualGeometryChanged(const QRect& rect);
    void adjustToScreen(const QRect& rect, QScreen* screen);

private:
    void recordPrimary();
    void logChange(const char* what, QScreen* screen);

    QString m_primaryName;
};
