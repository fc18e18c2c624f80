// The caption strip of frameless windows and dialogs: logo, title, the
// window's own tool buttons and widgets, and minimise, maximise, restore and
// close. It maximises its window to the available area of the window's
// screen and back, keeping the normal geometry in the user settings, and
// publishes the state as dynamic properties on the window ("isExtraSreenMax",
// "isMaxSizedState", "isFullScreenState").
#pragma once

#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>

namespace velmor {

class PushButton;
class TitleBarPrivate;

class TitleBar : public QWidget {
    Q_OBJECT
public:
    // Visibility bits of setFlags/flags; the restore button has none.
    enum EM_TITLEBAR_FLAG {
        EM_LOGO = 1,
        EM_TITLE = 2,
        EM_MIN = 4,
        EM_MAX = 8,
        EM_CLOSE = 16,
    };

    explicit TitleBar(QWidget* parent = nullptr);
    ~TitleBar() override;

    // Before init.
    void setSysButtonSize(int width, int height);
    // Settings application name of the saved geometry; empty is ignored.
    void setProjectName(const QString& name);
    void addToolBtn(PushButton* button, std::function<void()> onClick);
    void addWidget(QWidget* widget);
    void addRightWidget(QWidget* widget);
    // Builds the bar. Unless keepEscapeFree, Esc presses the close button.
    void init(bool keepEscapeFree = false, bool macStyle = false, int spacing = 0, int rightSpacing = 0);

    void setFlags(long bits);
    long flags() const;
    void setTitleText(const QString& text);
    void setMargins(int left, int top, int right, int bottom);
    void setLayoutSpacing(int spacing);
    void setLogoWidth(int width);
    void setTitleBarObjectName(const QString& name);
    void showMaxBtn();
    void showRestoreBtn();

    void resetMinFunc(std::function<void()> func);
    void resetMaxFunc(std::function<void()> func);
    void resetRestoreFunc(std::function<void()> func);
    void resetClosefunc(std::function<void()> func);
    void clearAllFunc();
    void showMax();
    void restore();

    void showMaxExtend();
    void showRestoreExtend();
    void showNormalExtend();
    void showFullScreenExtend();
    void exitFullScreenExtend();
    void saveBeforeFullScreenGeometry();
    void setWindowGeometry(const QRect& rect);

    // The parts, for windows that style or test them (null before init).
    PushButton* minButton() const;
    PushButton* maxButton() const;
    PushButton* restoreButton() const;
    PushButton* closeButton() const;
    QWidget* macButtonGroup() const;
    QWidget* container() const;

    // Size a window gets when restored without a saved geometry.
    static QSize defaultRestoreSize() { return QSize(1280, 800); }

public slots:
    void onSwitchMaxOrNormal();
    void onShowNormal();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect savedNormalGeometry() const;

    std::shared_ptr<TitleBarPrivate> d;
    QRect m_beforeFullScreen;
};

} // namespace velmor
