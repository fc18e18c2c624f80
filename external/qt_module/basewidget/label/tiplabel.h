// A QLabel that shows its whole text in a small tip window while the mouse
// is over it, when the text is cut off because the label is too narrow.
#pragma once

#include <QLabel>
#include <QPointer>

namespace velmor {

class TipLabel : public QLabel {
    Q_OBJECT
public:
    class MyTip : public QLabel {
    public:
        explicit MyTip(QLabel* owner);
        void setFontSize(int pixelSize);
        void setText(const QString& text);
        void showTip();

    protected:
        void leaveEvent(QEvent* event) override;

    private:
        QLabel* m_owner;
    };

    explicit TipLabel(QWidget* parent = nullptr);

    bool isHover() const;
    // Brings the tip up to date with the text (run by every paint).
    void modifyTip();
    // The current tip window and whether the text overflows (for callers that
    // place their own hints, and for tests).
    MyTip* tip() const { return m_tip; }
    bool isOverflowing() const { return m_overflow; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString m_lastText;
    bool m_overflow = false;
    QPointer<MyTip> m_tip;
};

} // namespace velmor
