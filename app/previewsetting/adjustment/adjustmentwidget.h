#pragma once
// The body of the older adjustment panel: the projection-template row over a
// stack of adjustment pages (panorama, single lens). It follows the current
// item's frames as an observer of the hub, which it joins when built and
// leaves when destroyed, and writes whole views into the configuration.

#include "app/mainwindow/observer/datamanagerobserver.h"
#include "app/project/data/renderconfig.h"

#include <memory>

class AbstractAdjustmentPage;
class QStackedWidget;
class TemplateWidget;
class AdjustmentWidgetPrivate;

class AdjustmentWidget : public DataManagerObserver {
    Q_OBJECT
public:
    enum PageKey { PanoramaPage = 0, SingleLensPage = 1 };

    explicit AdjustmentWidget(QWidget* parent = nullptr);
    ~AdjustmentWidget() override;

    void curJobTypeChange(RenderJob::JobType jobType) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    void mediaEmpty(bool) override { }
    // Hides the panorama page's cells until the next frame.
    void keyPointChange();

    TemplateWidget* templateWidget() const;
    QStackedWidget* stackedWidget() const;
    AbstractAdjustmentPage* page(int key) const;

signals:
    void deleteKeyPoint(int keyframeIndex);

public slots:
    // Writes a whole view into the current view mode at the current frame.
    void onUpdateViewParam(const RenderConfig::MainViewParams& viewParam);

private:
    std::shared_ptr<AdjustmentWidgetPrivate> d;
};
