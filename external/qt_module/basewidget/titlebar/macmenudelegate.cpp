#include "external/qt_module/basewidget/titlebar/macmenudelegate.h"

#include <QMap>

#include "base/velog.h"

namespace velmor {

namespace {
const char* kModule = "velmor::MacMenuDelegate";

// A native menu item as the platform offers it. This desktop has no native
// application menu, so none is ever found.
struct NativeMenuItem {
    QString title;
};
} // namespace

MenuDelegate::MenuDelegate()
{
    logD(kModule, "init", __LINE__, "MenuDelegate init");
}

void MenuDelegate::setCallback(std::function<void()> callback)
{
    m_cb = std::move(callback);
}
std::function<void()> MenuDelegate::m_callback() const
{
    return m_cb;
}
void MenuDelegate::setM_callback(std::function<void()> callback)
{
    m_cb = std::move(callback);
}

void MenuDelegate::menuWillOpen()
{
    if (!m_cb)
        return;
    logD(kModule, "menuWillOpen", __LINE__, "MenuDelegate callback");
    m_cb();
}

class MacMenuDelegatePrivate {
public:
    explicit MacMenuDelegatePrivate(MacMenuDelegate* owner)
        : q(owner)
    {
    }
    void init()
    {
        // Without a main menu nothing is found and no native delegate exists.
        logD(kModule, "init", __LINE__, "no native application menu on this desktop");
    }

    QMap<MacMenuDelegate::MenuType, NativeMenuItem*> items;
    std::shared_ptr<MenuDelegate> delegate;
    MacMenuDelegate* q;
};

MacMenuDelegate::MacMenuDelegate()
    : d(std::make_shared<MacMenuDelegatePrivate>(this))
{
    d->init();
}

MacMenuDelegate::~MacMenuDelegate() = default;

void MacMenuDelegate::setText(MenuType type, const QString& text)
{
    NativeMenuItem* item = d->items.value(type, nullptr);
    if (item)
        item->title = text;
}

void MacMenuDelegate::setCallback(std::function<void()> callback)
{
    if (d->delegate)
        d->delegate->setCallback(std::move(callback));
}

int MacMenuDelegate::foundItemCount() const
{
    return d->items.size();
}
bool MacMenuDelegate::hasNativeDelegate() const
{
    return d->delegate != nullptr;
}

NativeComponentAdapter::NativeComponentAdapter(QObject* parent)
    : QObject(parent)
{
}

void NativeComponentAdapter::setNativeTitleBarColor(QWidget* widget, double, double, double)
{
    if (!widget)
        return;
    // No native title bar to recolour here; the window draws its own caption.
}

} // namespace velmor
