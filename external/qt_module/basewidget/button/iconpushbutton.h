// A link-like button: an icon label and a text label whose look follows the
// four states (0 normal, 1 hover, 2 pressed, 3 disabled) through qssState.
#pragma once

#include <QWidget>

namespace velmor {

class Label;

class IconPushButton : public QWidget {
    Q_OBJECT
public:
    explicit IconPushButton(QWidget* parent = nullptr);

    // Shows the text elided at the right to the button's width less the
    // icon's; call again after a resize.
    void setText(const QString& text);
    QString getText() const { return m_text; }
    // Only the flag: nothing repaints until the next event.
    void setBtnEnabel(bool enabled);

    Label* iconLabel() const { return m_iconLabel; }
    Label* textLabel() const { return m_textLabel; }

signals:
    void btnClicked();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyState(int state);

    Label* m_iconLabel;
    Label* m_textLabel;
    QWidget* m_container;
    QString m_text;
    bool m_enabled = true;
};

} // namespace velmor
