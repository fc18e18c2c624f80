#pragma once
// The legacy settings page of the stereo camera: a source summary, the stereo
// output mode, stabilisation, lens colour aberration correction, vignetting
// optimisation, the convergence of the two eyes and, in the parallel view,
// the horizontal shift of the eyes. Each control stores the current item's
// configuration with a refresh (no undo record); the two sliders go through
// the stereo worker thread, which applies only the newest value. The page
// redraws itself from each finished frame and never writes back while it does.

#include "app/setting/page/abstractsettingpage.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class SettingAdjustCell;
class SettingTitleCell;
class SourceInformationWidget;
namespace velmor {
class ComboBox;
}
class OrvaneZelkoSettingPagePrivate;

class OrvaneZelkoSettingPage : public AbstractSettingPage, public velmor::LanguageListen {
    Q_OBJECT
public:
    // The widgets of the page, by their object names.
    struct Form {
        QWidget* container = nullptr;
        SettingTitleCell* sourceInfomationTitleBar = nullptr;
        SourceInformationWidget* sourceInfomationContainer = nullptr;
        SettingTitleCell* editWidget = nullptr;
        QWidget* contentWidget = nullptr;
        QWidget* calibrationWidget = nullptr;
        QLabel* calibrationLabel = nullptr;
        QLabel* tipsLabel = nullptr;
        QPushButton* calibrationBtn = nullptr;
        QPushButton* calibrationResetBtn = nullptr;
        QWidget* calibrationLineWidget = nullptr;
        QGroupBox* modeWidget = nullptr;
        velmor::ComboBox* modeComboBox = nullptr;
        QWidget* modeLineWidget = nullptr;
        QGroupBox* processWidget = nullptr;
        QCheckBox* stabilizationCheckBox = nullptr;
        QCheckBox* colorCorrectionCheckBox = nullptr;
        QCheckBox* vignettingCheckBox = nullptr;
        QWidget* processLineWidget = nullptr;
        QGroupBox* convergenceContainer = nullptr;
        SettingAdjustCell* convergenceWidget = nullptr;
        QGroupBox* translationContainer = nullptr;
        SettingAdjustCell* translationWidget = nullptr;
    };

    explicit OrvaneZelkoSettingPage(QWidget* parent = nullptr);
    ~OrvaneZelkoSettingPage() override;

    void curJobTypeChanged(RenderJob::JobType type) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    bool canSync(const QList<int>& selected, int index) override;
    void onLanguageChange() override;

    const Form* form() const { return ui; }

public slots:
    void onCalibrationBtnClicked();
    void onCalibrationResetBtnClicked();

private:
    friend class OrvaneZelkoSettingPagePrivate;
    Form* ui = nullptr;
    std::shared_ptr<OrvaneZelkoSettingPagePrivate> d;
};
