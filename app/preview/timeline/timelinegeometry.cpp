/*
 * Confirms at compile time that the header's widget size limit matches Qt's own.
 */
#include "app/preview/timeline/timelinegeometry.h"

#include <QWidget>

static_assert(kWidgetSizeMax == QWIDGETSIZE_MAX, "the widget size limit of this Qt");
