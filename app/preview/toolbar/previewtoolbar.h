#pragma once
// The bar under the preview view: play controls and time code on the left,
// reset on the right, and the overlay tool strip centred over it. Clicks turn
// into edits of the current item (with undo steps), preview switches and
// requests to DataManager; each rendered preview frame brings the buttons,
// time labels and visibility rules up to date. GUI thread only.

#include "app/project/data/renderjob.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QSharedPointer>
#include <QWidget>

#include <memory>

class PreviewToolBarPrivate;
class PreviewToolBar2;
class QToolButton;
class QPushButton;
class QRadioButton;
class QLabel;
class QMenu;
namespace velmor {
class PushButton;
class FrameNumEdit;
} // namespace velmor

// Time code of frame n at f frames per second: "hh:mm:ss:FFF" (the frame part
// three digits; `trimZero` drops its leading zero).
QString previewTimeCode(long n, double f, bool trimZero);
// The label of a ratio ("16:9", ...) or an empty text.
QString ratioLabel(float ratio);
// The picture size of a screenshot of the item.
QSize screenshotSize(const RenderConfig& config);
// A chosen screenshot path without a ".jpg" or ".png" suffix gets ".jpg".
QString screenshotPathWithSuffix(const QString& path);

class PreviewToolBar : public QWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit PreviewToolBar(QWidget* parent = nullptr);
    ~PreviewToolBar() override;

    void stitchFrameFinished(QSharedPointer<RenderJob> job);
    void curJobTypeChange(RenderJob::JobType type);
    void showCurIndex(int frame);
    void playOrPauseVideo();
    void popFovPano();
    void setPlayBtnStatus(bool) { }
    void setOnKeyFrame(bool) { }
    void placeCenterTools();
    void updateRadioIcon(float ratio);
    void popFovMenuSingle();
    void onLanguageChange() override;

    PreviewToolBar2* strip() const;
    // The pop-up menu open right now (ratio or field of view), or null.
    QMenu* openMenu() const;

    velmor::PushButton* playBtn = nullptr;
    velmor::PushButton* audioBtn = nullptr;
    QToolButton* goToBeginBtn = nullptr;
    QToolButton* goToEndBtn = nullptr;
    velmor::FrameNumEdit* curTimeEdit = nullptr;
    QLabel* obliqueLabel = nullptr;
    QLabel* totalTimeLabel = nullptr;
    QWidget* frameContainer = nullptr;
    QWidget* timeWidget = nullptr;
    QWidget* rightWidget = nullptr;
    QWidget* toolWidgetContainer = nullptr;
    QPushButton* resetBtn = nullptr;

signals:
    void addKeyPoint(int keyframeIndex);
    void deleteKeyPoint(int keyframeIndex);
    void resetBtnClicked();
    void showInformation(const QString& text);
    // The confirmation of something done (a screenshot saved).
    void showConfirmation(const QString& text);
    void autoTrackingReady();
    void popFov();

public slots:
    void onPlayBtnClicked();
    void onGotoBeginBtnClicked();
    void onGotoEndBtnClicked();
    void onAudioBtnClicked();
    void onCurTimeEditValueChanged(long framesNum);
    void onSetSegBeginBtnClicked();
    void onSetSegEndBtnClicked();
    void onKeyPointBtnClicked();
    void onAITrackBtnClicked();
    void onRatioBtnClicked();
    void onRatioMenuActionTriggled(bool checked);
    void onFovBtnClicked();
    void onSingleMenuActionTriggled(bool checked);
    void onRadioPlanarToggled(bool checked);
    void onRadioCylindricalToggled(bool checked);
    void onScreenShotBtnClicked();
    void onShow360BtnClicked(bool checked);
    void onShowGridBtnClicked(bool checked);
    void onOverLayBtnClicked(bool checked);
    void onDngRadioClicked();
    void onJpgRadioClicked();
    void onResetBtnClicked();
    void onCancelStitching(QSharedPointer<RenderJob> job);
    void onAddKeyFrame(int frameIndex);
    void onAddKeyFrameInfo(const RenderConfig::KeyFrame& keyFrame);
    void onHideFov() { }
    void onStabEnhancing(bool) { }
    void onAITrackStop();

    // Room for the play group, the strip and the reset button side by side.
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onScreenShotRendered(QSharedPointer<RenderJob> job);
    void goToFrame(int frame, bool end);
    friend class PreviewToolBarPrivate;
    std::shared_ptr<PreviewToolBarPrivate> d;
    bool m_isImage = false;
    bool m_isDng = true;
    bool m_loading = false;
    bool m_imageFov = false;
    float m_ratio = 0.0f;
};
