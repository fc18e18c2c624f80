#pragma once
// The OpenGL view in the middle of the preview panel. It starts the
// processing pipeline with its own context, shows every finished frame
// letter-boxed with an optional grid, hosts the overlays on the picture
// (empty state, toast, colour picker, rubber band, target buttons), turns
// drags, wheel and double clicks into view parameters with undo steps, and
// lets the user pick an AI tracking target. GUI thread only.

#include "app/preview/openglwidget/previewgeometry.h"
#include "app/project/data/renderconfig.h"

#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QSharedPointer>

#include <opencv2/core/types.hpp>

#include <memory>
#include <vector>

struct RenderJob;
class FrameworkCore;
class PreviewOpenglWidgetPrivate;
class PreviewEmptyWidget;
class ToastInfoBar;
class ColorPickerPopWidget;
class RotatingButtonGroup;
namespace velmor {
class RubberWidget;
class Projector;
} // namespace velmor

// Accepts drops of media-list items onto the preview.
class PreviewDropWidget : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit PreviewDropWidget(QWidget* parent = nullptr);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class PreviewOpenglWidget : public PreviewDropWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    enum TrackingState { TrackingIdle = 0, TrackingPicking = 1, TrackingRunning = 2 };

    explicit PreviewOpenglWidget(QWidget* parent = nullptr);
    ~PreviewOpenglWidget() override;

    void setBackgroundColor(const QColor& color);
    bool isTracking() const;
    void stitchFrameFinished(QSharedPointer<RenderJob> job);
    void mediaEmpty(bool empty);
    void mainWindowResized();
    void resetViewPort();
    void updatePickerPop();
    void showColorPickerCursor(bool show);

    // Navigation (view drags, wheel, double click).
    void recordMousePressAngles();
    void calcCurrentAngles(QPoint pos, float& roll, float& pitch, float& yaw);
    void getEquiProjector();
    void getPlanarProjector();
    void getCylindricalProjector();
    // The view at the last press: the current view of a drag's undo step.
    RenderConfig::MainViewParams viewAtPress() const;

    // State for the panel and for tests.
    preview::Viewport viewport() const;
    int trackingState() const;
    cv::Rect chosenTarget() const;
    const std::vector<cv::Rect>& detections() const;
    FrameworkCore* frameworkCore() const;
    PreviewEmptyWidget* emptyWidget() const;
    ToastInfoBar* toastInfoBar() const;
    ColorPickerPopWidget* colorPickerPop() const;
    velmor::RubberWidget* rubberWidget() const;
    RotatingButtonGroup* rotatingButtons() const;
    bool colorPickerOn() const;
    // The frame shown last, read back from the display frame buffer
    // (empty before the first frame).
    cv::Mat displayedFrame();
    // How many frames the view has taken into its display frame buffer, and
    // the time spent copying them on the GUI thread.
    int shownFrameCount() const;
    double displayCopySeconds() const;

signals:
    void manualSelectTrack();

public slots:
    void prepareTracking();
    void detectionFinished(std::vector<cv::Rect> bboxes);
    void trackingBySelectIndex(int index);
    void trackingEnded();
    void trackingSuccess(cv::Rect rect);
    void manualStartAITracking();
    void manualClearTrackArea();
    void enableRotatingButton(bool enable);
    void showInformation(const QString& text);
    // A notice that confirms something done (a screenshot saved).
    void showConfirmation(const QString& text);
    void slot_colorPicker(bool on);
    void slot_timerCheckCtrlTimeout();
    void clearGLColor();
    void moveEmptyWidget();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void onFrameFinished(QSharedPointer<RenderJob> job);
    void showNotice(const QString& text, bool confirmation);
    void onMediaEmpty(bool empty);
    void pickColorAt(const QPoint& pos);
    void leftPress(const QPoint& pos, Qt::MouseButtons buttons);
    void middlePress(const QPoint& pos, Qt::MouseButtons buttons);
    void countViewDrag();

    friend class PreviewOpenglWidgetPrivate;
    std::shared_ptr<PreviewOpenglWidgetPrivate> d;
};
