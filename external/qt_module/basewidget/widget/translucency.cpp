#include "external/qt_module/basewidget/widget/translucency.h"

#include <QBitmap>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QWidget>

#if defined(VE_HAVE_XCB)
#include "external/qt_module/basewidget/widget/x11connection.h"
#endif

namespace velmor {

namespace {

const char* const kOpaqueProperty = "opaqueWithoutCompositor";

#if defined(VE_HAVE_XCB)
bool x11CompositorOwnsSelection()
{
    int screen = 0;
    xcb_connection_t* connection = sharedX11Connection(&screen);
    if (!connection)
        return false;
    const QByteArray name = QByteArrayLiteral("_NET_WM_CM_S") + QByteArray::number(screen);
    bool owned = false;
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()), nullptr);
    if (atom && atom->atom != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t* owner
            = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_WINDOW_NONE;
        free(owner);
    }
    free(atom);
    return owned;
}
#endif

// Keeps the mask of an opaque window on what it paints.
class WindowShaper : public QObject {
public:
    explicit WindowShaper(QWidget* window)
        : QObject(window)
        , m_window(window)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_window)
            return false;
        if (event->type() == QEvent::Show) {
            // The layout is in place before the show event: shape now, so
            // that the first frame on screen already has its outline.
            reshape();
        } else if (event->type() == QEvent::Resize || event->type() == QEvent::StyleChange) {
            // The filter sees a resize before the layout moves the
            // children: shape once they are in place.
            reshapeLater();
        } else if (event->type() == QEvent::UpdateRequest && m_owed) {
            // Its updates are back on (they ask for a repaint): shape by
            // what it paints now.
            reshapeLater();
        }
        return false;
    }

private:
    void reshapeLater()
    {
        if (!m_pending) {
            m_pending = true;
            QMetaObject::invokeMethod(this, [this] { reshape(); }, Qt::QueuedConnection);
        }
    }

    void reshape()
    {
        m_pending = false;
        if (!m_window)
            return;
        // A window whose updates are switched off (a combo box shows its
        // list so) paints nothing but its own frame: shaped by that picture,
        // its content would stay cut away for as long as its size stays.
        // It is shaped once its updates are on again.
        m_owed = !m_window->updatesEnabled();
        if (!m_owed)
            m_window->setMask(paintedRegion(m_window));
    }

    QPointer<QWidget> m_window;
    bool m_pending = false;
    bool m_owed = false; // shaping waits for the window's updates
};

} // namespace

bool isCompositingManagerRunning()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
#if defined(VE_HAVE_XCB)
        return x11CompositorOwnsSelection();
#else
        return false;
#endif
    }
    // Wayland, macOS and Windows always composite; the off-screen platforms
    // show nothing, and keep the translucent picture for grabs.
    return true;
}

void setTranslucentBackground(QWidget* window)
{
    if (!window)
        return;
    if (isCompositingManagerRunning()) {
        window->setAttribute(Qt::WA_TranslucentBackground, true);
        return;
    }
    window->setAttribute(Qt::WA_TranslucentBackground, false);
    if (isOpaqueWithoutCompositor(window))
        return;
    window->setProperty(kOpaqueProperty, true);
    new WindowShaper(window);
}

bool isOpaqueWithoutCompositor(const QWidget* window)
{
    return window && window->property(kOpaqueProperty).toBool();
}

QRegion paintedRegion(QWidget* widget)
{
    if (!widget || widget->width() <= 0 || widget->height() <= 0)
        return QRegion();
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // render() paints only inside a mask already set, placed at the mask's
    // corner: lift it for the picture.
    const QRegion mask = widget->mask();
    const bool masked = !mask.isEmpty();
    if (masked)
        widget->clearMask();
    widget->render(&image, QPoint(), QRegion(widget->rect()), QWidget::DrawChildren);
    if (masked)
        widget->setMask(mask);
    const QImage alpha = image.createAlphaMask(Qt::ThresholdAlphaDither);
    return QRegion(QBitmap::fromImage(alpha));
}

} // namespace velmor
