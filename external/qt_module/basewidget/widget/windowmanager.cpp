/*
 * Decides whether a window manager is present by reading X11 properties; on platforms other than
 * xcb the answer is a fixed true. The root window's check property has to name a window, and that
 * window's own check property has to name itself again. Both reads go over the shared connection
 * and block until the server replies.
 */
#include "external/qt_module/basewidget/widget/windowmanager.h"

#include <QByteArray>
#include <QGuiApplication>
#include <cstdlib>

#if defined(VE_HAVE_XCB)
#include "external/qt_module/basewidget/widget/x11connection.h"
#endif

namespace velmor {

namespace {

#if defined(VE_HAVE_XCB)
// The window named by the check property of `window`, or 0.
xcb_window_t checkWindowOf(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t check)
{
    // One 32-bit unit is requested, so a valid value is 4 bytes long. A missing property still
    // gives a reply, but with type none, which the type test below turns into 0.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t named = 0;
    if (reply && reply->type == XCB_ATOM_WINDOW && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        named = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    free(reply);
    return named;
}

bool x11WindowManagerAnnounced()
{
    int screenNumber = 0;
    xcb_connection_t* connection = sharedX11Connection(&screenNumber);
    if (!connection)
        return false;
    bool running = false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Screen 2 takes two steps; rem at 0 means no such screen, and data must not be read then.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    const QByteArray name = QByteArrayLiteral("_NET_SUPPORTING_WM_CHECK");
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()), nullptr);
    if (it.rem && atom && atom->atom != XCB_ATOM_NONE) {
        const xcb_window_t named = checkWindowOf(connection, it.data->root, atom->atom);
        // A stale property left by a manager that died names a window that
        // is gone or no longer points to itself.
        running = named != 0 && checkWindowOf(connection, named, atom->atom) == named;
    }
    free(atom);
    return running;
}
#endif

} // namespace

bool isWindowManagerRunning()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
#if defined(VE_HAVE_XCB)
        return x11WindowManagerAnnounced();
#else
        return true;
#endif
    }
    return true;
}

} // namespace velmor
