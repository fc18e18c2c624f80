#pragma once
// Base of the application's own modal dialogs: fades in when shown and asks
// the editor window to dim itself while the dialog is open.

#include "external/qt_module/basewidget/widget/movedialog.h"

class QTimer;

class DialogBase : public velmor::MoveDialog {
    Q_OBJECT
public:
    explicit DialogBase(QWidget* parent = nullptr);

    // Fades out; with `close` set the dialog then ends with done(code).
    void FadeOut(bool close, int code);

    double fadeOpacity() const { return m_opacity; }
    bool isFading() const;

public slots:
    void slot_timerFadeTimeout();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_fadeTimer;
    double m_opacity = 0.0;
    bool m_fadingIn = true;
    bool m_fadingOut = false;
    bool m_closeAfterFade = false;
    int m_closeCode = 0;
};
