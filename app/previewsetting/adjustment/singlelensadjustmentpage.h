#pragma once
// The single-lens page of the older adjustment panel: field-of-view presets as
// radio buttons, a planar set and a cylindrical set.

#include "app/previewsetting/adjustment/abstractadjustmentpage.h"

#include <memory>

class QLabel;
class QRadioButton;
class SingleLensAdjustmentPagePrivate;

class SingleLensAdjustmentPage : public AbstractAdjustmentPage {
    Q_OBJECT
public:
    explicit SingleLensAdjustmentPage(QWidget* parent = nullptr);
    ~SingleLensAdjustmentPage() override;

    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    void onLanguageChange() override;

    QLabel* fovLabel() const;
    QList<QRadioButton*> planarButtons() const;
    QList<QRadioButton*> cylindricalButtons() const;

public slots:
    void onRadioBtnClicked();

private:
    friend class SingleLensAdjustmentPagePrivate;
    std::shared_ptr<SingleLensAdjustmentPagePrivate> d;
};
