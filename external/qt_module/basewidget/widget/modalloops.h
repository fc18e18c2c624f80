// The nested event loops of the studio's windows. A modal dialog's exec(), a
// menu's exec() and the static file dialogs run an event loop of their own
// inside the handler that opened them; a window deleted from an event that
// loop handles frees the code still waiting on the stack below it. The watch,
// installed once on the application, notes the loop level each modal window
// and pop-up is shown at; a window of the studio is deleted only once every
// such loop below the caller has returned (a page switch asked for meanwhile
// ends the dialogs first and then waits for their loops to return).
#pragma once

class QWidget;

namespace velmor {

// Installs the watch on the running application; later calls do nothing.
// Modal windows and pop-ups already on screen take part from then on.
void installModalLoopWatch();

// Whether the caller runs inside the nested event loop of a modal window or
// pop-up (one shown at a lower loop level than the current one, still on
// screen or hidden with its loop not yet returned).
bool insideModalLoop();

// Ends every modal window and pop-up on screen, the topmost first: pop-ups
// are closed, dialogs rejected, other modal windows closed. Their loops return
// once the caller's event has been handled. Returns how many were ended.
int endModalWindows();

} // namespace velmor
