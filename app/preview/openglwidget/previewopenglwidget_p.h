#pragma once
// State of the preview view, shared by its drawing, navigation and AI target
// picking parts.

#include "app/preview/openglwidget/previewopenglwidget.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"

#include <QColor>
#include <QCursor>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace velmor {
class RawEngine;
class GridEngine;
class HdrConversionEngine;
} // namespace velmor

namespace gps {
class GpsWidget;
}

class PreviewOpenglWidgetPrivate {
public:
    explicit PreviewOpenglWidgetPrivate(PreviewOpenglWidget* view);
    ~PreviewOpenglWidgetPrivate();

    void initEmptyWidget();
    void initAITrackRubberWidget();
    void initInfoBar();
    void initConnect();

    // AI target picking helpers (rendered-frame pixels <-> view pixels).
    preview::FrameMapping mapping() const;
    void updateRotatingButtonPos();
    void getCurPreviewRatioInfo(float& sx, float& sy) const;
    bool verifyMousePosValid(const QPoint& p) const;
    void fixMousePosValid(QPoint& p) const;
    QPoint mappingToPoint(const QPoint& p) const;
    bool moveRubberRectangle(const QPoint& a, const QPoint& b);
    void moveRubberRectangle(const QRect& r);
    QRect mappingToRect() const;
    void updateRubberRectangle();
    void enableRubberRectangle(bool enable);
    void aiTrackReadyAfterRubberRectangle();
    // The picker cursor position in device pixels, rounded.
    QPoint scaledCursorPos(const QPoint& local) const;
    bool insideViewport(const QPoint& scaled) const;
    // The GPS dashboard host, a hidden child of the view made on first use.
    gps::GpsWidget* gpsHost();

    PreviewOpenglWidget* q = nullptr;
    bool geometryDirty = false;
    bool rubberDragging = false;
    std::unique_ptr<RotatingButtonGroup> buttons;
    velmor::RubberWidget* rubber = nullptr;
    ToastInfoBar* toast = nullptr;

    preview::Viewport viewport;
    double ratio = 1.0;
    QSharedPointer<velmor::RawEngine> displayEngine;
    QSharedPointer<velmor::GridEngine> gridEngine;
    QSharedPointer<velmor::HdrConversionEngine> hdrEngine;

    // Navigation.
    Qt::MouseButtons mouseButtons = Qt::NoButton;
    QPoint pressPoint;
    std::shared_ptr<velmor::Projector> equiProjector;
    std::shared_ptr<velmor::Projector> planarProjector;
    std::shared_ptr<velmor::Projector> cylindricalProjector;
    double equiAtPress[3] = { 0, 0, 0 };
    double dragPitch = 0, dragYaw = 0;
    double pitchAtPress = 0, yawAtPress = 0;
    double centreAtPressX = 0.5, centreAtPressY = 0.5;

    // AI target picking.
    int trackingState = PreviewOpenglWidget::TrackingIdle;
    QPoint rubberPress;
    QPoint rubberRelease;
    cv::Rect chosenTarget;
    std::vector<cv::Rect> detections;

    FrameworkCore* core = nullptr;
    velmor::FrameBuffer displayFb;
    cv::Mat displayImage;
    cv::Mat pickingImage;
    QPointer<PreviewEmptyWidget> emptyWidget;
    QColor background = QColor(42, 43, 43);
    std::unique_ptr<QCursor> pickerCursor;
    ColorPickerPopWidget* pickerPop = nullptr;
    bool pickerOn = false;
    bool pickerCursorShown = false;
    QTimer pickerTimer;
    bool firstShow = true;
    RenderConfig::MainViewParams viewAtPress;
    RenderConfig::NormalDisplayParams normalAtPress;
    int shownFrames = 0;
    double copySeconds = 0.0;
    // A target button was just pressed: the press it passes on to the view
    // (and the matching release) is no view gesture.
    bool buttonPressPassing = false;
    bool swallowRelease = false;
};
