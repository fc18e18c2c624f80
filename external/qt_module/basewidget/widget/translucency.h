// Translucent top-level windows (frameless dialogs with a painted shadow,
// rounded pop-up menus, notices) only blend with the desktop while a
// compositing manager runs. Without one the X server shows their clear
// pixels as black, so such a window is drawn opaque instead and clipped to
// the part it paints itself: the same look, less the soft shadow.
#pragma once

#include <QRegion>

class QWidget;

namespace velmor {

// Whether translucent windows blend with what lies below them right now. On
// X11 a compositing manager owns the selection "_NET_WM_CM_S<screen>"; the
// owner is asked each time, so a compositor started or stopped later counts.
// Other window systems always composite.
bool isCompositingManagerRunning();

// For a top-level window that wants a translucent background: sets
// Qt::WA_TranslucentBackground when a compositing manager runs; otherwise
// leaves the window opaque, marks it (property "opaqueWithoutCompositor"),
// and clips it with a mask to the region it paints fully opaque, refreshed
// whenever it is shown or resized. Call before the window is first shown.
void setTranslucentBackground(QWidget* window);

// True for a window that setTranslucentBackground left opaque.
bool isOpaqueWithoutCompositor(const QWidget* window);

// The region of the widget that its own painting (and its children's)
// covers with at least half opacity, ignoring any window background.
QRegion paintedRegion(QWidget* widget);

} // namespace velmor
