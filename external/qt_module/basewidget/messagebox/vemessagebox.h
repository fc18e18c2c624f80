// The kit's modal message dialog: an icon, a wrapped message and a row of
// buttons (OK, No, Cancel, or buttons with the caller's actions), styled by
// the edition's style sheet under velmor--VeMessageBox.
#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QStringList>
#include <functional>

#include "external/qt_module/basewidget/velanguagemanager.h"

class QLabel;
class QTimer;
class QPushButton;

namespace velmor {

class Label;
class TitleBar;

// Written into the icon label's qssState; the style sheet picks the picture.
enum EM_MESSAGEBOX_ICON {
    EM_MESSAGEBOX_ICON_INFORMATION = 0,
    EM_MESSAGEBOX_ICON_QUESTION = 1,
    EM_MESSAGEBOX_ICON_CORRECT = 2,
    EM_MESSAGEBOX_ICON_ERROR = 3,
};

struct MessageButton {
    QString text;
    std::function<void()> action;
};

class VeMessageBox : public QDialog, public LanguageListen {
    Q_OBJECT
public:
    // Button identifiers, also bits of setButtonFlag.
    enum EM_MESSAGEBOX_BUTTON {
        EM_MESSAGEBOX_BUTTON_OK = 1,
        EM_MESSAGEBOX_BUTTON_CANCEL = 2,
        EM_MESSAGEBOX_BUTTON_NO = 8,
    };

    explicit VeMessageBox(QWidget* parent = nullptr);
    ~VeMessageBox() override;

    void onLanguageChange() override;

    void setTitleText(const QString& text);
    void setText(const QString& text);
    void setOkBtnText(const QString& text);
    void setCancelBtnText(const QString& text);
    void setIconQss(int icon);
    void setButtonFlag(long bits);
    void setButtonVisible(bool ok, bool no, bool cancel);
    void setOkButtonStyleSheet(const QString& sheet);
    void setNoButtonStyleSheet(const QString& sheet);
    void setCancelButtonStyleSheet(const QString& sheet);
    void addBtnLeftStretch();
    void addButton(const QString& text, std::function<void()> action);
    // Buttons left to right in descending key order.
    void addButtonList(const QMap<QString, std::function<void()>>& buttons);
    void addButtonList(const QList<MessageButton>& buttons);

    void setCloseButonValue(EM_MESSAGEBOX_BUTTON value);
    int getUserClickedBtnType() const;
    void setContentsMargins(int left, int top, int right, int bottom);
    void setBorderRadius(int radius);

    // Parts of the form, for windows that style them and for tests.
    QPushButton* okButton() const;
    QPushButton* noButton() const;
    QPushButton* cancelButton() const;
    Label* iconLabel() const;
    QLabel* textLabel() const;
    TitleBar* titleBar() const;
    QWidget* buttonContainer() const;

    static void information(const QString& title, const QString& text, QWidget* parent = nullptr);
    static void tip(const QString& title, const QString& text, EM_MESSAGEBOX_ICON icon, const QString& okText,
        QWidget* parent = nullptr);
    static int question(const QString& title, const QString& text, QWidget* parent = nullptr);
    static int question1(const QString& title, const QString& text, QWidget* parent = nullptr);
    static int question2(const QString& title, const QString& text, QWidget* parent = nullptr, int icon = -1,
        const QStringList& styles = QStringList());
    static int question3(const QString& title, const QString& text, EM_MESSAGEBOX_ICON icon, const QString& okText,
        const QString& cancelText, QWidget* parent = nullptr);
    static void error(const QString& title, const QString& text, QWidget* parent = nullptr);
    static void correct(const QString& title, const QString& text, const QMap<QString, std::function<void()>>& buttons,
        QWidget* parent = nullptr);
    static void custom(int icon, const QString& title, const QString& text, const QList<MessageButton>& buttons,
        QWidget* parent = nullptr);

    // The window a box without a parent belongs to: the active window, else
    // the largest window of the studio on screen that can take the keys (not
    // a menu, tool tip, splash or notice), `box` aside; null when none is.
    static QWidget* ownerWindow(const QWidget* box = nullptr);

    // The frame a window manager drew around `window` (none where it drew
    // none, or has not yet).
    static QMargins frameOf(const QWidget* window);
    // Centres the box's frame on `frame`, within the screen it is on. Where
    // no window manager has framed the box yet, its frame is taken to be
    // `expected` (that of a window the same manager framed), and its inside
    // placed that far in: centred by its inside alone, it would stand half
    // a title bar high once framed. A manager that then frames it elsewhere
    // (one takes the place asked for as its frame's, one that is slow to
    // frame it as none) moves it: it is centred once more as it is framed.
    void placeOver(const QRect& frame, const QMargins& expected);
    // True from a placing before the box was framed until it stands
    // centred by its frame (under no window manager, until the frame has
    // been looked for a few seconds).
    bool framePending() const { return m_framePending; }

protected:
    // A box is centred on the window it is about: its parent's, or without a
    // parent the active window (else the studio's largest window on
    // screen), not on the screen.
    void showEvent(QShowEvent* event) override;
    // Return and Enter press the box's default button: the visible one of
    // "type" "default" (OK where it is shown). A box without one takes no
    // answer from them; a button with the keys answers them itself.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The visible, enabled button of "type" "default"; null when none.
    QPushButton* defaultButton() const;
    // While it is shown after a placing before it was framed, its frame is
    // looked for every kFrameWatchMs, kFrameWatchChecks times at most; once
    // known (the same twice), the box is centred by it (settleFrame).
    void watchFrame();
    void settleFrame();
    static constexpr int kFrameWatchMs = 50;
    static constexpr int kFrameWatchChecks = 60;

    struct Form;
    int m_result = EM_MESSAGEBOX_BUTTON_CANCEL;
    Form* m_ui;
    // Placed before it was framed: the frame it was centred on, centred on
    // once more as its own frame is known.
    bool m_framePending = false;
    QRect m_placedOver;
    QTimer* m_frameWatch = nullptr;
    QMargins m_frameSeen; // at the last look
    int m_frameChecks = 0;
};

} // namespace velmor
