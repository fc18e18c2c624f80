/*
 * Builds the page's widgets, turns user input into configuration edits and shows the configuration
 * of each finished frame. The constructor runs setupUi, then init, which connects the signals,
 * then onLanguageChange, which fills in the texts. Most controls hand legacypage::edit a lambda
 * that changes a RenderConfig, and stitchFrameFinished later sets the widgets from the job's
 * renderConfig. It does so with setters that emit neither clicked nor textActivated, the signals
 * the handlers listen to, so showing a frame starts no edit. The kModes table links combo items
 * and configuration values in both directions.
 */
#include "app/setting/page/quindlesettingpage.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/renderconfig.h"
#include "app/setting/cell/settingtitlecell.h"
#include "app/setting/page/legacypagekit.h"
#include "app/setting/page/settingworker.h"
#include "app/setting/page/sourceInformation/sourceinformationwidget.h"
#include "app/setting/page/stereosourcesummary.h"
#include "app/setting/syncdialog/quindleparamsyncdialog.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/combobox/combobox.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

using legacypage::lang;
using legacypage::make;

namespace {

// The modes of VR180 material by combo item: stereo_mode, the aspect ratio
// written with it and the language key of the item's text.
struct ModeEntry {
    int stereoMode;
    float aspect;
    const char* key;
};
// The position in this table is the combo item number: setupUi adds its items in this order,
// modeItemOf returns the position and onLanguageChange writes the texts by it. A new entry also
// needs an item in setupUi and a higher bound in the two loops that count to 3.
const ModeEntry kModes[] = {
    { RenderConfig::STEREO_MODE_SIDE_BY_SIDE, 2.0f, "Setting_Render_Mode_VR180" },
    { RenderConfig::STEREO_MODE_NONE, 1.0f, "Setting_Render_Mode_Left_Eye" }, // left eye
    { RenderConfig::STEREO_MODE_MONO, 1.0f, "Setting_Render_Mode_Right_Eye" }, // right eye
};

// The combo item that shows a stereo_mode; -1 outside 0..2.
int modeItemOf(int stereoMode)
{
    // STEREO_MODE_MONO, for example, is found at position 2, the right eye. On -1
    // stitchFrameFinished leaves the combo's selection as it was.
    for (int item = 0; item < 3; ++item) {
        if (kModes[item].stereoMode == stereoMode) {
            return item;
        }
    }
    return -1;
}

} // namespace

// The page owns this struct through a raw pointer and deletes it in its destructor. The members
// are plain pointers, so deleting the struct destroys no widget.
struct QuindleSettingPage::Form {
    QWidget* container = nullptr;
    SettingTitleCell* sourceInfomationTitleBar = nullptr;
    SourceInformationWidget* sourceInfomationContainer = nullptr;
    SettingTitleCell* editWidget = nullptr;
    QWidget* contentWidget = nullptr;
    QWidget* modeWidget = nullptr;
    QLabel* modeLabel = nullptr;
    velmor::ComboBox* modeComboBox = nullptr;
    QWidget* modeLineWidget = nullptr;
    QGroupBox* stabilizationWidget = nullptr;
    QCheckBox* freeViewCheckBox = nullptr;
    QRadioButton* offRadioBtn = nullptr;
    QRadioButton* freeViewRadioBtn = nullptr;
    QRadioButton* fullViewLockRadioBtn = nullptr;
    QWidget* stabilizationLineWidget = nullptr;
    QGroupBox* processWidget = nullptr;
    QCheckBox* maskCheckBox = nullptr;
    QCheckBox* defringeCheckBox = nullptr;
    QCheckBox* colorCorrectionCheckBox = nullptr;
    QCheckBox* opticalFlowCheckBox = nullptr;
    QCheckBox* gravityCorrectionCheckBox = nullptr;
    QWidget* processLineWidget = nullptr;
    QWidget* fpsWidget = nullptr;
    QLabel* fpsLabel = nullptr;
    velmor::ComboBox* fpsComboBox = nullptr;
    QPushButton* fpsResetBtn = nullptr;

    void setupUi(QuindleSettingPage* page);
};

// Creates the widgets from top to bottom, since the order of the addWidget and addRow calls is the
// order on screen. No signal is connected here, and the visible texts come later from
// onLanguageChange.
void QuindleSettingPage::Form::setupUi(QuindleSettingPage* page)
{
    using legacypage::addRow;
    page->setObjectName(QStringLiteral("QuindleSettingPage"));
    page->setWindowTitle(QStringLiteral("Form"));
    page->resize(270, 842);
    page->setMinimumWidth(270);
    page->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    auto* outer = new QVBoxLayout(page);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    container = make<QWidget>(page, "container");
    outer->addWidget(container);
    auto* rows = new QVBoxLayout(container);
    rows->setObjectName(QStringLiteral("verticalLayout_3"));
    rows->setSpacing(0);
    rows->setContentsMargins(0, 0, 0, 0);

    // The vertical policy Fixed keeps a row from growing when the page is taller than its content;
    // the horizontal policy still lets it follow the page's width.
    const auto fixedRow = [](QWidget* w) { w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); };

    sourceInfomationTitleBar = make<SettingTitleCell>(container, "sourceInfomationTitleBar", 36);
    fixedRow(sourceInfomationTitleBar);
    rows->addWidget(sourceInfomationTitleBar);
    sourceInfomationContainer = make<SourceInformationWidget>(container, "sourceInfomationContainer");
    sourceInfomationContainer->setMinimumHeight(200);
    fixedRow(sourceInfomationContainer);
    rows->addWidget(sourceInfomationContainer);
    editWidget = make<SettingTitleCell>(container, "editWidget", 36);
    fixedRow(editWidget);
    rows->addWidget(editWidget);

    contentWidget = make<QWidget>(container, "contentWidget");
    auto* content = new QVBoxLayout(contentWidget);
    content->setObjectName(QStringLiteral("verticalLayout_2"));
    content->setSpacing(0);
    content->setContentsMargins(0, 0, 0, 0);
    rows->addWidget(contentWidget);
    // The expanding spacer takes up the spare height below the content, so the rows stay together
    // at the top when stitchFrameFinished hides some of them.
    rows->addItem(new QSpacerItem(20, 758, QSizePolicy::Minimum, QSizePolicy::Expanding));

    modeWidget = make<QWidget>(contentWidget, "modeWidget", 85);
    fixedRow(modeWidget);
    modeLabel = make<QLabel>(modeWidget, "modeLabel");
    modeLabel->setGeometry(20, 10, 240, 16);
    modeComboBox = make<velmor::ComboBox>(modeWidget, "modeComboBox");
    modeComboBox->setGeometry(20, 40, 206, 25);
    modeComboBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // These texts are placeholders that the constructor replaces through onLanguageChange. Their
    // number and order matter, because setItemText and setCurrentIndex address the items by
    // position.
    modeComboBox->addItems({ QStringLiteral("VR180"), QStringLiteral("Left Eye"), QStringLiteral("Right Eye") });
    content->addWidget(modeWidget);
    modeLineWidget = make<QWidget>(contentWidget, "modeLineWidget", 1);
    fixedRow(modeLineWidget);
    content->addWidget(modeLineWidget);

    // The check box and the three radio buttons below are alternatives: stitchFrameFinished shows
    // either the one or the others. It also passes the same height of 170 to calculateHeight, so
    // change both places together.
    stabilizationWidget = legacypage::makeGroup(contentWidget, "stabilizationWidget", "verticalLayout_4", 170);
    fixedRow(stabilizationWidget);
    freeViewCheckBox = addRow<QCheckBox>(stabilizationWidget, "freeViewCheckBox", 20);
    offRadioBtn = addRow<QRadioButton>(stabilizationWidget, "offRadioBtn", 20);
    freeViewRadioBtn = addRow<QRadioButton>(stabilizationWidget, "freeViewRadioBtn", 20);
    fullViewLockRadioBtn = addRow<QRadioButton>(stabilizationWidget, "fullViewLockRadioBtn", 20);
    // A braced list in a range-for needs a single element type, hence the casts of check box and
    // radio buttons to their common base QWidget.
    for (QWidget* w : { static_cast<QWidget*>(freeViewCheckBox), static_cast<QWidget*>(offRadioBtn),
             static_cast<QWidget*>(freeViewRadioBtn), static_cast<QWidget*>(fullViewLockRadioBtn) }) {
        fixedRow(w);
    }
    for (QRadioButton* radio : { offRadioBtn, freeViewRadioBtn, fullViewLockRadioBtn }) {
        radio->setFocusPolicy(Qt::NoFocus);
    }
    legacypage::endGroup(stabilizationWidget, 13);
    content->addWidget(stabilizationWidget);
    stabilizationLineWidget = make<QWidget>(contentWidget, "stabilizationLineWidget", 1);
    fixedRow(stabilizationLineWidget);
    content->addWidget(stabilizationLineWidget);

    // The height of 200 appears again in the calculateHeight call of stitchFrameFinished and has
    // to stay equal to it.
    processWidget = legacypage::makeGroup(contentWidget, "processWidget", "verticalLayout_5", 200);
    fixedRow(processWidget);
    maskCheckBox = addRow<QCheckBox>(processWidget, "maskCheckBox", 20);
    maskCheckBox->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    defringeCheckBox = addRow<QCheckBox>(processWidget, "defringeCheckBox", 20);
    colorCorrectionCheckBox = addRow<QCheckBox>(processWidget, "colorCorrectionCheckBox", 20);
    opticalFlowCheckBox = addRow<QCheckBox>(processWidget, "opticalFlowCheckBox", 20);
    gravityCorrectionCheckBox = addRow<QCheckBox>(processWidget, "gravityCorrectionCheckBox", 20);
    for (QCheckBox* box :
        { maskCheckBox, defringeCheckBox, colorCorrectionCheckBox, opticalFlowCheckBox, gravityCorrectionCheckBox }) {
        box->setFocusPolicy(Qt::NoFocus);
        // The mask box keeps the Minimum horizontal policy set above; fixedRow would overwrite it
        // with Preferred.
        if (box != maskCheckBox) {
            fixedRow(box);
        }
    }
    legacypage::endGroup(processWidget, 0);
    content->addWidget(processWidget);
    processLineWidget = make<QWidget>(contentWidget, "processLineWidget", 1);
    fixedRow(processLineWidget);
    content->addWidget(processLineWidget);

    fpsWidget = make<QWidget>(contentWidget, "fpsWidget", 85);
    fixedRow(fpsWidget);
    fpsLabel = make<QLabel>(fpsWidget, "fpsLabel");
    fpsLabel->setGeometry(20, 10, 230, 16);
    fpsComboBox = make<velmor::ComboBox>(fpsWidget, "fpsComboBox");
    fpsComboBox->setGeometry(20, 40, 182, 26);
    fpsComboBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The item order has to follow the values of em_videoType, because stitchFrameFinished uses
    // that value directly as the item index. Item 0 is the one whose text depends on the language.
    legacypage::fillFpsCombo(fpsComboBox);
    fpsResetBtn = make<QPushButton>(fpsWidget, "fpsResetBtn");
    fpsResetBtn->setGeometry(206, 42, 20, 20);
    fpsResetBtn->setFixedSize(20, 20);
    fpsResetBtn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    fpsResetBtn->setFocusPolicy(Qt::NoFocus);
    content->addWidget(fpsWidget);
}

// Holds the signal handlers and the frame rate texts. It reaches the widgets through page->ui, so
// setupUi must have run before init is called.
class QuindleSettingPagePrivate {
public:
    explicit QuindleSettingPagePrivate(QuindleSettingPage* owner)
        : page(owner)
    {
    }

    // Uses the page to reach the dialog, so it has to run while the page still exists. The page's
    // destructor ensures this by resetting its shared pointer in its body, before the base class
    // is destroyed.
    ~QuindleSettingPagePrivate()
    {
        delete page->paramSyncDialog;
        page->paramSyncDialog = nullptr;
        m_fpsTexts.clear();
    }

    void init();
    void setStabilization(RenderConfig::StabilizationMode mode);
    void onModeActivated(const QString& text);
    void updateSourceInformation(const SourceInfo& source, bool isPhoto)
    {
        stereosummary::fill(page->ui->sourceInfomationContainer, source, isPhoto);
    }

    // A back pointer without ownership: the page owns this object, not the other way round.
    QuindleSettingPage* page;
    // Frame rate texts by number, handed to legacypage::fpsChoice with the chosen text. Entry 0
    // must match the text of combo item 0, so onLanguageChange renews both together.
    QMap<int, QString> m_fpsTexts;
};

// Common end of the stabilisation check box and the three radio buttons. Each call also overwrites
// gravity_correction, so a horizon correction that was switched off before comes back on with any
// change of the stabilisation mode.
void QuindleSettingPagePrivate::setStabilization(RenderConfig::StabilizationMode mode)
{
    legacypage::edit([mode](RenderConfig& c) {
        c.stab_mode = mode;
        // Horizon steady is anti-shake levelled by gravity (the record's
        // meaning of stab_mode 1); off and view lock keep it on as well.
        c.gravity_correction = true;
    });
}

// Finds the mode by comparing the item's text with the current translations. This works because
// onLanguageChange rewrites the items whenever the language changes, so both sides use the same
// language. Choosing the left eye, for example, matches the second entry and stores
// STEREO_MODE_NONE with an aspect ratio of 1.0. Without a match, mode and ratio keep their values.
void QuindleSettingPagePrivate::onModeActivated(const QString& text)
{
    legacypage::edit([text](RenderConfig& c) {
        for (const ModeEntry& mode : kModes) {
            if (text == lang(mode.key)) {
                c.stereo_mode = mode.stereoMode;
                c.aspect_ratio = mode.aspect;
                break;
            }
        }
        // Has to follow the loop, because it is passed the aspect ratio the loop may just have
        // changed: 2.0 for both eyes, 1.0 for a single eye.
        VePublicFunc::getPreviewResolution(
            c.dst_width, c.dst_height, RenderConfig::ProjectionMode(c.proj_mode), c.aspect_ratio);
    });
}

// Called once from the page's constructor, after setupUi and after the page's pointer to this
// object is set. The handlers use clicked and textActivated, which report user actions; with
// toggled or currentIndexChanged, each redraw from a frame could store the configuration again.
void QuindleSettingPagePrivate::init()
{
    QuindleSettingPage::Form* ui = page->ui;
    m_fpsTexts = legacypage::fpsTexts();

    ui->sourceInfomationTitleBar->setResetBtnVisible(false);
    page->bindTitleBar(ui->sourceInfomationTitleBar, ui->sourceInfomationContainer);
    ui->editWidget->setResetBtnVisible(true);
    page->bindTitleBar(ui->editWidget, ui->contentWidget);

    // Created once with the page and closed at once; the destructor of this object deletes it.
    page->paramSyncDialog = new QuindleParamSyncDialog(page);
    page->paramSyncDialog->close();

    QObject::connect(ui->editWidget, &SettingTitleCell::resetBtnClicked, page, &AbstractSettingPage::onResetBtnClicked);

    using Mode = RenderConfig::StabilizationMode;
    using legacypage::edit;
    // The combo itself is the context object, so the connection ends when the combo is destroyed.
    // Most connections below follow the same pattern.
    QObject::connect(ui->modeComboBox, &QComboBox::textActivated, ui->modeComboBox,
        [this](const QString& text) { onModeActivated(text); });
    // The check box knows only two modes: checked gives STAB_ANTI_SHAKE and unchecked STAB_OFF.
    // STAB_FULL_LOCK can be chosen only with the radio button for panoramic material.
    QObject::connect(ui->freeViewCheckBox, &QAbstractButton::clicked, ui->freeViewCheckBox,
        [this](bool checked) { setStabilization(checked ? Mode::STAB_ANTI_SHAKE : Mode::STAB_OFF); });
    // The radio handlers ignore the checked argument, since each button stands for one fixed mode.
    // They make their SettingWorker call directly, whereas the switches below pass theirs to edit
    // as a second function.
    QObject::connect(ui->offRadioBtn, &QAbstractButton::clicked, ui->offRadioBtn, [this](bool) {
        SettingWorker::executeSuperSteadyOffTimeData();
        setStabilization(Mode::STAB_OFF);
    });
    QObject::connect(ui->freeViewRadioBtn, &QAbstractButton::clicked, ui->freeViewRadioBtn, [this](bool) {
        SettingWorker::executeSuperSteadyFreeTimeData();
        setStabilization(Mode::STAB_ANTI_SHAKE);
    });
    QObject::connect(ui->fullViewLockRadioBtn, &QAbstractButton::clicked, ui->fullViewLockRadioBtn, [this](bool) {
        SettingWorker::executeSuperSteadyFullViewTimeData();
        setStabilization(Mode::STAB_FULL_LOCK);
    });
    // The usage record has no mask counter: the mask is counted with the
    // horizon correction, as the other settings panels count it.
    QObject::connect(ui->maskCheckBox, &QAbstractButton::clicked, ui->maskCheckBox, [](bool checked) {
        // Both lambdas capture checked by value, so they stay valid even if they run after this
        // handler has returned.
        edit([checked](RenderConfig& c) { c.use_mask = checked; },
            [checked] { SettingWorker::executeGravityCorrectionTimeData(checked); });
    });
    QObject::connect(ui->defringeCheckBox, &QAbstractButton::clicked, ui->defringeCheckBox, [](bool checked) {
        edit([checked](RenderConfig& c) { c.defringe_on = checked; },
            [checked] { SettingWorker::executeDefringeTimeData(checked); });
    });
    QObject::connect(
        ui->colorCorrectionCheckBox, &QAbstractButton::clicked, ui->colorCorrectionCheckBox, [](bool checked) {
            edit([checked](RenderConfig& c) { c.color_correction_on = checked; },
                [checked] { SettingWorker::executeColorCorrectionTimeData(checked); });
        });
    QObject::connect(ui->opticalFlowCheckBox, &QAbstractButton::clicked, ui->opticalFlowCheckBox, [](bool checked) {
        edit([checked](RenderConfig& c) { c.optical_flow_on = checked; },
            [checked] { SettingWorker::executeOpticalFlowTimeData(checked); });
    });
    QObject::connect(
        ui->gravityCorrectionCheckBox, &QAbstractButton::clicked, ui->gravityCorrectionCheckBox, [](bool checked) {
            edit([checked](RenderConfig& c) { c.gravity_correction = checked; },
                [checked] { SettingWorker::executeGravityCorrectionTimeData(checked); });
        });
    // The map is read when the user makes a choice, not when the signal is connected, so a text
    // renewed by a language change is seen here.
    QObject::connect(ui->fpsComboBox, &QComboBox::textActivated, ui->fpsComboBox,
        [this](const QString& text) { legacypage::fpsChoice(m_fpsTexts, page->ui->fpsComboBox, text); });

    QObject::connect(ui->fpsResetBtn, &QAbstractButton::clicked, page, &QuindleSettingPage::onFpsResetBtnClicked);
}

// The private object stores only the page pointer when it is constructed; the work that needs
// widgets waits for init. onLanguageChange comes last because it writes to the widgets and to the
// private object's m_fpsTexts. It is called explicitly so that the page has its texts without
// waiting for a language change.
QuindleSettingPage::QuindleSettingPage(QWidget* parent)
    : AbstractSettingPage(parent)
    , ui(new Form)
    , d(std::make_shared<QuindleSettingPagePrivate>(this))
{
    ui->setupUi(this);
    d->init();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

// Leaves the language manager first, because onLanguageChange uses both ui and d and must not be
// called once they are gone. The private object's destructor does not touch ui, so it may run
// after ui is deleted.
QuindleSettingPage::~QuindleSettingPage()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    delete ui;
    ui = nullptr;
    d.reset();
}

// While a JOB_PLAY job is current, the reset button of the edit section and the whole frame rate
// row are disabled. The other controls are left as they are.
void QuindleSettingPage::curJobTypeChanged(RenderJob::JobType type)
{
    const bool enable = type != RenderJob::JOB_PLAY;
    ui->editWidget->setResetBtnEnable(enable);
    ui->fpsWidget->setEnabled(enable);
}

// Redraws the page from the configuration the finished job carries, not from the stored item.
// Visibility depends on the kind of material, checked states on the configuration. Material that
// is neither VR180 nor panoramic is possible: it gets no source summary and no output mode, but
// still the stabilisation check box if it is a suitable video.
void QuindleSettingPage::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    if (!job) {
        return;
    }
    const RenderConfig& config = job->renderConfig;
    const SourceInfo& source = config.source_info;
    const int kind = source.media_kind;
    const bool vr180 = kind == SourceInfo::ORVANE_MEDIA_QUINDLE_VR180;
    const bool panorama = kind == SourceInfo::ORVANE_MEDIA_QUINDLE_360;

    d->updateSourceInformation(source, source.isImage());

    ui->sourceInfomationTitleBar->setVisible(vr180);
    ui->sourceInfomationContainer->setVisible(vr180);
    ui->modeWidget->setVisible(vr180);
    ui->modeLineWidget->setVisible(vr180);
    const int item = modeItemOf(config.stereo_mode);
    if (item >= 0) {
        ui->modeComboBox->setCurrentIndex(item);
    }

    // Photos and timelapse recordings get no stabilisation group, whatever their stab_mode says.
    const bool stabilisation = source.media_type == SourceInfo::MEDIA_TYPE_VIDEO && !source.is_timelapse;
    ui->stabilizationWidget->setVisible(stabilisation);
    ui->stabilizationLineWidget->setVisible(stabilisation);
    ui->freeViewCheckBox->setVisible(!panorama);
    ui->offRadioBtn->setVisible(panorama);
    ui->freeViewRadioBtn->setVisible(panorama);
    ui->fullViewLockRadioBtn->setVisible(panorama);
    // The hidden alternative is updated too, so both sets agree with stab_mode. A configuration
    // with STAB_FULL_LOCK leaves the check box unchecked, since the box stands for STAB_ANTI_SHAKE
    // alone.
    ui->freeViewCheckBox->setChecked(config.stab_mode == RenderConfig::STAB_ANTI_SHAKE);
    legacypage::setRadio(ui->offRadioBtn, config.stab_mode == RenderConfig::STAB_OFF);
    legacypage::setRadio(ui->freeViewRadioBtn, config.stab_mode == RenderConfig::STAB_ANTI_SHAKE);
    legacypage::setRadio(ui->fullViewLockRadioBtn, config.stab_mode == RenderConfig::STAB_FULL_LOCK);
    // Comes after the visibility of the group's rows is settled, as does the call for the process
    // group below.
    calculateHeight(ui->stabilizationWidget, 170);

    ui->maskCheckBox->setVisible(vr180);
    ui->colorCorrectionCheckBox->setVisible(!source.isSingleMedia());
    ui->opticalFlowCheckBox->setVisible(panorama);
    // Horizon correction is offered for photos only: for panoramic ones, and for VR180 ones that
    // show a single eye. A VR180 photo set to the left eye has the switch; setting it to both eyes
    // hides the switch with the next frame, while its stored value remains.
    ui->gravityCorrectionCheckBox->setVisible(
        source.isImage() && (panorama || (vr180 && config.stereo_mode != RenderConfig::STEREO_MODE_SIDE_BY_SIDE)));
    // The only switch shown for all material, so the process group always has at least one row.
    ui->defringeCheckBox->setVisible(true);
    ui->maskCheckBox->setChecked(config.use_mask);
    ui->defringeCheckBox->setChecked(config.defringe_on);
    ui->colorCorrectionCheckBox->setChecked(config.color_correction_on);
    ui->opticalFlowCheckBox->setChecked(config.optical_flow_on);
    ui->gravityCorrectionCheckBox->setChecked(config.gravity_correction);
    calculateHeight(ui->processWidget, 200);

    ui->fpsWidget->setVisible(source.isVideo());
    // The configuration value is the item index itself: 0 selects the item with the original frame
    // rate.
    ui->fpsComboBox->setCurrentIndex(config.em_videoType);
}

// The page supplies only the test for its own kind of item; selection and index are passed on to
// the shared check canSyncItemsOf.
bool QuindleSettingPage::canSync(const QList<int>& selected, int index)
{
    return canSyncItemsOf(selected, index, [](const SourceInfo& source) {
        // An item without metadata does not count as this camera's; the pointer is tested first
        // because the type is read through it.
        return source.metadata && source.metadata->type == velmor::ORVANE_TYPE_QUINDLE;
    });
}

void QuindleSettingPage::onFpsResetBtnClicked()
{
    legacypage::fpsReset(ui->fpsComboBox);
}

// Called by the constructor and again on a language change, so it may only set texts and must
// leave selections and checked states alone.
void QuindleSettingPage::onLanguageChange()
{
    ui->sourceInfomationTitleBar->setTitleText(lang("Setting_Information"));
    ui->editWidget->setTitleText(lang("Setting_Edit"));
    ui->modeLabel->setText(lang("Setting_Render_Mode"));
    // Changes the texts in place instead of refilling the combo, which keeps the current
    // selection. onModeActivated relies on these being exactly the texts lang returns for the same
    // keys.
    for (int item = 0; item < 3; ++item) {
        ui->modeComboBox->setItemText(item, lang(kModes[item].key));
    }
    ui->stabilizationWidget->setTitle(lang("SettingWidget_Stabilizaiton"));
    ui->freeViewCheckBox->setText(lang("SettingWidget_Free_View"));
    ui->offRadioBtn->setText(lang("Setting_Off"));
    ui->freeViewRadioBtn->setText(lang("SettingWidget_Horizon_Stabilization"));
    ui->fullViewLockRadioBtn->setText(lang("SettingWidget_Full_Lock"));
    ui->processWidget->setTitle(lang("SettingWidget_Process"));
    ui->maskCheckBox->setText(lang("Setting_Mask"));
    // The line breaks are taken out because the box stands in a row of fixed height; the optical
    // flow text is treated the same way.
    ui->defringeCheckBox->setText(legacypage::withoutNewlines(lang("SettingWidget_Defringe")));
    ui->colorCorrectionCheckBox->setText(lang("SettingWidget_Color_Correction"));
    ui->opticalFlowCheckBox->setText(legacypage::withoutNewlines(lang("SettingWidget_Optical_Flow")));
    ui->gravityCorrectionCheckBox->setText(lang("SettingWidget_Gravity_Correction"));
    ui->fpsLabel->setText(lang("SettingWidget_FPS"));
    const QString original = lang("SettingWidget_Original");
    // The combo item and the map entry have to change together, or a choice of the original frame
    // rate would be looked up with a text in the former language. The other frame rate texts do
    // not change with the language.
    ui->fpsComboBox->setItemText(0, original);
    d->m_fpsTexts[0] = original;
}
