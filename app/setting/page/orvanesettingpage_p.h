#pragma once
// Private parts of OrvaneSettingPage, shared by its two source files.

#include "app/project/data/renderconfig.h"
#include "app/setting/page/orvanesettingpage.h"
#include "base/replychannel.h"

#include <QMap>
#include <QString>

class CalibrationTipsDialog;
class FilterLutWidget;
class ProgressDialog;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class SettingTitleCell;
class SourceInformationWidget;
struct SourceInfo;
namespace velmor {
class ComboBox;
}

struct OrvaneSettingPage::Form {
    QWidget* container = nullptr;
    SettingTitleCell* sourceInfomationTitleBar = nullptr;
    SourceInformationWidget* sourceInfomationContainer = nullptr;
    SettingTitleCell* filterTitleWidget = nullptr;
    FilterLutWidget* filterContainer = nullptr;
    SettingTitleCell* editWidget = nullptr;
    QWidget* editContent = nullptr;
    QGroupBox* stitchingModeGroupBox = nullptr;
    QRadioButton* NormalRadioButton = nullptr;
    QRadioButton* LensProtectorsRadioButton = nullptr;
    QRadioButton* DiveModeRadioButton = nullptr;
    QWidget* stitchingModeLineWidget = nullptr;
    QWidget* calibrationWidget = nullptr;
    QLabel* calibrationTipsLabel = nullptr;
    QPushButton* calibrationTipsBtn = nullptr;
    QPushButton* calibrationBtn = nullptr;
    QPushButton* calibrationResetBtn = nullptr;
    QPushButton* calibrationOutputBtn = nullptr;
    QWidget* calibrationLineWidget = nullptr;
    QGroupBox* stabilizaitonGroupBox = nullptr;
    QCheckBox* freeViewCheckBox = nullptr;
    QRadioButton* offRadioBtn = nullptr;
    QRadioButton* freeViewRadioBtn = nullptr;
    QRadioButton* fullViewLockRadioBtn = nullptr;
    QWidget* stabilizationLineWidget = nullptr;
    QGroupBox* processGroupBox = nullptr;
    QCheckBox* defrigeCheckBox = nullptr;
    QCheckBox* colorCorrectionCheckBox = nullptr;
    QCheckBox* vignettingCheckBox = nullptr;
    QCheckBox* gravityCorrectionCheckBox = nullptr;
    QWidget* spaceLineWidget = nullptr;
    QGroupBox* stitchEnhanceGroupBox = nullptr;
    QRadioButton* offRadioButton = nullptr;
    QRadioButton* opticalFlowRadioButton = nullptr;
    QRadioButton* dynamicStitchingRadioButton = nullptr;
    QWidget* processLineWidget = nullptr;
    QWidget* fpsWidget = nullptr;
    QLabel* fpsLabel = nullptr;
    velmor::ComboBox* fpsComboBox = nullptr;
    QPushButton* fpsResetBtn = nullptr;
    SettingTitleCell* audioEditWidget = nullptr;
    QWidget* audioEditContainer = nullptr;
    QGroupBox* audioGroupBox = nullptr;
    QRadioButton* noneRadioBtn = nullptr;
    QRadioButton* lowRadioBtn = nullptr;
    QRadioButton* middleRadioBtn = nullptr;
    QRadioButton* highRadioBtn = nullptr;
    QCheckBox* windNoiseReductionCheckBox = nullptr;

    void setupUi(OrvaneSettingPage* page);
};

class OrvaneSettingPagePrivate {
public:
    explicit OrvaneSettingPagePrivate(OrvaneSettingPage* owner);
    ~OrvaneSettingPagePrivate();

    void init();
    void setStablization(RenderConfig::StabilizationMode mode);
    void updateProgress(int value);
    void updateSourceInformation(const SourceInfo& source, bool isPhoto);
    void updateFilterLuts(velmor::OrvaneType camera, const RenderConfig& config);
    // The shared edit step: nothing without items; else the change applied
    // to a copy of the current configuration, stored with a refresh.
    void edit(const std::function<void(RenderConfig&)>& change, const std::function<void()>& stamp = {});
    void onFpsActivated(const QString& text);
    void onFpsReset();
    void onColorSpaceSelected(int choice);
    void onLutSelected(const QString& name, const QStringList& names);
    void finishCalibration(bool ok);

    OrvaneSettingPage* page;
    bool m_isLogOrHdr = false;
    ProgressDialog* m_progressDialog = nullptr;
    CalibrationTipsDialog* m_calibrationTipsDialog = nullptr;
    QMap<int, QString> m_fpsTexts;
    // Set while a refresh loads the colour section: its selection changes are
    // shown, not stored.
    bool m_loadingColor = false;
    // What a calibration run on the pool reports to the page goes through
    // here; the page closes it as it goes, so a run that outlives the page
    // reports nothing.
    const std::shared_ptr<velmor::ReplyChannel> m_reply = velmor::ReplyChannel::make();
};
