// The application's loading overlay: a cover-mode spinner in the teal preset
// with a caption and a button under the ring.
#pragma once

#include <functional>

#include "external/qt_module/basewidget/loading/waitingspinnerwidget.h"

class QLabel;
class QPushButton;

namespace velmor {

class EZLoadingWidget : public WaitingSpinnerWidget {
    Q_OBJECT
public:
    // Follows its parent's size, so it needs a parent widget.
    explicit EZLoadingWidget(
        QWidget* parent = nullptr, bool centerOnParent = true, bool disableParentWhenSpinning = true);

    void setLabelText(const QString& text);
    void setButtonText(const QString& text);
    void showLabel();
    void showButton(bool show);
    void clearLabelText();
    void clearButtonText();
    void setLabelPos(const QPoint& pos);
    void setButtonPos(const QPoint& pos);
    // Appends "color:#rrggbb;" to the button's style sheet.
    void setButtonColor(const QColor& color);
    void updatePos();
    void doWhenBtnClick(std::function<void()> action);

    QLabel* label() const { return m_label; }
    QPushButton* button() const { return m_button; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QPoint labelPos() const;
    QPoint buttonPos() const;

    QLabel* m_label = nullptr;
    QPushButton* m_button = nullptr;
    std::function<void()> m_action;
};

} // namespace velmor
