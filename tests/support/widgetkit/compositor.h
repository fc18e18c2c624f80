// A stand-in compositing manager for the tests under Xvfb: while the object
// lives it owns the selection "_NET_WM_CM_S<screen>", which is how a real
// compositor announces itself. It composites nothing; windows only learn
// that translucency would be honoured.
#pragma once

#include <QByteArray>
#include <cstdlib>
#include <xcb/xcb.h>

namespace vetest {

class FakeCompositor {
public:
    FakeCompositor()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (!m_connection || xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem)
            return;
        const QByteArray name = QByteArrayLiteral("_NET_WM_CM_S") + QByteArray::number(screenNumber);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()), nullptr);
        if (!atom)
            return;
        m_atom = atom->atom;
        free(atom);
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, it.data->root, 0, 0, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(m_connection, m_window, m_atom, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner
            = xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_atom), nullptr);
        m_owns = owner && owner->owner == m_window;
        free(owner);
    }
    ~FakeCompositor()
    {
        if (m_connection)
            xcb_disconnect(m_connection); // the selection goes with the window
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

} // namespace vetest
