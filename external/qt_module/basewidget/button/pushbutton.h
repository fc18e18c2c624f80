// QPushButton with the kit's style state, and a push button that shows a tip
// at the cursor when the mouse enters it.
#pragma once

#include <QPushButton>

namespace velmor {

class PushButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(int qssState READ qssState WRITE setQssState NOTIFY qssStateChanged)
public:
    explicit PushButton(QWidget* parent = nullptr);

    int qssState() const { return m_qssState; }
    // A different value re-polishes the button; the signal is not emitted.
    void setQssState(int state);

signals:
    void qssStateChanged(int state);

protected:
    // Hidden under the mouse (its window closed by a click on it), the button
    // gets no leave: it forgets the mouse, so it opens again without its
    // hover look.
    void hideEvent(QHideEvent* event) override;

private:
    int m_qssState = -1;
};

class ToolTipButton : public PushButton {
    Q_OBJECT
public:
    explicit ToolTipButton(QWidget* parent = nullptr);
    void setTipText(const QString& text);
    QString tipText() const { return m_tipText; }

protected:
    void enterEvent(QEvent* event) override;

private:
    QString m_tipText;
};

} // namespace velmor
