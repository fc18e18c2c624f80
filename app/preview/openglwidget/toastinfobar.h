#pragma once
// A frameless, translucent pop-up label that hides itself after a set interval.

#include <QWidget>

class QLabel;
class QTimer;

class ToastInfoBar : public QWidget {
    Q_OBJECT
public:
    // What a notice tells: a warning or refusal (red, the default), or the
    // confirmation of something done (the accent colour).
    enum class Tone { Warning, Confirmation };

    explicit ToastInfoBar(QWidget* parent = nullptr);
    ~ToastInfoBar() override;

    void setInterval(int ms);
    // Style declarations of the label for warnings, placed inside "QLabel{...}".
    void setToastInfoBarStyle(const QString& css);
    void showInfo(const QString& text, Tone tone = Tone::Warning);
    Tone tone() const { return m_tone; }
    void hideInfo();
    QSize getFontMetricesSize(const QString& text) const;
    QString text() const;
    // Milliseconds until the toast hides itself; -1 while it is not timed.
    int remainingTime() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QTimer* timer = nullptr;
    QLabel* label = nullptr;
    QString m_warningCss;
    Tone m_tone = Tone::Warning;
};
