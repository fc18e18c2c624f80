// Whether a window manager runs on the desktop. Without one, a request to
// maximise or restore a window changes nothing on screen: no one honours
// the window state, so the window has to take its new size itself.
#pragma once

namespace velmor {

// On X11 an EWMH window manager announces itself through the property
// "_NET_SUPPORTING_WM_CHECK" of the root window (pointing to a window that
// carries the same property). Asked each time. Other window systems always
// manage their windows.
bool isWindowManagerRunning();

} // namespace velmor
