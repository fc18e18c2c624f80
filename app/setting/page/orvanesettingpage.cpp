/*
 * Builds the page's widget tree, turns clicks on it into changes of a RenderConfig, and loads the
 * widgets again from the configuration of a finished render job. The constructor runs setupUi,
 * then init, then onLanguageChange, and each step relies on the one before: init dereferences
 * widgets, and onLanguageChange uses the progress dialog and the frame rate texts that init
 * creates. A click handler passes a small lambda to edit, which goes through legacypage::edit. The
 * way back is stitchFrameFinished, which sets both visibility and values. The two directions stay
 * apart because the handlers listen to clicked and textActivated, which Qt does not emit for
 * changes made by code.
 */
#include "app/setting/page/orvanesettingpage.h"

#include "app/calibration/calibrationmanager.h"
#include "app/calibration/calibrationtipsdialog.h"
#include "app/calibration/calibrationworker.h"
#include "app/mainwindow/progressdialog.h"
#include "app/project/data/datamanager.h"
#include "app/setting/cell/settingtitlecell.h"
#include "app/setting/page/legacypagekit.h"
#include "app/setting/page/orvanesettingpage_p.h"
#include "app/setting/page/settingworker.h"
#include "app/setting/page/sourceInformation/filterlutwidget.h"
#include "app/setting/page/sourceInformation/sourceinformationwidget.h"
#include "app/setting/syncdialog/orvaneparamsyncdialog.h"
#include "base/velog.h"
#include "external/qt_module/basewidget/combobox/combobox.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

const char* const kModule = "OrvaneSettingPage";

} // namespace

using legacypage::addRow;
using legacypage::endGroup;
using legacypage::lang;
using legacypage::make;
using legacypage::makeGroup;
using legacypage::setRadio;
using legacypage::withoutNewlines;

// Creates the widgets and layouts but gives them no visible text; onLanguageChange fills that in.
// The Form pointers are null until this has run, and the widgets belong to the Qt parent tree, not
// to Form.
void OrvaneSettingPage::Form::setupUi(OrvaneSettingPage* page)
{
    page->setObjectName(QStringLiteral("OrvaneSettingPage"));
    page->setWindowTitle(QStringLiteral("Form"));
    page->resize(313, 1575);
    page->setMinimumWidth(270);
    page->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    auto* grid = new QGridLayout(page);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    container = make<QWidget>(page, "container");
    container->setStyleSheet(QString());
    grid->addWidget(container, 0, 0);
    auto* rows = new QVBoxLayout(container);
    rows->setObjectName(QStringLiteral("verticalLayout_2"));
    rows->setSpacing(0);
    rows->setContentsMargins(0, 0, 0, 0);

    sourceInfomationTitleBar = make<SettingTitleCell>(container, "sourceInfomationTitleBar", 36);
    rows->addWidget(sourceInfomationTitleBar);
    sourceInfomationContainer = make<SourceInformationWidget>(container, "sourceInfomationContainer");
    sourceInfomationContainer->setMinimumHeight(200);
    rows->addWidget(sourceInfomationContainer);
    filterTitleWidget = make<SettingTitleCell>(container, "filterTitleWidget", 36);
    rows->addWidget(filterTitleWidget);
    filterContainer = make<FilterLutWidget>(container, "filterContainer", 190);
    rows->addWidget(filterContainer);
    editWidget = make<SettingTitleCell>(container, "editWidget", 36);
    rows->addWidget(editWidget);

    // The stitching, calibration, stabilisation, processing, enhancement and frame rate parts
    // share this one parent, so init can bind them to the editWidget title bar as a unit.
    editContent = make<QWidget>(container, "editContent");
    auto* edit = new QVBoxLayout(editContent);
    edit->setObjectName(QStringLiteral("verticalLayout"));
    edit->setSpacing(0);
    edit->setContentsMargins(0, 0, 0, 0);
    rows->addWidget(editContent);

    // The 140 is repeated in the calculateHeight call for this group in stitchFrameFinished, as
    // are the numbers of the stabilisation, processing and enhancement groups. Change both places
    // together.
    stitchingModeGroupBox = makeGroup(editContent, "stitchingModeGroupBox", "verticalLayout_4", 140);
    NormalRadioButton = addRow<QRadioButton>(stitchingModeGroupBox, "NormalRadioButton", 20);
    NormalRadioButton->setFocusPolicy(Qt::NoFocus);
    LensProtectorsRadioButton = addRow<QRadioButton>(stitchingModeGroupBox, "LensProtectorsRadioButton", 20);
    DiveModeRadioButton = addRow<QRadioButton>(stitchingModeGroupBox, "DiveModeRadioButton", 30);
    DiveModeRadioButton->setFocusPolicy(Qt::NoFocus);
    endGroup(stitchingModeGroupBox);
    edit->addWidget(stitchingModeGroupBox);
    stitchingModeLineWidget = make<QWidget>(editContent, "stitchingModeLineWidget", 1);
    edit->addWidget(stitchingModeLineWidget);

    calibrationWidget = make<QWidget>(editContent, "calibrationWidget", 86);
    auto* calibration = new QVBoxLayout(calibrationWidget);
    calibration->setObjectName(QStringLiteral("verticalLayout_7"));
    calibration->setSpacing(10);
    calibration->setContentsMargins(20, 10, 24, 20);
    auto* tips = make<QWidget>(calibrationWidget, "tipsContainer");
    auto* tipsRow = new QHBoxLayout(tips);
    tipsRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    tipsRow->setSpacing(2);
    tipsRow->setContentsMargins(0, 0, 0, 0);
    calibrationTipsLabel = make<QLabel>(tips, "calibrationTipsLabel");
    tipsRow->addWidget(calibrationTipsLabel);
    calibrationTipsBtn = make<QPushButton>(tips, "calibrationTipsBtn");
    calibrationTipsBtn->setFixedSize(20, 20);
    tipsRow->addWidget(calibrationTipsBtn);
    // The expanding spacer takes the spare width, so the label and the help button stay together
    // at the left.
    tipsRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    calibration->addWidget(tips);
    auto* operators = make<QWidget>(calibrationWidget, "operatorContainer");
    auto* operatorRow = new QHBoxLayout(operators);
    operatorRow->setObjectName(QStringLiteral("horizontalLayout_3"));
    operatorRow->setSpacing(2);
    operatorRow->setContentsMargins(0, 0, 0, 0);
    calibrationBtn = make<QPushButton>(operators, "calibrationBtn");
    // A dynamic property, which a Qt style sheet can select on to give this button a look of its
    // own.
    calibrationBtn->setProperty("type", QStringLiteral("noDefault"));
    calibrationBtn->setFixedSize(182, 24);
    operatorRow->addWidget(calibrationBtn);
    calibrationResetBtn = make<QPushButton>(operators, "calibrationResetBtn");
    calibrationResetBtn->setFixedSize(20, 20);
    operatorRow->addWidget(calibrationResetBtn);
    calibrationOutputBtn = make<QPushButton>(operators, "calibrationOutputBtn");
    calibrationOutputBtn->setFixedSize(20, 20);
    operatorRow->addWidget(calibrationOutputBtn);
    operatorRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    calibration->addWidget(operators);
    edit->addWidget(calibrationWidget);
    calibrationLineWidget = make<QWidget>(editContent, "calibrationLineWidget", 1);
    edit->addWidget(calibrationLineWidget);

    stabilizaitonGroupBox = makeGroup(editContent, "stabilizaitonGroupBox", "verticalLayout_5", 170);
    freeViewCheckBox = addRow<QCheckBox>(stabilizaitonGroupBox, "freeViewCheckBox", 20);
    offRadioBtn = addRow<QRadioButton>(stabilizaitonGroupBox, "offRadioBtn", 20);
    freeViewRadioBtn = addRow<QRadioButton>(stabilizaitonGroupBox, "freeViewRadioBtn", 20);
    fullViewLockRadioBtn = addRow<QRadioButton>(stabilizaitonGroupBox, "fullViewLockRadioBtn", 20);
    endGroup(stabilizaitonGroupBox);
    edit->addWidget(stabilizaitonGroupBox);
    stabilizationLineWidget = make<QWidget>(editContent, "stabilizationLineWidget", 1);
    edit->addWidget(stabilizationLineWidget);

    processGroupBox = makeGroup(editContent, "processGroupBox", "verticalLayout_6", 170);
    defrigeCheckBox = addRow<QCheckBox>(processGroupBox, "defrigeCheckBox", 20);
    defrigeCheckBox->setFocusPolicy(Qt::NoFocus);
    // The ticks set here and below are just starting values. No handler is connected yet, and
    // stitchFrameFinished replaces them with the state of the job's configuration.
    defrigeCheckBox->setChecked(true);
    colorCorrectionCheckBox = addRow<QCheckBox>(processGroupBox, "colorCorrectionCheckBox", 20);
    colorCorrectionCheckBox->setFocusPolicy(Qt::NoFocus);
    colorCorrectionCheckBox->setChecked(true);
    vignettingCheckBox = addRow<QCheckBox>(processGroupBox, "vignettingCheckBox", 20);
    gravityCorrectionCheckBox = addRow<QCheckBox>(processGroupBox, "gravityCorrectionCheckBox", 20);
    gravityCorrectionCheckBox->setFocusPolicy(Qt::NoFocus);
    gravityCorrectionCheckBox->setChecked(true);
    endGroup(processGroupBox);
    edit->addWidget(processGroupBox);
    spaceLineWidget = make<QWidget>(editContent, "spaceLineWidget", 1);
    edit->addWidget(spaceLineWidget);

    stitchEnhanceGroupBox = makeGroup(editContent, "stitchEnhanceGroupBox", "verticalLayout_3", 140);
    offRadioButton = addRow<QRadioButton>(stitchEnhanceGroupBox, "offRadioButton");
    opticalFlowRadioButton = addRow<QRadioButton>(stitchEnhanceGroupBox, "opticalFlowRadioButton");
    dynamicStitchingRadioButton = addRow<QRadioButton>(stitchEnhanceGroupBox, "dynamicStitchingRadioButton");
    endGroup(stitchEnhanceGroupBox);
    edit->addWidget(stitchEnhanceGroupBox);
    processLineWidget = make<QWidget>(editContent, "processLineWidget", 1);
    edit->addWidget(processLineWidget);

    // This block has no layout: its children sit at fixed coordinates. The combo box ends at x =
    // 20 + 182 = 202 and the reset button starts at 206, so a wider combo box means moving the
    // button too.
    fpsWidget = make<QWidget>(editContent, "fpsWidget", 85);
    fpsLabel = make<QLabel>(fpsWidget, "fpsLabel");
    fpsLabel->setGeometry(20, 10, 230, 16);
    fpsComboBox = make<velmor::ComboBox>(fpsWidget, "fpsComboBox");
    fpsComboBox->setGeometry(20, 40, 182, 26);
    // The entries have to be in place before the first onLanguageChange, which rewrites the text
    // of item 0. Their order matters as well, since stitchFrameFinished uses em_videoType as the
    // index.
    legacypage::fillFpsCombo(fpsComboBox);
    fpsResetBtn = make<QPushButton>(fpsWidget, "fpsResetBtn");
    fpsResetBtn->setGeometry(206, 42, 20, 20);
    fpsResetBtn->setFocusPolicy(Qt::NoFocus);
    edit->addWidget(fpsWidget);

    audioEditWidget = make<SettingTitleCell>(container, "audioEditWidget", 36);
    rows->addWidget(audioEditWidget);
    // The audio part hangs on container, beside editContent and not inside it, because it has its
    // own title bar with its own reset button.
    audioEditContainer = make<QWidget>(container, "audioEditContainer");
    auto* audio = new QVBoxLayout(audioEditContainer);
    audio->setObjectName(QStringLiteral("verticalLayout_9"));
    audio->setSpacing(0);
    audio->setContentsMargins(0, 0, 0, 0);
    audioGroupBox = makeGroup(audioEditContainer, "audioGroupBox", "verticalLayout_8", 200);
    noneRadioBtn = addRow<QRadioButton>(audioGroupBox, "noneRadioBtn");
    lowRadioBtn = addRow<QRadioButton>(audioGroupBox, "lowRadioBtn");
    middleRadioBtn = addRow<QRadioButton>(audioGroupBox, "middleRadioBtn");
    highRadioBtn = addRow<QRadioButton>(audioGroupBox, "highRadioBtn");
    windNoiseReductionCheckBox = addRow<QCheckBox>(audioGroupBox, "windNoiseReductionCheckBox");
    endGroup(audioGroupBox);
    audio->addWidget(audioGroupBox);
    rows->addWidget(audioEditContainer);
}

// Only stores the owner. The page is still being constructed here and its Form holds null
// pointers, so everything that touches widgets waits for init.
OrvaneSettingPagePrivate::OrvaneSettingPagePrivate(OrvaneSettingPage* owner)
    : page(owner)
{
}

// Reached through d.reset() in the page's destructor, before the QWidget base deletes its
// children. The dialogs are children of the page, and deleting a child takes it out of its
// parent's list, so Qt does not delete them a second time. page->ui is already null at this point
// and must not be used here.
OrvaneSettingPagePrivate::~OrvaneSettingPagePrivate()
{
    delete m_progressDialog;
    delete m_calibrationTipsDialog;
    delete page->paramSyncDialog;
    // The pointer is a member of the page, not of this object, and the page lives on for a moment,
    // so it must not keep the address of the deleted dialog.
    page->paramSyncDialog = nullptr;
}

// The click handlers of the page change the configuration through this one call. The change lambda
// gets the configuration by reference and should set just the fields of its control; stamp may be
// empty, as it is for noise reduction and vignetting.
void OrvaneSettingPagePrivate::edit(
    const std::function<void(RenderConfig&)>& change, const std::function<void()>& stamp)
{
    legacypage::edit(change, stamp);
}

// Writes the mode and turns gravity correction on with it, whatever the flag was before: after
// gravity_correction = false, choosing off gives stab_mode off and gravity_correction true. No
// stamp is passed to edit, so the radio button handlers call SettingWorker themselves.
void OrvaneSettingPagePrivate::setStablization(RenderConfig::StabilizationMode mode)
{
    edit([mode](RenderConfig& c) {
        c.stab_mode = mode;
        // Horizon steady is anti-shake levelled by gravity; off and view lock
        // keep the horizon correction on as well.
        c.gravity_correction = true;
    });
}

// The chosen entry arrives as text and is handed on with m_fpsTexts, so the map and the combo box
// must hold the same strings. onLanguageChange keeps entry 0 of both in step.
void OrvaneSettingPagePrivate::onFpsActivated(const QString& text)
{
    legacypage::fpsChoice(m_fpsTexts, page->ui->fpsComboBox, text);
}

void OrvaneSettingPagePrivate::onFpsReset()
{
    legacypage::fpsReset(page->ui->fpsComboBox);
}

// Needs the widgets from setupUi and must run once per page: a second run would connect the
// handlers twice and replace the dialog pointers. It has to finish before onLanguageChange, which
// dereferences m_progressDialog.
void OrvaneSettingPagePrivate::init()
{
    OrvaneSettingPage::Form* ui = page->ui;
    m_progressDialog = new ProgressDialog(page);
    m_progressDialog->setValueColor(QColor(255, 255, 255));
    m_progressDialog->setBackgroundColor(QColor(73, 73, 73));
    m_progressDialog->setForegroundColor(QColor(69, 164, 161));
    m_progressDialog->hide();
    m_calibrationTipsDialog = new CalibrationTipsDialog(page);
    m_calibrationTipsDialog->hide();
    // The pointer is a member the page inherits, yet the dialog is created here and deleted in
    // this class's destructor.
    page->paramSyncDialog = new OrvaneParamSyncDialog(page);
    page->paramSyncDialog->hide();

    // Reset buttons are shown on the two sections whose resetBtnClicked is connected further down;
    // the source and filter sections have none.
    ui->editWidget->setResetBtnVisible(true);
    ui->audioEditWidget->setResetBtnVisible(true);
    ui->sourceInfomationTitleBar->setResetBtnVisible(false);
    ui->filterTitleWidget->setResetBtnVisible(false);
    page->bindTitleBar(ui->editWidget, ui->editContent);
    page->bindTitleBar(ui->audioEditWidget, ui->audioEditContainer);
    page->bindTitleBar(ui->sourceInfomationTitleBar, ui->sourceInfomationContainer);
    page->bindTitleBar(ui->filterTitleWidget, ui->filterContainer);

    m_fpsTexts = legacypage::fpsTexts();

    using Mode = RenderConfig::StabilizationMode;
    // Handlers use clicked and not toggled. Qt emits toggled for setChecked as well, so with
    // toggled the loading done in stitchFrameFinished would be stored again as if the user had
    // made the change.
    QObject::connect(ui->NormalRadioButton, &QAbstractButton::clicked, page, [this](bool) {
        edit(
            [](RenderConfig& c) {
                c.lens_cover_mode = 0;
                // The with_ fields remember the chosen enhancement while the plain fields are what
                // applies now. Example: with optical flow chosen, with_optical_flow_on is true;
                // dive mode sets optical_flow_on to false, and coming back to normal copies the
                // true back.
                c.optical_flow_on = c.with_optical_flow_on;
                c.use_dynamic_stitch = c.with_dynamic_stitch;
            },
            &SettingWorker::executeNormalClickedTimeData);
    });
    QObject::connect(ui->DiveModeRadioButton, &QAbstractButton::clicked, page, [this](bool) {
        edit(
            [](RenderConfig& c) {
                c.lens_cover_mode = 1;
                // Both enhancements go off in dive mode, but the with_ fields are left alone on
                // purpose of the way back: clearing them here would lose the choice that the other
                // two modes restore.
                c.optical_flow_on = false;
                c.use_dynamic_stitch = false;
            },
            &SettingWorker::executeDiveClickedTimeData);
    });
    QObject::connect(ui->LensProtectorsRadioButton, &QAbstractButton::clicked, page, [this](bool) {
        edit(
            [](RenderConfig& c) {
                // Mode 2 differs from normal in this number alone; the remembered enhancement is
                // restored in the same way. stitchFrameFinished reads the numbers back as 1 for
                // dive, 2 for protectors and anything else for normal.
                c.lens_cover_mode = 2;
                c.optical_flow_on = c.with_optical_flow_on;
                c.use_dynamic_stitch = c.with_dynamic_stitch;
            },
            &SettingWorker::executeLensProtectorsClickedTimeData);
    });
    // Single media get this one checkbox in place of the three radio buttons, so full lock cannot
    // be chosen through it.
    QObject::connect(ui->freeViewCheckBox, &QAbstractButton::clicked, page,
        [this](bool checked) { setStablization(checked ? Mode::STAB_ANTI_SHAKE : Mode::STAB_OFF); });
    QObject::connect(ui->offRadioBtn, &QAbstractButton::clicked, page, [this](bool) {
        // The stamp is called directly here and not through edit, so the test for an existing item
        // has to be made by hand. The same holds for the next two handlers. setStablization needs
        // no such test, since edit does nothing without items.
        if (DataManager::instance()->getRenderConfigCount() > 0) {
            SettingWorker::executeSuperSteadyOffTimeData();
        }
        setStablization(Mode::STAB_OFF);
    });
    QObject::connect(ui->freeViewRadioBtn, &QAbstractButton::clicked, page, [this](bool) {
        if (DataManager::instance()->getRenderConfigCount() > 0) {
            SettingWorker::executeSuperSteadyFreeTimeData();
        }
        // Despite the button's name, the mode stored is STAB_ANTI_SHAKE, the same one the checkbox
        // for single media stores when ticked.
        setStablization(Mode::STAB_ANTI_SHAKE);
    });
    QObject::connect(ui->fullViewLockRadioBtn, &QAbstractButton::clicked, page, [this](bool) {
        if (DataManager::instance()->getRenderConfigCount() > 0) {
            SettingWorker::executeSuperSteadyFullViewTimeData();
        }
        setStablization(Mode::STAB_FULL_LOCK);
    });
    // The checked state is captured by value in both lambdas, so the stored flag and the stamp get
    // the same value.
    QObject::connect(ui->gravityCorrectionCheckBox, &QAbstractButton::clicked, page, [this](bool checked) {
        edit([checked](RenderConfig& c) { c.gravity_correction = checked; },
            [checked] { SettingWorker::executeGravityCorrectionTimeData(checked); });
    });
    QObject::connect(ui->colorCorrectionCheckBox, &QAbstractButton::clicked, page, [this](bool checked) {
        edit([checked](RenderConfig& c) { c.color_correction_on = checked; },
            [checked] { SettingWorker::executeColorCorrectionTimeData(checked); });
    });
    // Writes 1 or 0, while stitchFrameFinished shows 2 as ticked too. An item with lsc_mode 2
    // therefore goes to 0 when unticked and to 1 when ticked again.
    QObject::connect(ui->vignettingCheckBox, &QAbstractButton::clicked, page,
        [this](bool checked) { edit([checked](RenderConfig& c) { c.lsc_mode = checked ? 1 : 0; }); });
    QObject::connect(ui->defrigeCheckBox, &QAbstractButton::clicked, page, [this](bool checked) {
        edit([checked](RenderConfig& c) { c.defringe_on = checked; },
            [checked] { SettingWorker::executeDefringeTimeData(checked); });
    });
    // Clears the remembered with_ fields along with the active ones. If they kept their values,
    // the next click on normal or lens protectors would switch the enhancement on again.
    QObject::connect(ui->offRadioButton, &QAbstractButton::clicked, page, [this](bool) {
        edit([](RenderConfig& c) {
            c.optical_flow_on = c.with_optical_flow_on = false;
            c.use_dynamic_stitch = c.with_dynamic_stitch = false;
        });
    });
    QObject::connect(ui->opticalFlowRadioButton, &QAbstractButton::clicked, page, [this](bool checked) {
        edit(
            [](RenderConfig& c) {
                c.optical_flow_on = c.with_optical_flow_on = true;
                c.use_dynamic_stitch = c.with_dynamic_stitch = false;
            },
            [checked] { SettingWorker::executeOpticalFlowTimeData(checked); });
    });
    // Dynamic stitching sets optical flow as well. stitchFrameFinished depends on that: it selects
    // this radio button only if both flags are on, and the optical flow one if use_dynamic_stitch
    // is off.
    QObject::connect(ui->dynamicStitchingRadioButton, &QAbstractButton::clicked, page, [this](bool) {
        edit([](RenderConfig& c) {
            c.optical_flow_on = c.with_optical_flow_on = true;
            c.use_dynamic_stitch = c.with_dynamic_stitch = true;
        });
    });
    // textActivated is emitted for a choice by the user, not for setCurrentIndex, so loading the
    // frame rate from a job does not come back here as an edit.
    QObject::connect(
        ui->fpsComboBox, &QComboBox::textActivated, page, [this](const QString& text) { onFpsActivated(text); });
    QObject::connect(ui->fpsResetBtn, &QAbstractButton::clicked, page, [this](bool) { onFpsReset(); });
    QObject::connect(ui->windNoiseReductionCheckBox, &QAbstractButton::clicked, page,
        [this](bool checked) { edit([checked](RenderConfig& c) { c.wind_noise_reduction = checked; }); });
    // The position in the array is the stored noise_reduction_level: none 0, low 1, middle 2, high
    // 3. stitchFrameFinished uses the same order, so change both arrays together.
    QRadioButton* const levels[] = { ui->noneRadioBtn, ui->lowRadioBtn, ui->middleRadioBtn, ui->highRadioBtn };
    for (int level = 0; level < 4; ++level) {
        // level must be captured by value; a reference to the loop variable would dangle by the
        // time the button is clicked.
        QObject::connect(levels[level], &QAbstractButton::clicked, page,
            [this, level](bool) { edit([level](RenderConfig& c) { c.noise_reduction_level = level; }); });
    }

    QObject::connect(ui->editWidget, &SettingTitleCell::resetBtnClicked, page, &AbstractSettingPage::onResetBtnClicked);
    QObject::connect(
        ui->audioEditWidget, &SettingTitleCell::resetBtnClicked, page, &AbstractSettingPage::onAudioResetBtnClicked);

    // The callback is stored in a worker that CalibrationManager hands out as a shared pointer, so
    // it can outlast the page. It captures a QPointer, which turns null when the page is
    // destroyed, and not this. Without a worker no progress is connected.
    if (std::shared_ptr<CalibrationWorker> worker = CalibrationManager::instance()->worker(velmor::ORVANE_TYPE_TARVO)) {
        QPointer<OrvaneSettingPage> guard(page);
        worker->setProgress([guard](int value) {
            if (guard) {
                guard->d->updateProgress(value);
            }
        });
    }

    QObject::connect(
        ui->calibrationTipsBtn, &QAbstractButton::clicked, page, &OrvaneSettingPage::onCalibrationTipsBtnClicked);
    QObject::connect(ui->calibrationBtn, &QAbstractButton::clicked, page, &OrvaneSettingPage::onCalibrationBtnClicked);
    QObject::connect(
        ui->calibrationResetBtn, &QAbstractButton::clicked, page, &OrvaneSettingPage::onCalibrationResetBtnClicked);
    QObject::connect(
        ui->calibrationOutputBtn, &QAbstractButton::clicked, page, &OrvaneSettingPage::onCalibrationOutputBtnClicked);
    QObject::connect(ui->filterContainer, &FilterLutWidget::colorSpaceSelected, page,
        [this](FilterLutWidget::FilterColorSpace space) { onColorSpaceSelected(int(space)); });
    QObject::connect(ui->filterContainer, &FilterLutWidget::lutFileNameSelected, page,
        [this](const QString& name, const QStringList& names) { onLutSelected(name, names); });
}

// ui is initialised before d, in the order the header declares them. The private object gets a
// pointer to a page that is still under construction, which is fine as its constructor merely
// stores it.
OrvaneSettingPage::OrvaneSettingPage(QWidget* parent)
    : AbstractSettingPage(parent)
    , ui(new Form)
    , d(std::make_shared<OrvaneSettingPagePrivate>(this))
{
    ui->setupUi(this);
    d->init();
    // Registered only after setupUi and init, so a language change can find the widgets and
    // dialogs it writes to. The direct call that follows supplies the first texts, and inside a
    // constructor it resolves to this class's own version.
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

// The order matters: first no more language changes, which would write through ui, then no more
// calibration replies, then the data they use goes away.
OrvaneSettingPage::~OrvaneSettingPage()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    d->m_reply->close();
    // Frees the struct of pointers, not the widgets; those are children of the page and are
    // deleted by the QWidget base.
    delete ui;
    ui = nullptr;
    d.reset();
}

// While the job type is JOB_PLAY, calibration, frame rate and both section resets are disabled.
// The other controls are not touched here and keep their state.
void OrvaneSettingPage::curJobTypeChanged(RenderJob::JobType type)
{
    const bool enable = type != RenderJob::JOB_PLAY;
    ui->calibrationWidget->setEnabled(enable);
    ui->fpsWidget->setEnabled(enable);
    ui->editWidget->setResetBtnEnable(enable);
    ui->audioEditWidget->setResetBtnEnable(enable);
}

// Loads the page in two layers: the media and its metadata decide which controls are visible, and
// the configuration decides their values. Values are also set on hidden controls, so they are
// right when a later frame shows them. A null job is logged and leaves the page as it was.
void OrvaneSettingPage::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    if (!job) {
        logW(kModule, "stitchFrameFinished", __LINE__, "renderJob is nullptr");
        return;
    }
    const RenderConfig& config = job->renderConfig;
    const SourceInfo& source = config.source_info;
    // Stands in when the source has no metadata, so the tests below can read meta without checking
    // for null. It must stay in this scope, because meta may refer to it until the end of the
    // method.
    const velmor::OrvaneMetadata empty;
    const velmor::OrvaneMetadata& meta = source.metadata ? *source.metadata : empty;
    const int camera = int(meta.type);

    d->updateSourceInformation(source, source.isImage());
    d->updateFilterLuts(meta.type, config);

    // Footage that is already stitched loses the controls that depend on the separate lens images
    // or their correction; the tests below repeat this condition.
    const bool notStitched = !meta.stitched;
    const bool single = source.isSingleMedia();
    // Interval shots count as video for stabilisation, although the frame rate section further
    // down asks isVideo() alone.
    const bool video = source.media_type == SourceInfo::MEDIA_TYPE_VIDEO || source.isInterval();

    // Besides normal, a Kestra offers dive mode, and a Tarvo or Tarvo Max offers lens protectors.
    // For other cameras the whole group is hidden.
    const bool stitchMode = (camera == velmor::ORVANE_TYPE_KESTRA || camera == velmor::ORVANE_TYPE_TARVO
                                || camera == velmor::ORVANE_TYPE_TARVO_MAX)
        && notStitched;
    ui->stitchingModeGroupBox->setVisible(stitchMode);
    ui->stitchingModeLineWidget->setVisible(stitchMode);
    ui->LensProtectorsRadioButton->setVisible(
        camera == velmor::ORVANE_TYPE_TARVO || camera == velmor::ORVANE_TYPE_TARVO_MAX);
    ui->DiveModeRadioButton->setVisible(camera == velmor::ORVANE_TYPE_KESTRA);
    setRadio(ui->LensProtectorsRadioButton, config.lens_cover_mode == 2);
    setRadio(ui->DiveModeRadioButton, config.lens_cover_mode == 1);
    // Normal is the fallback and not a test for 0, so an unexpected value such as 5 still selects
    // a button.
    setRadio(ui->NormalRadioButton, config.lens_cover_mode != 1 && config.lens_cover_mode != 2);

    // Goes by the kind of media and not by the camera type, so other media from the same cameras
    // do not get the calibration controls.
    const bool calibration = (source.media_kind == SourceInfo::ORVANE_MEDIA_TARVO_360
                                 || source.media_kind == SourceInfo::ORVANE_MEDIA_TARVO_MAX_360)
        && notStitched;
    ui->calibrationWidget->setVisible(calibration);
    ui->calibrationLineWidget->setVisible(calibration);
    // Resetting and exporting need a calibration in use, which a non-empty rig_fn stands for.
    ui->calibrationResetBtn->setEnabled(!config.rig_fn.isEmpty());
    ui->calibrationOutputBtn->setEnabled(!config.rig_fn.isEmpty());

    const bool stabilisation = video && meta.hasImu && notStitched;
    ui->stabilizaitonGroupBox->setVisible(stabilisation);
    ui->stabilizationLineWidget->setVisible(stabilisation);
    ui->freeViewCheckBox->setVisible(single);
    ui->freeViewCheckBox->setChecked(config.stab_mode == 1);
    // The index is compared with stab_mode directly, so the order off, free view, full lock must
    // follow the numeric values of the enum. Example: stab_mode 2 selects full lock, and the
    // checkbox above, which tests for 1, stays unticked.
    QRadioButton* const stab[] = { ui->offRadioBtn, ui->freeViewRadioBtn, ui->fullViewLockRadioBtn };
    for (int i = 0; i < 3; ++i) {
        stab[i]->setVisible(!single);
        setRadio(stab[i], config.stab_mode == i);
    }

    ui->colorCorrectionCheckBox->setVisible(!single && notStitched);
    ui->colorCorrectionCheckBox->setChecked(config.color_correction_on);
    // Offered for images only; for video, setStablization sets the flag together with the mode.
    ui->gravityCorrectionCheckBox->setVisible(source.isImage() && notStitched);
    ui->gravityCorrectionCheckBox->setChecked(config.gravity_correction);
    ui->vignettingCheckBox->setVisible(notStitched && meta.needLensShading > 0);
    ui->vignettingCheckBox->setChecked(config.lsc_mode == 1 || config.lsc_mode == 2);
    // Defringe is shown for all media, so the processing group has at least one row even when the
    // other three are hidden.
    ui->defrigeCheckBox->setVisible(true);
    ui->defrigeCheckBox->setChecked(config.defringe_on);

    const bool enhance = meta.layoutKind == velmor::EM_LAYOUT_PANORAMA_360 && notStitched;
    ui->stitchEnhanceGroupBox->setVisible(enhance);
    ui->offRadioButton->setVisible(enhance);
    ui->opticalFlowRadioButton->setVisible(enhance);
    ui->dynamicStitchingRadioButton->setVisible(enhance);
    // In dive mode both enhancements are locked, because their handlers would switch on the very
    // flags the dive handler turned off. The off button stays usable.
    ui->opticalFlowRadioButton->setEnabled(config.lens_cover_mode != 1);
    ui->dynamicStitchingRadioButton->setEnabled(config.lens_cover_mode != 1);
    setRadio(ui->offRadioButton, !config.optical_flow_on && !config.use_dynamic_stitch);
    // Dynamic stitching is tested first because it is stored with optical flow on as well; the
    // other order would show it as optical flow. Example: both flags true in normal mode selects
    // dynamic stitching and clears optical flow. With use_dynamic_stitch true but optical_flow_on
    // false, none of the three is selected.
    if (config.use_dynamic_stitch) {
        setRadio(ui->dynamicStitchingRadioButton, config.optical_flow_on && config.lens_cover_mode != 1);
        setRadio(ui->opticalFlowRadioButton, false);
    } else if (config.optical_flow_on) {
        setRadio(ui->dynamicStitchingRadioButton, false);
        setRadio(ui->opticalFlowRadioButton, config.lens_cover_mode != 1);
    }

    ui->fpsWidget->setVisible(source.isVideo());
    // The configuration value is the combo box index itself, with 0 for the entry onLanguageChange
    // names as the original rate.
    ui->fpsComboBox->setCurrentIndex(config.em_videoType);

    const bool audio = source.has_ambisonic;
    ui->audioEditWidget->setVisible(audio);
    ui->audioGroupBox->setVisible(audio);
    ui->windNoiseReductionCheckBox->setChecked(config.wind_noise_reduction);
    QRadioButton* const levels[] = { ui->noneRadioBtn, ui->lowRadioBtn, ui->middleRadioBtn, ui->highRadioBtn };
    for (int i = 0; i < 4; ++i) {
        setRadio(levels[i], config.noise_reduction_level == i);
    }

    // The heights come last, after the visibility of the rows has been set for this job.
    calculateHeight(ui->stitchingModeGroupBox, 140);
    calculateHeight(ui->stabilizaitonGroupBox, 170);
    // isVisibleTo(this) asks whether the group would show if the page did. isVisible would be
    // false whenever the page itself is hidden, and the height would then not be updated.
    if (ui->stitchEnhanceGroupBox->isVisibleTo(this)) {
        calculateHeight(ui->stitchEnhanceGroupBox, 140);
    }
    calculateHeight(ui->processGroupBox, 170);
}

// The predicate turns down sources from a Zelko camera. A source without metadata passes it, since
// its type cannot be tested.
bool OrvaneSettingPage::canSync(const QList<int>& selected, int index)
{
    return canSyncItemsOf(selected, index, [](const SourceInfo& source) {
        return !(source.metadata && source.metadata->type == velmor::ORVANE_TYPE_ZELKO);
    });
}

// Runs once from the constructor and again as the language listener, so it must set texts only and
// leave the values of the controls alone.
void OrvaneSettingPage::onLanguageChange()
{
    ui->sourceInfomationTitleBar->setTitleText(lang("Setting_Information"));
    ui->filterTitleWidget->setTitleText(lang("Setting_Information_Fillter"));
    ui->editWidget->setTitleText(lang("SettingWidget_Stitch"));
    ui->audioEditWidget->setTitleText(lang("Output_Setting_Audio"));
    ui->stitchingModeGroupBox->setTitle(lang("SettingWidget_StitchMode"));
    ui->NormalRadioButton->setText(lang("Setting_Normal"));
    ui->DiveModeRadioButton->setText(lang("Setting_DiveMode"));
    ui->LensProtectorsRadioButton->setText(lang("Setting_Lens_Protectors"));
    ui->calibrationTipsLabel->setText(lang("Setting_Calibration"));
    ui->calibrationBtn->setText(lang("Setting_Calibration"));
    ui->calibrationTipsBtn->setToolTip(lang("Setting_Calibration_Help"));
    ui->stabilizaitonGroupBox->setTitle(lang("SettingWidget_Stabilizaiton"));
    ui->freeViewCheckBox->setText(lang("SettingWidget_Free_View"));
    ui->offRadioBtn->setText(lang("Setting_Off"));
    ui->freeViewRadioBtn->setText(lang("SettingWidget_Horizon_Stabilization"));
    ui->fullViewLockRadioBtn->setText(lang("SettingWidget_Full_Lock"));
    ui->processGroupBox->setTitle(lang("SettingWidget_Process"));
    // Line breaks are removed from the translation so that the text stays on one line; the optical
    // flow and wind noise texts get the same treatment.
    ui->defrigeCheckBox->setText(withoutNewlines(lang("SettingWidget_Defringe")));
    ui->gravityCorrectionCheckBox->setText(lang("SettingWidget_Gravity_Correction"));
    ui->colorCorrectionCheckBox->setText(lang("SettingWidget_Color_Correction"));
    ui->vignettingCheckBox->setText(lang("SettingWidget_Vignetting_Optimize"));
    ui->fpsLabel->setText(lang("SettingWidget_FPS"));
    const QString original = lang("SettingWidget_Original");
    // The combo box item and entry 0 of m_fpsTexts must change together. If one kept the old
    // language, the text passed to onFpsActivated would no longer match the map.
    ui->fpsComboBox->setItemText(0, original);
    d->m_fpsTexts[0] = original;
    ui->stitchEnhanceGroupBox->setTitle(lang("Setting_Stitch_Enhancement"));
    ui->offRadioButton->setText(lang("Setting_Stitch_Enhancement_Off"));
    ui->opticalFlowRadioButton->setText(withoutNewlines(lang("SettingWidget_Optical_Flow")));
    ui->dynamicStitchingRadioButton->setText(lang("Preview_Dynamic_Stitching"));
    d->m_progressDialog->setText(lang("Setting_Calibration"), QString());
    ui->audioGroupBox->setTitle(lang("Preview_Setting_Audio_Noise_Level"));
    ui->windNoiseReductionCheckBox->setText(withoutNewlines(lang("Output_Setting_Wind_Noise_Protection")));
    ui->noneRadioBtn->setText(lang("Preview_Setting_Audio_Noise_Off"));
    ui->lowRadioBtn->setText(lang("Preview_Setting_Audio_Noise_Low"));
    ui->middleRadioBtn->setText(lang("Preview_Setting_Audio_Noise_Medium"));
    ui->highRadioBtn->setText(lang("Preview_Setting_Audio_Noise_High"));
}
