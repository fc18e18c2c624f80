// Retitles the items of the native application menu (About, Services, Hide,
// Hide Others, Show All, Quit) and runs a function each time that menu is
// about to open; gives a window's native frame a colour. On desktops without
// a native application menu (this platform) nothing is found: setText and
// setCallback do nothing, and so does setNativeTitleBarColor.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "base/singledelegate.h"

class QWidget;

namespace velmor {

// The delegate attached to one native submenu: runs its callback when the
// menu is about to open.
class MenuDelegate {
public:
    MenuDelegate();
    void setCallback(std::function<void()> callback);
    std::function<void()> m_callback() const;
    void setM_callback(std::function<void()> callback);
    // Called by the platform with the menu that is about to open.
    void menuWillOpen();

private:
    std::function<void()> m_cb;
};

class MacMenuDelegatePrivate;

class MacMenuDelegate : public Singleton {
public:
    enum MenuType { About = 0, Services = 1, Hide = 2, HideOthers = 3, ShowAll = 4, Quit = 5 };

    MacMenuDelegate();
    ~MacMenuDelegate() override;

    void setText(MenuType type, const QString& text);
    void setCallback(std::function<void()> callback);

    // How many native items were found, and whether a native delegate exists.
    int foundItemCount() const;
    bool hasNativeDelegate() const;

private:
    std::shared_ptr<MacMenuDelegatePrivate> d;
};

class NativeComponentAdapter : public QObject {
    Q_OBJECT
public:
    explicit NativeComponentAdapter(QObject* parent = nullptr);
    // Transparent native title bar over a solid background (components 0..1).
    void setNativeTitleBarColor(QWidget* widget, double red, double green, double blue);
};

} // namespace velmor
