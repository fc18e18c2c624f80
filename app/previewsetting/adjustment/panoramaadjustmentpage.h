#pragma once
// The panorama page of the older adjustment panel: the key frame under the
// play head and six view cells (yaw, pitch, roll, field of view, radius,
// distortion). Edits go into the current item's view and re-render at once;
// the page records no undo step.

#include "app/previewsetting/adjustment/abstractadjustmentpage.h"

#include <memory>

class AbstractViewParamCell;
class PanoramaAdjustmentPagePrivate;

class PanoramaAdjustmentPage : public AbstractAdjustmentPage {
    Q_OBJECT
public:
    // Cell keys; 1 to 6 are the view cells in the order of ViewCellKey.
    enum CellKey { KeyFrame = 0, Yaw = 1, Pitch = 2, Roll = 3, Fov = 4, Radius = 5, Distortion = 6 };

    explicit PanoramaAdjustmentPage(QWidget* parent = nullptr);
    ~PanoramaAdjustmentPage() override;

    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    void onLanguageChange() override;
    // Hides every cell until the next frame shows them again.
    void keyPointChanged();

    AbstractViewParamCell* cell(int key) const;

public slots:
    void onDeleteKeyFrame(int frameIndex);
    void onDeleteBtnClicked();
    void onValueChanged(const QString& value, bool pushHistory);

private:
    friend class PanoramaAdjustmentPagePrivate;
    std::shared_ptr<PanoramaAdjustmentPagePrivate> d;
};
