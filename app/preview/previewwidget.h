#pragma once
// The centre panel of the editor: the Panorama/Reframe switch, the OpenGL
// preview view, the AI tracking strip, the preview tool bar and the timeline,
// with the DNG tip and the floating field-of-view page. It routes every
// finished frame to its children, turns timeline and keyboard navigation into
// preview requests through a seek gate (one request in flight, the newest
// one waiting), switches the projection mode, runs the panel's side of AI
// tracking and full screen. GUI thread only.

#include "app/mainwindow/observer/datamanagerobserver.h"
#include "app/preview/timeline/timelinegeometry.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QObject>
#include <QRect>

#include <memory>

class PreviewWidgetPrivate;
class PreviewOpenglWidget;
class PreviewToolBar;
class AITrackingWidget;
class TimelineWidget;
class PreviewTipsWidget;
class PanoramaAdjustmentPage2;
class QRadioButton;
class QLabel;

// State shared by the panel and its shortcut handlers.
class PreviewShortcutEncapsulation : public QObject {
    Q_OBJECT
public:
    explicit PreviewShortcutEncapsulation(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    qint64 lastFrameIndex = 0;
    bool canPlay = false;
    bool canFullScreen = true;
    bool isFullScreen = false;
};

// The edit points of an item: trim start and end and the key frames of the
// current view mode. -1 when there is none.
int nextEditPoint(const RenderConfig& config);
int lastEditPoint(const RenderConfig& config);

class PreviewWidget : public DataManagerObserver, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit PreviewWidget(QWidget* parent = nullptr);
    ~PreviewWidget() override;

    void setPlayBtnStatus(bool enable);
    QPoint getSceneCenterPoint() const;
    void setPreviewFullScreen(bool full);
    bool canPreviewFullScreen() const;
    bool isTracking() const;
    void stopTracking();
    void mainWindowResized();
    QRect getFovPanoPos() const;
    void popFovPano();
    void moveFovPano();
    void setOnKeyFrame(bool onKeyFrame);
    void timelineScroll(int delta);
    void timelineZoomIn();
    void timelineZoomOut();
    int getNextEditPoint() const;
    int getLastEditPoint() const;

    void curJobTypeChange(RenderJob::JobType type) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    void mediaEmpty(bool empty) override;
    void enterAITrackStage() override;
    void leaveAITrackStage() override;
    void onLanguageChange() override;

    // Children and state, for the main window and tests.
    PreviewOpenglWidget* glView() const;
    PreviewToolBar* toolBar() const;
    AITrackingWidget* aiStrip() const;
    TimelineWidget* timeline() const;
    PreviewTipsWidget* tipsWidget() const;
    PanoramaAdjustmentPage2* fovPage() const;
    PreviewShortcutEncapsulation* shortcutState() const;
    QWidget* child(const char* objectName) const;
    bool seekIdle() const;
    int pendingSeekFrame() const;

signals:
    void keyPointChange();

public slots:
    void onIndexChanged(int frame);
    void onMoveFinished(int frame);
    void onStartPreview(int frame);
    void onSelectedAreaChange(const Timeline_SelectedArea& area);
    void onActiveKeyPoint(int frame);
    void onDeleteKeyPoint(int frame);
    void onResetBtnClicked();
    void onSelectTrackBarIndex(int, bool) { }
    void onReaderFinished(QSharedPointer<RenderJob> job);
    void onSelectIndexChanged(const QList<int>& indices);
    void onRenderModeChanged(int mode);
    void onPopFov();
    void onHideFov();
    void onShowTipsWidget(const QString& text);
    void onAutoTrackingReady();
    void onStartTracking();
    void onTrackingEnded();
    void onManualStopTracking(bool stop);
    void onManualDeteAITrack(int frame);
    void onEnableManualStop(bool enable);
    // Frame navigation and shortcuts.
    void onPreviewFullScreen();
    void onExitPreviewFullScreen();
    void onPlayOrPause();
    void onLastTenFramesIndex();
    void onNextTenFramesIndex();
    void onLocateFirstFrame();
    void onLocateLastFrame();
    void onLastFrameIndex();
    void onNextFrameIndex();
    void onLastEditPoint();
    void onNextEditPoint();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class PreviewWidgetPrivate;
    std::shared_ptr<PreviewWidgetPrivate> d;
    bool fovAllowed = false;
    bool trackingMaskShown = false;
    bool isVR180 = false;
};
