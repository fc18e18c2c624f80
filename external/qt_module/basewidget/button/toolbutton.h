// A painted, rounded button with an icon label and a text label, background
// and border colours per state, and a colour flash animation.
#pragma once

#include <QColor>
#include <QWidget>
#include <memory>

namespace velmor {

class Label;
class ToolButtonPrivate;

class ToolButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor backgroundColor READ getBackgroundColor WRITE setBackgroundColor)
public:
    enum EM_BUTTON_STATE { EM_NORMAL = 0, EM_HOVER = 1, EM_PRESSED = 2, EM_DISABLED = 3 };

    // iconFirst: the icon before the text, else after it.
    ToolButton(QWidget* parent, bool iconFirst);
    ~ToolButton() override;

    // State 0 also becomes the current colour; an unset state reads invalid.
    void setColor(int state, const QColor& color);
    QColor getColor(int state) const;
    void setBorderColor(int state, const QColor& color);
    QColor getBorderColor(int state) const;
    void setBorderRadius(int radius);
    int getBorderRadius() const;
    void setBorderWidth(int width);
    int getBorderWidth() const;
    void setText(const QString& text);
    QString getText() const;
    void setIconSize(const QSize& size);
    void setEnabled(bool enabled);
    void setDisabled(bool disabled);
    void setLayoutMargins(int left, int top, int right, int bottom);
    void setLayoutSpacing(int spacing);
    void setIconLabelObjName(const QString& name);
    void setTextLabelObjName(const QString& name);
    // Background from -> to over ms, then back over ms, once.
    void startAnimation(const QColor& from, const QColor& to, int ms);
    void setBackgroundColor(const QColor& color);
    QColor getBackgroundColor() const;
    QColor currentBorderColor() const;

    Label* iconLabel() const;
    Label* textLabel() const;
    bool isAnimating() const;

signals:
    void clicked();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyState(int state);
    std::shared_ptr<ToolButtonPrivate> d;
};

} // namespace velmor
