// The hand-back of activation between the studio's windows. A window manager
// gives the keyboard to another window when the active one closes or hides;
// without one nobody does, and every key (undo among them) would reach no
// window until the user clicks one. Installed once on the application, the
// hand-back watches every top-level window (dialogs, message boxes, file
// dialogs, tool pages alike): one hidden while it is the active window first
// activates the window that was active when it was shown, else the window of
// its parent, the first of them still on screen. It asks before the window
// goes, because once it has gone the display takes no late request.
#pragma once

namespace velmor {

// Installs the hand-back on the running application; later calls do nothing.
// Windows already on screen take part from then on.
void installActivationHandBack();

// Whether the hand-back is installed on the running application.
bool isActivationHandBackInstalled();

} // namespace velmor
