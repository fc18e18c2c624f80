// The widget kit's own connection to the X server of the application's
// display, for its questions to the server (does a window manager or a
// compositor run?). It is kept for the process's life: a connection opened
// for each question is one more client that the server sets up and lets go
// each time a window shows or asks.
#pragma once

#if defined(VE_HAVE_XCB)
#include <xcb/xcb.h>

namespace velmor {

// The connection, and the number of its default screen in `screenNumber`;
// null when the display cannot be reached now (a later call tries again).
// From the GUI thread.
xcb_connection_t* sharedX11Connection(int* screenNumber);

} // namespace velmor
#endif
