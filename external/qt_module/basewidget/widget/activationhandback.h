// The hand-back of activation between the studio's windows. A window manager
// gives the keyboard to another window when the active one closes or hides;
// without one nobody does, and every key (undo among them) would reach no
// window until the user clicks one. Installed once on the application, the
// hand-back watches every top-level window (dialogs, message boxes, file
// dialogs, tool pages, the start page and the editor alike): one hidden or
// destroyed while it has the keys first activates a window shown in its
// place, else the window that was active when it was shown (a destroyed one
// counting as hidden), else the window of its parent, else the one that had
// the keys before, else the one shown last, the first of them still on
// screen. With none left, the next window the studio shows takes them; so
// does the first window of a fresh start. It asks before the window goes,
// because once it has gone the display takes no late request.
#pragma once

namespace velmor {

// Installs the hand-back on the running application; later calls do nothing.
// Windows already on screen take part from then on.
void installActivationHandBack();

// Whether the hand-back is installed on the running application.
bool isActivationHandBackInstalled();

} // namespace velmor
