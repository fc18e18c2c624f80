#pragma once
// A small modal dialog with a title bar, a percentage bar and one line of
// text. Its bar follows setProgress, or creeps forward by one percent every
// half second between setTimerState(true) and setTimerState(false) or until it
// reaches 100.

#include "app/dialogbase.h"

#include <QColor>
#include <QString>
#include <functional>
#include <memory>

class QLabel;
class QTimer;
namespace velmor {
class ProgressBar;
class TitleBar;
} // namespace velmor

class ProgressDialogPrivate;

class ProgressDialog : public DialogBase {
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget* parent = nullptr);
    ~ProgressDialog() override;

    // The bar's value, clamped to 0..100.
    void setProgress(int value);
    int progress() const;
    // Callable from any thread: the step timer is started or stopped on the
    // dialog's own thread.
    void setTimerState(bool start);
    bool isTimerRunning() const;
    void setText(const QString& title, const QString& text);
    void setValueColor(const QColor& color);
    void setBackgroundColor(const QColor& color);
    void setForegroundColor(const QColor& color);
    void showCloseBtn(bool show);
    // What the title bar's close button (and Esc) runs.
    void setCloseFunc(std::function<void()> func);

    velmor::TitleBar* titleBar() const;
    velmor::ProgressBar* progressBar() const;
    QLabel* tipsLabel() const;

private:
    friend class ProgressDialogPrivate;
    std::shared_ptr<ProgressDialogPrivate> d;
};
