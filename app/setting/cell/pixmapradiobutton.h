#pragma once
// A round radio button that shows a picture inside a filled circle and a
// ring in the border colour while it is checked.

#include <QColor>
#include <QPixmap>
#include <QRadioButton>
#include <QSize>

namespace myWidget {

class PixmapRadioButton : public QRadioButton {
    Q_OBJECT
public:
    explicit PixmapRadioButton(QWidget* parent = nullptr);

    void setBackgroundColor(const QColor& color);
    void setBorderColor(const QColor& color);
    // The picture is drawn into a centred rectangle of `size`.
    void setPixmap(const QPixmap& pixmap, QSize size);

    QPixmap pixmap() const { return m_pixmap; }
    QSize pixmapSize() const { return m_size; }
    QColor backgroundColor() const { return m_background; }
    QColor borderColor() const { return m_border; }

    // The centred part of a picture of size `picture` that has the aspect of `target`.
    static QRect sourceRect(const QSize& picture, const QSize& target);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The whole round picture is the button, not only a style's indicator.
    bool hitButton(const QPoint& pos) const override;

private:
    QPixmap m_pixmap;
    QSize m_size;
    QColor m_background = QColor(QStringLiteral("#1AFFFFFF"));
    QColor m_border = QColor(QStringLiteral("#1DD6B7"));
};

} // namespace myWidget
