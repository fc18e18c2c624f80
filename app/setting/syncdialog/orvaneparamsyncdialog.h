#pragma once
// The sync dialog of the 360-camera page: twelve stitching and image groups
// and two audio groups, offered by the sync-condition record and the source
// item.

#include "app/setting/syncdialog/abstractparamsyncdialog.h"

#include <memory>

class QCheckBox;
class QPushButton;
class OrvaneParamSyncDialogPrivate;

class OrvaneParamSyncDialog : public AbstractParamSyncDialog {
    Q_OBJECT
public:
    enum StitchItem {
        StitchMode = 0,
        ColorSpace = 1,
        Lut = 2,
        Stabilization = 3,
        Defringe = 4,
        ColorCorrection = 5,
        StitchEnhancement = 6,
        Gravity = 7,
        Vignetting = 8,
        Fps = 9,
        Ratio = 10,
        Adjustment = 11,
    };
    enum AudioItem { NoiseReductionLevel = 0, WindNoiseReduction = 1 };

    explicit OrvaneParamSyncDialog(QWidget* parent = nullptr);
    ~OrvaneParamSyncDialog() override;

    void enterPage(int index) override;
    void onLanguageChange() override;

    QCheckBox* stitchCheckBox(int id) const;
    QCheckBox* audioCheckBox(int id) const;
    QPushButton* pasteButton() const;
    QWidget* audioWidget() const;

public slots:
    void onPasteBtnClicked() override;

private:
    std::shared_ptr<OrvaneParamSyncDialogPrivate> d;
};
