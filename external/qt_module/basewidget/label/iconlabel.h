// A widget that paints a picture stretched over its whole area, or a default
// picture while none is set.
#pragma once

#include <QPixmap>
#include <QWidget>

namespace velmor {

class IconLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QPixmap pixmap READ getPixmap WRITE setPixmap NOTIFY pixmapChanged)
    Q_PROPERTY(QPixmap defaultPixmap READ getDefaultPixmap WRITE setDefaultPixmap NOTIFY defaultPixmapChanged)
public:
    explicit IconLabel(QWidget* parent = nullptr);

    // The same image again (same cache key, or both null) does nothing; no
    // repaint is requested.
    void setPixmap(const QPixmap& pixmap);
    QPixmap getPixmap() const { return m_pixmap; }
    void setDefaultPixmap(const QPixmap& pixmap);
    QPixmap getDefaultPixmap() const { return m_defaultPixmap; }

signals:
    void pixmapChanged(const QPixmap& pixmap);
    void defaultPixmapChanged(const QPixmap& pixmap);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_pixmap;
    QPixmap m_defaultPixmap;
};

} // namespace velmor
