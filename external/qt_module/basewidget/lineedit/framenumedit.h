// A frame position shown as a push button whose text the owner sets; a click
// opens an edit field for digits and colons, and the entry (frames, or
// [[[hours:]minutes:]seconds:]frames) becomes a frame count at the frame rate.
#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;
class QValidator;

namespace velmor {

class FrameNumEdit : public QWidget {
    Q_OBJECT
public:
    explicit FrameNumEdit(QWidget* parent = nullptr);

    void setFPS(float fps);
    // The same text on the edit field and on the display button.
    void setText(const QString& text);
    void setValidator(QValidator* validator);
    void setEditAlignment(Qt::Alignment alignment);
    // Shows the edit field and hides the button (true), or the reverse.
    void setEdit(bool edit);

    // Frames of a typed time code: parts from the end are frames, seconds,
    // minutes and hours; each product with the rate is rounded on its own.
    static long framesFromText(const QString& text, float fps);

    QLineEdit* edit() const { return m_edit; }
    QPushButton* button() const { return m_button; }

signals:
    void valueChanged(long framesNum);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onEditingFinished();

    float m_fps = 30.0f;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_button = nullptr;
};

} // namespace velmor
