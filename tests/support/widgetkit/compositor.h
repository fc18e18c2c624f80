// Stand-ins for the desktop services windows ask about, for the tests under
// Xvfb: a compositing manager and a window manager. Each announces itself as
// the real one does while the object lives, and does nothing else.
#pragma once

#include <QByteArray>
#include <cstdlib>
#include <xcb/xcb.h>

namespace vetest {

namespace x11detail {

// A connection to the display and the root window of its screen; null (and
// the root 0) without an X server.
inline xcb_connection_t* connectToScreen(int& screenNumber, xcb_window_t& root)
{
    root = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (!connection || xcb_connection_has_error(connection))
        return connection;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (it.rem)
        root = it.data->root;
    return connection;
}

inline xcb_atom_t internAtom(xcb_connection_t* connection, const QByteArray& name)
{
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr);
    const xcb_atom_t value = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(atom);
    return value;
}

// An input-only 1 x 1 window of `connection` below `root`.
inline xcb_window_t createHiddenWindow(xcb_connection_t* connection, xcb_window_t root)
{
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, 0, nullptr);
    return window;
}

} // namespace x11detail

// The compositing manager: while the object lives it owns the selection
// "_NET_WM_CM_S<screen>", which is how a real compositor announces itself.
// It composites nothing; windows only learn that translucency would be
// honoured.
class FakeCompositor {
public:
    FakeCompositor()
    {
        int screenNumber = 0;
        xcb_window_t root = 0;
        m_connection = x11detail::connectToScreen(screenNumber, root);
        if (!root)
            return;
        m_atom = x11detail::internAtom(m_connection, QByteArrayLiteral("_NET_WM_CM_S") + QByteArray::number(screenNumber));
        if (m_atom == XCB_ATOM_NONE)
            return;
        m_window = x11detail::createHiddenWindow(m_connection, root);
        xcb_set_selection_owner(m_connection, m_window, m_atom, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner
            = xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_atom), nullptr);
        m_owns = owner && owner->owner == m_window;
        free(owner);
    }
    ~FakeCompositor()
    {
        if (!m_connection)
            return;
        if (m_owns) {
            // Given up, and its reply waited for: the server has taken the
            // selection away before anyone asks again, on any connection (a
            // closed connection alone is seen by the server when it comes to it).
            xcb_set_selection_owner(m_connection, XCB_NONE, m_atom, XCB_CURRENT_TIME);
            free(xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_atom), nullptr));
        }
        xcb_disconnect(m_connection);
    }
    FakeCompositor(const FakeCompositor&) = delete;
    FakeCompositor& operator=(const FakeCompositor&) = delete;

    // Whether the selection is held (false without an X server).
    bool owns() const { return m_owns; }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_atom_t m_atom = XCB_ATOM_NONE;
    xcb_window_t m_window = 0;
    bool m_owns = false;
};

// The window manager: while the object lives the root window's
// "_NET_SUPPORTING_WM_CHECK" names a window of its own that names itself,
// which is how an EWMH window manager announces itself. It manages nothing;
// windows only learn that a frame would be drawn for them. When it goes, the
// announcement goes, and its window with its connection.
class WindowManagerStandIn {
public:
    WindowManagerStandIn()
    {
        int screenNumber = 0;
        m_connection = x11detail::connectToScreen(screenNumber, m_root);
        if (!m_root)
            return;
        m_check = x11detail::internAtom(m_connection, QByteArrayLiteral("_NET_SUPPORTING_WM_CHECK"));
        if (m_check == XCB_ATOM_NONE)
            return;
        m_window = x11detail::createHiddenWindow(m_connection, m_root);
        for (xcb_window_t holder : { m_window, m_root })
            xcb_change_property(
                m_connection, XCB_PROP_MODE_REPLACE, holder, m_check, XCB_ATOM_WINDOW, 32, 1, &m_window);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, m_root, m_check, XCB_ATOM_WINDOW, 0, 1), nullptr);
        m_announced = reply && reply->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(reply) >= 4
            && *static_cast<xcb_window_t*>(xcb_get_property_value(reply)) == m_window;
        free(reply);
    }
    ~WindowManagerStandIn()
    {
        if (!m_connection)
            return;
        if (m_announced) {
            // Taken back, and its reply waited for: the server has done it
            // before anyone asks again, on any connection.
            xcb_delete_property(m_connection, m_root, m_check);
            free(xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, m_root, m_check, XCB_ATOM_WINDOW, 0, 1), nullptr));
        }
        xcb_disconnect(m_connection); // the window goes with the connection
    }
    WindowManagerStandIn(const WindowManagerStandIn&) = delete;
    WindowManagerStandIn& operator=(const WindowManagerStandIn&) = delete;

    // Whether the announcement is in place (false without an X server).
    bool announced() const { return m_announced; }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
    xcb_atom_t m_check = XCB_ATOM_NONE;
    bool m_announced = false;
};

} // namespace vetest
