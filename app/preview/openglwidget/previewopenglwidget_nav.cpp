// Navigation of the preview view: a left drag turns the view, a middle drag
// pans the window of the flat panorama, the wheel zooms, a double click
// resets. Each gesture writes the current item's view parameters with an
// undo step.

#include "app/feedback/feedbackmanager.h"
#include "app/preview/openglwidget/colorpickerpopwidget.h"
#include "app/preview/openglwidget/previewopenglwidget.h"
#include "app/preview/openglwidget/previewopenglwidget_p.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/programconfig.h"
#include "app/vesignaler.h"
#include "base/velog.h"
#include "external/qt_module/basewidget/rangewidget/rectanglewidget.h"
#include "ve_cv_core/projector.h"
#include "ve_cv_core/utils/geometry_helpers.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {
// Turns mouse and wheel input into changes of the current item's view parameters. A press records
// the start point and the parameters at that moment, each move computes the new view from that
// record and not from the previous move, and the release pushes the undo step with the recorded
// values as the old ones. The press must therefore come first. Equirectangular items with the VR
// display on, those without it, and reframed items each use their own parameter set. The colour
// picker and the rubber band take events before view dragging does.
constexpr const char* kModule = "PreviewOpenglWidget";
constexpr double kPi = 3.14159265358979323846;
// The press, move, release, double click and wheel handlers return early for this media kind, so
// these gestures leave its view parameters alone.
constexpr int kStereoKind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;

QPoint rounded(const QPointF& p)
{
    return QPoint(qRound(p.x()), qRound(p.y()));
}

// Compares for equality, so Ctrl together with Shift does not count.
bool exactlyControl(Qt::KeyboardModifiers m)
{
    return m == Qt::ControlModifier;
}

bool itemsLoaded()
{
    return DataManager::instance()->getRenderConfigCount() > 0;
}


} // namespace

void PreviewOpenglWidget::mousePressEvent(QMouseEvent* event)
{
    const RenderConfig config = DataManager::instance()->getCurRenderConfig();
    if (config.source_info.media_kind == kStereoKind) {
        return;
    }
    const QPoint pos = rounded(event->localPos());
    if (d->buttonPressPassing) {
        // A click on a target button belongs to the button: the press it
        // passes on, and its release, are no view drag (nor an undo step).
        d->buttonPressPassing = false;
        // The matching release has to be skipped too: mouseReleaseEvent would otherwise push an
        // undo step with a viewAtPress left from an earlier press.
        d->swallowRelease = true;
        return;
    }
    const bool picking = DataManager::instance()->getProgramConfig().colorFetch;
    const bool ctrl = exactlyControl(event->modifiers());
    // Holding Ctrl lets a press steer the view while the colour picker is on; mouseMoveEvent makes
    // the same exception.
    if (!picking || ctrl) {
        if (event->button() == Qt::LeftButton) {
            leftPress(pos, event->buttons());
        } else if (event->button() == Qt::MiddleButton) {
            middlePress(pos, event->buttons());
        }
        return;
    }
    if (event->button() == Qt::LeftButton) {
        pickColorAt(pos);
    }
}

void PreviewOpenglWidget::leftPress(const QPoint& pos, Qt::MouseButtons buttons)
{
    if (!itemsLoaded()) {
        return;
    }
    // While picking, a left press belongs to the rubber band and never turns the view. A press
    // outside the picture starts no band, but it is still consumed.
    if (d->trackingState == TrackingPicking) {
        if (d->verifyMousePosValid(pos)) {
            d->rubberPress = pos;
            d->rubberDragging = true;
            setCursor(Qt::CrossCursor);
        }
        return;
    }
    const RenderConfig config = DataManager::instance()->getCurRenderConfig();
    d->mouseButtons = buttons;
    // Negative coordinates are raised to 0 here and in mouseMoveEvent alike, so both ends of the
    // drag are measured in the same way.
    d->pressPoint = QPoint(std::max(pos.x(), 0), std::max(pos.y(), 0));
    printf_output(__FILE__, __FUNCTION__, __LINE__, " mouse_click_x: %d, mouse_click_y: %d\n", d->pressPoint.x(),
        d->pressPoint.y());
    d->viewAtPress = config.isEquiMode() ? config.mainview_params_equi : config.mainview_params_reframe;
    // Rebuilt at each press so that its rotation is the view at the press. calcCurrentAngles
    // reuses it for the whole drag and measures both cursor positions against the same rotation,
    // although the stored view changes with every move.
    getEquiProjector();
    recordMousePressAngles();
}

void PreviewOpenglWidget::middlePress(const QPoint& pos, Qt::MouseButtons buttons)
{
    if (!itemsLoaded()) {
        return;
    }
    const RenderConfig config = DataManager::instance()->getCurRenderConfig();
    d->mouseButtons = buttons;
    d->pressPoint = QPoint(std::max(pos.x(), 0), std::max(pos.y(), 0));
    // The whole struct is kept as the old value for the undo step; the two centre values below are
    // the start from which mouseMoveEvent pans.
    d->normalAtPress = config.normaldisplay_params;
    d->centreAtPressX = config.normaldisplay_params.center_x;
    d->centreAtPressY = config.normaldisplay_params.center_y;
}

// Stores the angles to which mouseMoveEvent adds the drag distance, taken from the parameter set
// the drag is going to change: VR display, equirectangular or reframe.
void PreviewOpenglWidget::recordMousePressAngles()
{
    const RenderConfig config = DataManager::instance()->getCurRenderConfig();
    const bool vr = DataManager::instance()->getProgramConfig().vrDisplay;
    if (vr && config.isEquiMode()) {
        d->pitchAtPress = config.vrdisplay_params.pitch;
        d->yawAtPress = config.vrdisplay_params.yaw;
    } else if (config.isEquiMode()) {
        d->pitchAtPress = config.mainview_params_equi.pitch;
        d->yawAtPress = config.mainview_params_equi.yaw;
    } else {
        d->pitchAtPress = config.mainview_params_reframe.pitch;
        d->yawAtPress = config.mainview_params_reframe.yaw;
    }
    if (config.isEquiMode() && !vr) {
        // Roll, pitch, yaw, the order in which calcCurrentAngles returns its outputs;
        // mouseMoveEvent adds the two element by element.
        d->equiAtPress[0] = config.mainview_params_equi.roll;
        d->equiAtPress[1] = config.mainview_params_equi.pitch;
        d->equiAtPress[2] = config.mainview_params_equi.yaw;
    }
}

// Builds the projector from the item's current equirectangular angles, converted from degrees to
// radians, and replaces the one held before.
void PreviewOpenglWidget::getEquiProjector()
{
    const RenderConfig config = DataManager::instance()->getCurRenderConfig();
    const auto& v = config.mainview_params_equi;
    const float k = float(kPi / 180.0);
    cv::Mat r = velmor::opencv::rotationAngleToMatrixRollYawPitch(v.roll * k, v.pitch * k, v.yaw * k);
    // The elements are read with at<float> below, which needs a matrix of exactly that depth.
    r.convertTo(r, CV_32F);
    velmor::ObservationParameter param;
    param.set_observation_type(velmor::ObservationParameter::EQUIRECTANGULAR);
    auto* e = param.mutable_equirectangular_parameter();
    // A 2:1 grid, matching 360 by 180 degrees. It need not match the widget, because
    // calcCurrentAngles scales cursor positions to the projector's own size.
    e->set_width(1920);
    e->set_height(960);
    for (int i = 0; i < 9; ++i) {
        // Row by row: i = 5 reads row 1, column 2.
        e->add_rotation(r.at<float>(i / 3, i % 3));
    }
    d->equiProjector = velmor::ProjectorFactory::makeProjector(param);
}

void PreviewOpenglWidget::getPlanarProjector()
{
    const RenderConfig config = DataManager::instance()->getCurRenderConfig();
    const float fov = config.mainview_params_reframe.fov;
    // A ratio that is zero or negative is replaced by 1, which also protects the division for the
    // height below.
    const float a = config.aspect_ratio > 0.0f ? config.aspect_ratio : 1.0f;
    float h = 0, v = 0;
    preview::planarFov(fov, a, h, v);
    velmor::ObservationParameter param;
    param.set_observation_type(velmor::ObservationParameter::PLANAR);
    auto* p = param.mutable_planar_parameter();
    // The values from planarFov are used as the extent to either side of the axis, so they are not
    // halved here, unlike the full angles in getCylindricalProjector.
    p->add_h_fov(-h);
    p->add_h_fov(h);
    p->add_v_fov(-v);
    p->add_v_fov(v);
    p->set_center_pos(config.mainview_params_reframe.center_pos);
    p->set_width(960);
    // The width is fixed and the height follows the aspect ratio: 16:9 gives 960 x 540.
    p->set_height(960.0f / a);
    d->planarProjector = velmor::ProjectorFactory::makeProjector(param);
}

void PreviewOpenglWidget::getCylindricalProjector()
{
    const RenderConfig config = DataManager::instance()->getCurRenderConfig();
    const float fov = config.mainview_params_reframe.fov;
    const float a = config.aspect_ratio > 0.0f ? config.aspect_ratio : 1.0f;
    const float v = preview::cylindricalVerticalFov(fov, a);
    velmor::ObservationParameter param;
    param.set_observation_type(velmor::ObservationParameter::CYLINDRICAL);
    auto* c = param.mutable_cylindrical_parameter();
    // fov and v are full angles here, split evenly about zero: a fov of 120 runs from -60 to 60.
    c->add_h_fov(-fov / 2);
    c->add_h_fov(fov / 2);
    c->add_v_fov(-v / 2);
    c->add_v_fov(v / 2);
    // The height is fixed and the width follows the aspect ratio: 16:9 gives 1920 x 1080.
    c->set_width(a * 1080.0f);
    c->set_height(1080);
    c->set_vertical(false);
    d->cylindricalProjector = velmor::ProjectorFactory::makeProjector(param);
}

// Casts the press point and pos back through the current projection to two directions and returns
// the rotation between them in roll, pitch and yaw. The result is relative to the press, so the
// caller has to add the angles recorded there.
void PreviewOpenglWidget::calcCurrentAngles(QPoint pos, float& roll, float& pitch, float& yaw)
{
    // Cleared first, so that the early return below reports no rotation.
    roll = pitch = yaw = 0.0f;
    const RenderConfig config = DataManager::instance()->getCurRenderConfig();
    std::shared_ptr<velmor::Projector> projector;
    if (config.isEquiMode()) {
        // Normally built by leftPress already; this covers a call without a press before it. An
        // existing projector is kept on purpose, as its rotation must stay that of the press.
        if (!d->equiProjector) {
            getEquiProjector();
        }
        // A weight below 0.5 means planar, anything else cylindrical. These two are rebuilt on
        // each call, so they follow the current fov and aspect ratio.
        projector = d->equiProjector;
    } else if (config.mainview_params_reframe.projection_weight < 0.5f) {
        getPlanarProjector();
        projector = d->planarProjector;
    } else {
        getCylindricalProjector();
        projector = d->cylindricalProjector;
    }
    if (!projector || width() <= 0 || height() <= 0) {
        return;
    }
    const auto& n = config.normaldisplay_params;
    // The projector's region may start away from the origin; with fewer than two entries the
    // offset is taken as 0.
    const float ox = projector->roi.size() >= 2 ? float(projector->roi[0]) : 0.0f;
    const float oy = projector->roi.size() >= 2 ? float(projector->roi[1]) : 0.0f;
    const float W = float(width()), H = float(height());
    auto toPixel = [&](const QPoint& p, float& u, float& v) {
        // The widget shows a window of size scale around the centre, so the cursor's fraction is
        // first placed in that window and then scaled to projector pixels. With W = 800, scale
        // 0.5, center_x 0.5 and projector width 1920, x = 200 gives 0.25 * 0.5 + 0.5 - 0.25 =
        // 0.375, which is pixel 720 plus ox.
        u = ox + (float(p.x()) / W * n.scale + n.center_x - n.scale / 2.0f) * float(projector->width);
        v = oy + (float(p.y()) / H * n.scale + n.center_y - n.scale / 2.0f) * float(projector->height);
    };
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    toPixel(d->pressPoint, u0, v0);
    toPixel(pos, u1, v1);
    float px = 0, py = 0, pz = 0, qx = 0, qy = 0, qz = 0;
    projector->backward2Point(u0, v0, px, py, pz);
    projector->backward2Point(u1, v1, qx, qy, qz);
    if (!preview::rotationBetween(cv::Vec3d(px, py, pz), cv::Vec3d(qx, qy, qz), roll, pitch, yaw)) {
        logE(kModule, "computeRotation", __LINE__, "Input vectors must be unit vectors");
    }
}

void PreviewOpenglWidget::mouseMoveEvent(QMouseEvent* event)
{
    const RenderConfig config = DataManager::instance()->getCurRenderConfig();
    const ProgramConfig program = DataManager::instance()->getProgramConfig();
    const QPoint pos0 = rounded(event->localPos());
    // Handled before the stereo check below, so the picker cursor and its popup follow the mouse
    // for that media kind as well.
    if (d->pickerOn) {
        const QPoint s = d->scaledCursorPos(pos0);
        if (d->insideViewport(s) && !exactlyControl(event->modifiers())) {
            showColorPickerCursor(true);
            updatePickerPop();
        } else {
            showColorPickerCursor(false);
            if (!d->pickerPop->isHidden()) {
                d->pickerPop->hide();
            }
        }
    }
    if (config.source_info.media_kind == kStereoKind) {
        return;
    }
    // While colours are being picked a move sets the cursor and does nothing else, unless Ctrl
    // hands the drag to the view.
    if (program.colorFetch && !exactlyControl(event->modifiers())) {
        unsetCursor();
        if (d->pickerPop && d->pickerCursor) {
            setCursor(*d->pickerCursor);
        } else if (!d->pickerPop) {
            setCursor(Qt::ArrowCursor);
        }
        return;
    }
    if (d->rubberDragging) {
        d->rubberRelease = pos0;
        // Kept on the picture, so a band pulled past its edge ends at the edge.
        d->fixMousePosValid(d->rubberRelease);
        d->moveRubberRectangle(d->rubberPress, d->rubberRelease);
        return;
    }
    // No movement since the press, so nothing is written to the item.
    if (pos0 == d->pressPoint) {
        return;
    }
    const QPoint pos(std::max(pos0.x(), 0), std::max(pos0.y(), 0));
    const double dx = pos.x() - d->pressPoint.x();
    const double dy = pos.y() - d->pressPoint.y();
    d->mouseButtons = event->buttons();
    const bool single = config.source_info.isSingleMedia();
    const bool vr180 = config.source_info.isVR180Media();
    const double flip = config.do_flip ? -1.0 : 1.0;
    // An exact match: with the left and middle buttons held together, neither branch runs.
    if (d->mouseButtons == Qt::LeftButton) {
        // Single media can be turned just in reframe mode and with key frames in use.
        if (!itemsLoaded() || (single && (config.isEquiMode() || !config.use_key_frames))) {
            return;
        }
        RenderConfig next = config;
        if (program.vrDisplay && config.isEquiMode()) {
            // Five units of mouse travel make one degree, counted from the press. A pitch of 10 at
            // the press and dy = 100 without flip give 10 - 20 = -10. The limit keeps the pitch
            // just short of straight up or down, and flip reverses both directions for a flipped
            // item.
            double pitch = std::clamp(d->pitchAtPress - flip * dy / 5.0, -89.5, 89.5);
            double yaw = d->yawAtPress + flip * dx / 5.0;
            if (vr180) {
                // VR180 media gets the same limit for yaw; for other media yaw is left unbounded
                // here.
                yaw = std::clamp(yaw, -89.5, 89.5);
            }
            next.vrdisplay_params.pitch = float(pitch);
            next.vrdisplay_params.yaw = float(yaw);
        } else {
            if (vr180) {
                return;
            }
            d->dragPitch = d->pitchAtPress - dy / 5.0;
            d->dragYaw = d->yawAtPress + dx / 5.0;
            if (single) {
                // Single media is held within 90 degrees to each side; the values below are
                // otherwise not limited.
                d->dragPitch = std::clamp(d->dragPitch, -90.0, 90.0);
                d->dragYaw = std::clamp(d->dragYaw, -90.0, 90.0);
            }
            if (config.isEquiMode()) {
                float r = 0, p = 0, y = 0;
                // A flat pixel-to-degree factor does not fit the panorama, so the rotation comes
                // from the projected directions. It is added to the angles of the press and
                // wrapped, since the sum can leave the normal range of degrees.
                calcCurrentAngles(pos, r, p, y);
                next.mainview_params_equi.roll = float(preview::wrapDegrees(r + d->equiAtPress[0]));
                next.mainview_params_equi.pitch = float(preview::wrapDegrees(p + d->equiAtPress[1]));
                next.mainview_params_equi.yaw = float(preview::wrapDegrees(y + d->equiAtPress[2]));
            } else {
                next.mainview_params_reframe.pitch = float(d->dragPitch);
                next.mainview_params_reframe.yaw = float(d->dragYaw);
            }
        }
        // Just one of the three sets was changed above; next began as a copy of the current
        // configuration, so the other two are passed with the values read at the start.
        itemedit::storeFields(next, true, false, &RenderConfig::vrdisplay_params, &RenderConfig::mainview_params_equi,
            &RenderConfig::mainview_params_reframe);
    } else if (d->mouseButtons == Qt::MiddleButton && !program.vrDisplay && config.isEquiMode()) {
        RenderConfig next = config;
        const float s = next.normaldisplay_params.scale;
        // 1500 units of travel span the full width: a centre of 0.5 with dx = 300 and no flip
        // moves to 0.3. The limits keep the window inside the panorama: scale 0.5 allows centres
        // from 0.25 to 0.75, scale 1 allows just 0.5. std::clamp needs its lower bound not above
        // the upper one, so scale must not exceed 1.
        next.normaldisplay_params.center_x
            = std::clamp(float(d->centreAtPressX - flip * dx / 1500.0), s / 2.0f, 1.0f - s / 2.0f);
        next.normaldisplay_params.center_y
            = std::clamp(float(d->centreAtPressY - flip * dy / 1500.0), s / 2.0f, 1.0f - s / 2.0f);
        itemedit::storeFields(next, true, false, &RenderConfig::normaldisplay_params);
    }
}

void PreviewOpenglWidget::mouseReleaseEvent(QMouseEvent* event)
{
    const RenderConfig config = DataManager::instance()->getCurRenderConfig();
    if (config.source_info.media_kind == kStereoKind) {
        return;
    }
    // Consumes the single release that belongs to a press passed on by a target button, then
    // rearms.
    if (d->swallowRelease) {
        d->swallowRelease = false;
        return;
    }
    const ProgramConfig program = DataManager::instance()->getProgramConfig();
    if (event->button() == Qt::MiddleButton) {
        if (!program.vrDisplay && config.isEquiMode()) {
            // The new value comes first and the old one second. The moves have stored the panned
            // window already, so the current configuration holds the new value.
            HistoryManager::instance()->push(HISTORY_NORMAL_DISPLAY_PARAMS,
                QVariant::fromValue(config.normaldisplay_params), QVariant::fromValue(d->normalAtPress), 0);
        }
        return;
    }
    if (event->button() != Qt::LeftButton || !itemsLoaded() || program.colorFetch) {
        return;
    }
    if (d->trackingState == TrackingPicking && d->rubberDragging) {
        // The release position is taken afresh, as it can differ from the last move, and clamped
        // in the same way.
        d->rubberRelease = rounded(event->localPos());
        d->fixMousePosValid(d->rubberRelease);
        d->rubberDragging = false;
        // A band that is too small yields no target; the state stays at picking, so the user can
        // draw again.
        if (d->moveRubberRectangle(d->rubberPress, d->rubberRelease)) {
            d->aiTrackReadyAfterRubberRectangle();
        }
        unsetCursor();
        return;
    }
    d->mouseButtons = event->buttons();
    const RenderConfig::MainViewParams current
        = config.isEquiMode() ? config.mainview_params_equi : config.mainview_params_reframe;
    // The step carries the current frame index because the view may belong to a key frame; the
    // display parameter steps pass 0 instead.
    HistoryManager::instance()->push(HISTORY_KEYFRAME_VIEW, QVariant::fromValue(current),
        QVariant::fromValue(d->viewAtPress), config.cur_frm_idx);
    emit VeSignaler::instance()->sig_reframeUpdateViewParam(current);
    countViewDrag();
}

// Adds a time-stamped view drag event to each recorded task whose media id equals the current
// item's file name; with no match nothing is added.
void PreviewOpenglWidget::countViewDrag()
{
    FeedbackManager* feedback = FeedbackManager::instance();
    if (!feedback) {
        return;
    }
    const QString media = DataManager::instance()->getCurRenderConfig().source_info.file_name;
    const QString now = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss");
    // Read, stamped and written back as one step of the manager.
    feedback->updateBuriedPointParam([&media, &now](BuriedPointParam& record) {
        for (BuriedTaskRecord& task : record.tasks) {
            if (task.importRecord.mediaId == media) {
                BuriedCounterRecord::addEvent(task.importRecord.Adjust_ViewParameter_Mode_Drag_Click, now);
            }
        }
    });
}

// Puts the view back to fixed defaults for the current mode. No undo step is pushed here. The
// release that ends the double click goes through mouseReleaseEvent, which pushes the main view
// with viewAtPress still holding the view from the first click.
void PreviewOpenglWidget::mouseDoubleClickEvent(QMouseEvent*)
{
    if (!itemsLoaded() || d->trackingState == TrackingPicking) {
        return;
    }
    const ProgramConfig program = DataManager::instance()->getProgramConfig();
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    if (program.colorFetch || config.source_info.media_kind == kStereoKind
        || (config.source_info.isSingleMedia() && !config.use_key_frames)) {
        return;
    }
    if (config.isEquiMode() && program.vrDisplay) {
        d->dragPitch = d->dragYaw = 0;
        // Qt delivers the second press as this event and not as mousePressEvent, so the recorded
        // angles must be cleared here. Otherwise a small move before the release would bring the
        // old angles back.
        d->pitchAtPress = d->yawAtPress = 0;
        config.vrdisplay_params.pitch = 0;
        config.vrdisplay_params.yaw = 0;
        config.vrdisplay_params.h_fov = 100;
    } else if (config.isEquiMode()) {
        // The default window also undoes zooming and panning.
        config.normaldisplay_params = RenderConfig::NormalDisplayParams();
        config.mainview_params_equi.roll = 0;
        config.mainview_params_equi.pitch = 0;
        config.mainview_params_equi.yaw = 0;
    } else if (config.proj_mode == RenderConfig::PROJECTION_CYLINDRICAL) {
        auto& v = config.mainview_params_reframe;
        v.roll = v.pitch = v.yaw = 0;
        v.fov = 120;
        v.center_pos = 0;
        // The weights 1 here and 0 in the planar branch fall on either side of the 0.5 at which
        // calcCurrentAngles chooses its projector.
        v.projection_weight = 1;
    } else if (config.proj_mode == RenderConfig::PROJECTION_PLANAR) {
        auto& v = config.mainview_params_reframe;
        v.roll = v.pitch = v.yaw = 0;
        v.fov = 100;
        v.center_pos = -0.3f;
        v.projection_weight = 0;
    }
    // The four sets cover each branch above; those a branch did not change go back as they were
    // read.
    itemedit::storeFields(config, true, false, &RenderConfig::vrdisplay_params, &RenderConfig::normaldisplay_params,
        &RenderConfig::mainview_params_equi, &RenderConfig::mainview_params_reframe);
}

void PreviewOpenglWidget::wheelEvent(QWheelEvent* event)
{
    if (!itemsLoaded()) {
        return;
    }
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    if (config.source_info.media_kind == kStereoKind) {
        return;
    }
    // Qt reports eighths of a degree, so one notch of a common wheel is 120, with the sign giving
    // the direction.
    const int delta = event->angleDelta().y();
    const ProgramConfig program = DataManager::instance()->getProgramConfig();
    if (config.isEquiMode() && program.vrDisplay) {
        // Copied before the next line overwrites it, because the undo step needs both values. Each
        // wheel event pushes its own step.
        const auto old = config.vrdisplay_params;
        config.vrdisplay_params = preview::wheelVrDisplay(old, delta);
        HistoryManager::instance()->push(HISTORY_VR_DISPLAY_PARAMS, QVariant::fromValue(config.vrdisplay_params),
            QVariant::fromValue(old), 0);
        itemedit::storeFields(config, true, false, &RenderConfig::vrdisplay_params);
    } else if (config.isEquiMode()) {
        const auto old = config.normaldisplay_params;
        config.normaldisplay_params = preview::wheelNormalDisplay(old, delta);
        HistoryManager::instance()->push(HISTORY_NORMAL_DISPLAY_PARAMS,
            QVariant::fromValue(config.normaldisplay_params), QVariant::fromValue(old), 0);
        itemedit::storeFields(
            config, true, false, &RenderConfig::vrdisplay_params, &RenderConfig::normaldisplay_params);
    } else {
        const bool single = config.source_info.isSingleMedia();
        if (config.source_info.isVR180Media() || (single && !config.use_key_frames)) {
            return;
        }
        const auto old = config.mainview_params_reframe;
        const auto next = preview::wheelReframe(old, delta);
        HistoryManager::instance()->push(
            HISTORY_KEYFRAME_VIEW, QVariant::fromValue(next), QVariant::fromValue(old), config.cur_frm_idx);
        // Unlike the other two branches this one does not store the new view itself; it hands it
        // on with the signal that mouseReleaseEvent also emits after a drag.
        emit VeSignaler::instance()->sig_reframeUpdateViewParam(next);
    }
}
