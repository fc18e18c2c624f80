#pragma once
// The sync dialog of the second brand's page: view mode, stabilisation, mask,
// processing switches, frame rate, output ratio and the view.

#include "app/setting/syncdialog/abstractparamsyncdialog.h"

#include <memory>

class QCheckBox;
class QPushButton;
class QuindleParamSyncDialogPrivate;

class QuindleParamSyncDialog : public AbstractParamSyncDialog {
    Q_OBJECT
public:
    enum Item {
        Mode = 0,
        Stabilization = 1,
        Mask = 2,
        Defringe = 3,
        ColorCorrection = 4,
        OpticalFlow = 5,
        GravityCorrection = 6,
        Fps = 7,
        Ratio = 8,
        Adjustment = 9,
    };

    explicit QuindleParamSyncDialog(QWidget* parent = nullptr);
    ~QuindleParamSyncDialog() override;

    void enterPage(int index) override;
    void onLanguageChange() override;

    QCheckBox* checkBox(int id) const;
    QPushButton* pasteButton() const;

public slots:
    void onPasteBtnClicked() override;

private:
    std::shared_ptr<QuindleParamSyncDialogPrivate> d;
};
