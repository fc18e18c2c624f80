#pragma once
// An older side panel for the view of the current item: a title bar with the
// view-mode choice (panorama or reframe), the adjustment body (templates and
// adjustment pages), an empty effect area, and a blank cover laid over the
// whole panel when adjustment does not apply (the stereo camera's and the
// second brand's VR180 media). An owner that embeds it attaches the panel to
// the observer hub (the body attaches itself), feeds onKeyPointChange and
// listens to deleteKeyPoint.

#include "app/mainwindow/observer/datamanagerobserver.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <memory>

class AdjustmentWidget;
class QComboBox;
class QLabel;
class PreviewSettingWidgetPrivate;

// The empty area under the body.
class EffectWidget : public QWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit EffectWidget(QWidget* parent = nullptr);
    ~EffectWidget() override;
    void onLanguageChange() override { }
};

// The blank cover, banded like the panel it covers.
class PreviewSettingPlaceHolder : public QWidget {
    Q_OBJECT
public:
    explicit PreviewSettingPlaceHolder(QWidget* parent = nullptr);
};

class PreviewSettingWidget : public DataManagerObserver, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit PreviewSettingWidget(QWidget* parent = nullptr);
    ~PreviewSettingWidget() override;

    void curJobTypeChange(RenderJob::JobType jobType) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    void mediaEmpty(bool empty) override;
    void onLanguageChange() override;

    QComboBox* modeComboBox() const;
    QLabel* adjustLabel() const;
    AdjustmentWidget* adjustmentWidget() const;
    PreviewSettingPlaceHolder* placeHolder() const;

signals:
    void deleteKeyPoint(int keyframeIndex);

public slots:
    // The user chose a view mode: 0 panorama, 1 reframe.
    void onRenderModeChanged(int index);
    void onKeyPointChange();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::shared_ptr<PreviewSettingWidgetPrivate> d;
};
