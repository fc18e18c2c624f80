/*
 * Keeps one lazily opened XCB connection in function statics and replaces it once it reports an
 * error.
 */
#include "external/qt_module/basewidget/widget/x11connection.h"

#if defined(VE_HAVE_XCB)
namespace velmor {

xcb_connection_t* sharedX11Connection(int* screenNumber)
{
    static xcb_connection_t* connection = nullptr;
    static int screen = 0;
    if (connection && xcb_connection_has_error(connection)) {
        // The server went away or closed it: the next question opens anew.
        xcb_disconnect(connection);
        connection = nullptr;
    }
    if (!connection) {
        connection = xcb_connect(nullptr, &screen);
        // xcb_connect does not return null on failure: only the error state tells, and even a
        // failed connection has to be released with xcb_disconnect.
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            connection = nullptr;
            return nullptr;
        }
    }
    if (screenNumber)
        *screenNumber = screen;
    return connection;
}

} // namespace velmor
#endif
