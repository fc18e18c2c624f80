// AI target picking in the preview view: detection buttons over the found
// objects, a rubber band drawn by the user, the tracked box while a run goes.
// Boxes are in pixels of the rendered preview frame (dst_width x dst_height).

#include "app/preview/aitracking/rotatingbuttongroup.h"
#include "app/preview/openglwidget/Gps/gpswidget.h"
#include "app/preview/openglwidget/previewopenglwidget.h"
#include "app/preview/openglwidget/previewopenglwidget_p.h"
#include "app/preview/openglwidget/toastinfobar.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/itemedit.h"
#include "external/qt_module/basewidget/rangewidget/rectanglewidget.h"

#include <QDebug>

#include <cstdlib>

// Leads the choice of a tracking target from idle through picking to running, and converts between
// view coordinates and frame pixels with a mapping computed anew on each use. prepareTracking
// enters picking for a planar item and asks for detection, whose boxes become buttons. The target
// then comes from a detection index, which starts the run at once, or from a rubber band, which
// stores chosenTarget and waits for manualStartAITracking. While boxes are reported the band
// follows them, and trackingEnded clears the target and returns to idle.
preview::FrameMapping PreviewOpenglWidgetPrivate::mapping() const
{
    const RenderConfig config = DataManager::instance()->getCurRenderConfig();
    return preview::frameMapping(q->width(), q->height(), ratio, viewport, config.dst_width, config.dst_height);
}

void PreviewOpenglWidgetPrivate::getCurPreviewRatioInfo(float& sx, float& sy) const
{
    const preview::FrameMapping m = mapping();
    sx = m.sx;
    sy = m.sy;
}

// The points keep the order of detections, which is also the order trackingBySelectIndex indexes.
// They are derived from the stored boxes each time, so a call after the view or its mapping
// changed places the buttons anew.
void PreviewOpenglWidgetPrivate::updateRotatingButtonPos()
{
    const preview::FrameMapping m = mapping();
    QVector<QPoint> points;
    for (const cv::Rect& box : detections) {
        points << preview::boxCentreToView(box, m);
    }
    buttons->createButtonByBoxs(points, q);
}

// The cursor position is multiplied by ratio before it is compared with the viewport, and both
// edges count as inside. With ratio 2, ox 100 and a viewport 600 wide, x from 50 to 350 passes.
bool PreviewOpenglWidgetPrivate::verifyMousePosValid(const QPoint& p) const
{
    const preview::FrameMapping m = mapping();
    const int x = int(p.x() * ratio), y = int(p.y() * ratio);
    return m.ox <= x && x <= m.ox + viewport.width && m.oy <= y && y <= m.oy + viewport.height;
}

void PreviewOpenglWidgetPrivate::fixMousePosValid(QPoint& p) const
{
    // The clamped edges are divided by ratio below, so a zero ratio leaves the point as it is.
    if (ratio == 0.0) {
        return;
    }
    const preview::FrameMapping m = mapping();
    const double x = p.x() * ratio, y = p.y() * ratio;
    if (x < m.ox) {
        p.setX(int(m.ox / ratio));
    } else if (x > m.ox + viewport.width) {
        // With ratio 2, ox 100 and a viewport 600 wide, x = 400 scales to 800, lies beyond 700 and
        // comes back as 350.
        p.setX(int((m.ox + viewport.width) / ratio));
    }
    if (y < m.oy) {
        p.setY(int(m.oy / ratio));
    } else if (y > m.oy + viewport.height) {
        p.setY(int((m.oy + viewport.height) / ratio));
    }
}

QPoint PreviewOpenglWidgetPrivate::mappingToPoint(const QPoint& p) const
{
    const preview::FrameMapping m = mapping();
    return p - QPoint(m.ox, m.oy);
}

// Takes the two corners in any order. A band must be more than 4 wide and more than 4 high:
// (10,10) to (14,60) is 4 wide and gives false with the band left untouched, while (10,10) to
// (15,60) is shown. On release, false means that no target is taken.
bool PreviewOpenglWidgetPrivate::moveRubberRectangle(const QPoint& a, const QPoint& b)
{
    if (std::abs(a.x() - b.x()) <= 4 || std::abs(a.y() - b.y()) <= 4) {
        return false;
    }
    moveRubberRectangle(QRect(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()),
        std::abs(a.y() - b.y())));
    return true;
}

void PreviewOpenglWidgetPrivate::moveRubberRectangle(const QRect& r)
{
    if (!rubber) {
        return;
    }
    rubber->resize(r.size());
    rubber->move(r.topLeft());
    // Showing and raising happen just once per appearance, after the geometry is set, so the band
    // does not flash up at its former place.
    if (rubber->isHidden()) {
        rubber->show();
        rubber->raise();
    }
}

QRect PreviewOpenglWidgetPrivate::mappingToRect() const
{
    // Vertical extents scale by the vertical factor (the height of a box is
    // not stretched by the horizontal one).
    return preview::frameRectToView(chosenTarget, mapping());
}

void PreviewOpenglWidgetPrivate::updateRubberRectangle()
{
    if (rubber) {
        rubber->setGeometry(mappingToRect());
    }
}

void PreviewOpenglWidgetPrivate::enableRubberRectangle(bool enable)
{
    if (rubber) {
        rubber->setVisible(enable);
    }
}

void PreviewOpenglWidgetPrivate::aiTrackReadyAfterRubberRectangle()
{
    // The target is stored before the signal, because a directly connected slot may read
    // chosenTarget() at once. The state stays at picking, which manualStartAITracking requires.
    chosenTarget = preview::viewRectToFrame(rubberPress, rubberRelease, mapping());
    emit q->manualSelectTrack();
}

bool PreviewOpenglWidget::isTracking() const
{
    return d->trackingState == TrackingRunning;
}

void PreviewOpenglWidget::prepareTracking()
{
    if (DataManager::instance()->getRenderConfigCount() == 0) {
        return;
    }
    if (d->toast && d->toast->isVisibleTo(this)) {
        d->toast->hideInfo();
    }
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    // Other projections get no detection and keep their tracking state, though the dashboard call
    // below still runs for them.
    if (config.proj_mode == RenderConfig::PROJECTION_PLANAR) {
        config.mainview_params_reframe.center_pos = -0.4f;
        itemedit::storeFields(config, true, false, &RenderConfig::mainview_params_reframe);
        // Set before the signal, since trackingBySelectIndex refuses a choice in any state but
        // picking.
        d->trackingState = TrackingPicking;
        emit DataManager::instance()->startDetection();
        qInfo() << "prepareTracking" << __LINE__ << "Tracking tricked!";
    }
    // The dashboard lets mouse events through to the view while picking and tracking.
    d->gpsHost()->prepareTracking();
}

void PreviewOpenglWidget::detectionFinished(std::vector<cv::Rect> bboxes)
{
    // An empty result returns before the stored list is touched, so earlier detections and their
    // buttons stay.
    if (bboxes.empty()) {
        return;
    }
    d->detections = std::move(bboxes);
    d->updateRotatingButtonPos();
}

void PreviewOpenglWidget::trackingBySelectIndex(int index)
{
    const RenderConfig config = DataManager::instance()->getCurRenderConfig();
    if (config.proj_mode != RenderConfig::PROJECTION_PLANAR || d->trackingState != TrackingPicking) {
        return;
    }
    // Checked while index is still signed; -1 cast to size_t would become a huge position.
    if (index < 0 || index >= int(d->detections.size())) {
        return;
    }
    const cv::Rect box = d->detections[size_t(index)];
    // A default, all-zero rectangle stands for no target, as it does in manualStartAITracking.
    if (box == cv::Rect()) {
        return;
    }
    d->trackingState = TrackingRunning;
    d->chosenTarget = box;
    emit DataManager::instance()->startTracking(box);
}

void PreviewOpenglWidget::manualStartAITracking()
{
    if (d->buttons->buttonVisible()) {
        d->buttons->setButtonsVisible(false);
    }
    const RenderConfig config = DataManager::instance()->getCurRenderConfig();
    // mouseReleaseEvent pushes viewAtPress as the old value of its undo step, so the view is
    // recorded here even if the conditions below keep the run from starting.
    d->viewAtPress = config.isEquiMode() ? config.mainview_params_equi : config.mainview_params_reframe;
    if (config.proj_mode == RenderConfig::PROJECTION_PLANAR && d->trackingState == TrackingPicking
        && d->chosenTarget != cv::Rect()) {
        d->trackingState = TrackingRunning;
        emit DataManager::instance()->startTracking(d->chosenTarget);
    }
}

// Drops the chosen area but returns to picking, not to idle as trackingEnded does, so another band
// can be drawn straight away. The detections are kept.
void PreviewOpenglWidget::manualClearTrackArea()
{
    d->rubberPress = QPoint();
    d->rubberRelease = QPoint();
    d->chosenTarget = cv::Rect();
    d->trackingState = TrackingPicking;
    d->enableRubberRectangle(false);
}

void PreviewOpenglWidget::trackingSuccess(cv::Rect rect)
{
    const QRect r = preview::frameRectToView(rect, d->mapping());
    qInfo() << "trackingSuccess" << __LINE__ << "QRect: " << r;
    // This overload has no minimum size, so a tracked box that shrinks to a few pixels is still
    // followed.
    d->moveRubberRectangle(r);
}

void PreviewOpenglWidget::trackingEnded()
{
    // Has to be tested before the state is overwritten below. A run can end in the middle of a
    // band drag; clearing rubberDragging stops later mouse moves from drawing the band, and the
    // cross cursor set by leftPress goes with it.
    if (d->trackingState == TrackingPicking) {
        d->rubberDragging = false;
        unsetCursor();
    }
    d->trackingState = TrackingIdle;
    d->rubberPress = QPoint();
    d->rubberRelease = QPoint();
    d->chosenTarget = cv::Rect();
    if (d->buttons->buttonVisible()) {
        d->buttons->setButtonsVisible(false);
    }
    d->enableRubberRectangle(false);
    d->gpsHost()->trackingEnded();
}

void PreviewOpenglWidget::enableRotatingButton(bool enable)
{
    if (d->buttons->buttonVisible()) {
        d->buttons->setButtonsVisible(enable);
    }
}
