#pragma once
// The sync dialog of the stereo camera's page: stereo mode, stabilisation,
// colour correction, vignetting, convergence and the parallel-view shift.

#include "app/setting/syncdialog/abstractparamsyncdialog.h"

#include <memory>

class QCheckBox;
class QPushButton;
class OrvaneZelkoParamSyncDialogPrivate;

class OrvaneZelkoParamSyncDialog : public AbstractParamSyncDialog {
    Q_OBJECT
public:
    enum Item { Mode = 0, Stabilization = 1, ColorCorrection = 2, Vignetting = 3, Convergence = 4, Translation = 5 };

    explicit OrvaneZelkoParamSyncDialog(QWidget* parent = nullptr);
    ~OrvaneZelkoParamSyncDialog() override;

    void enterPage(int index) override;
    void onLanguageChange() override;

    QCheckBox* checkBox(int id) const;
    QPushButton* pasteButton() const;

public slots:
    void onPasteBtnClicked() override;

private:
    std::shared_ptr<OrvaneZelkoParamSyncDialogPrivate> d;
};
