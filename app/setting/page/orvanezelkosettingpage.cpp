/*
 * Builds the settings page for items of the ZELKO camera type and ties its widgets to the current
 * item's render configuration. A finished stitch job brings values in through stitchFrameFinished,
 * while user actions go back either as direct edits or, for convergence and translation, as tasks
 * on a worker thread. Calibration runs on the pool and reports to the page through a reply channel
 * that closes when the page goes. The form has to be built before signals are connected, and both
 * must be done before texts are filled in.
 */
#include "app/setting/page/orvanezelkosettingpage.h"

#include "app/calibration/calibrationmanager.h"
#include "app/calibration/calibrationspace.h"
#include "app/calibration/calibrationworker.h"
#include "app/mainwindow/progressdialog.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/renderconfig.h"
#include "app/setting/cell/settingadjustcell.h"
#include "app/setting/cell/settingtitlecell.h"
#include "app/setting/mediaproc/orvanezelkoworkerthread.h"
#include "app/setting/page/legacypagekit.h"
#include "app/setting/page/settingworker.h"
#include "app/setting/page/sourceInformation/sourceinformationwidget.h"
#include "app/setting/page/stereosourcesummary.h"
#include "app/setting/syncdialog/orvanezelkoparamsyncdialog.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/replychannel.h"
#include "base/stuckwork.h"
#include "base/velog.h"
#include "base/worksession.h"
#include "external/qt_module/basewidget/combobox/combobox.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <climits>
#include <functional>

namespace {

const char* const kModule = "OrvaneZelkoSettingPage";

// Combo item of each stereo mode 0 to 5, and the mode of each combo item.
constexpr int kItemOfMode[] = { 4, 4, 0, 2, 3, 1 };
// Indexed by combo item, as kModeOfItem is, so the two lists must keep the same order. Item 1 is
// the parallel view and stores mode 5.
const char* const kModeKeys[] = { "RenderTask_Side_By_Side", "RenderTask_Parallel_View",
    "RenderTask_Half_Side_By_Side", "RenderTask_Top_Bottom", "RenderTask_Mono" };
// Reverses kItemOfMode except for mode 0: modes 0 and 1 both show as item 4, and choosing that
// item stores 1.
constexpr int kModeOfItem[] = { 2, 5, 3, 4, 1 };

using legacypage::edit;
using legacypage::lang;
using legacypage::make;

// A row of fixed height, Preferred x Fixed.
template <typename T> T* row(QWidget* parent, QVBoxLayout* column, const char* name, int height)
{
    // Each row goes to the end of the column, so the order of the calls in buildForm is the order
    // on screen.
    T* widget = make<T>(parent, name, height);
    widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column->addWidget(widget);
    return widget;
}

QCheckBox* checkRow(QGroupBox* group, const char* name, bool focus)
{
    auto* box = legacypage::addRow<QCheckBox>(group, name, 20);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Boxes made without focus can still be clicked but take no keyboard focus.
    if (!focus) {
        box->setFocusPolicy(Qt::NoFocus);
    }
    return box;
}

} // namespace

// Holds the page's working state and handlers. It points back at the page and reads its form, so
// it has to be destroyed while both still exist.
class OrvaneZelkoSettingPagePrivate {
public:
    explicit OrvaneZelkoSettingPagePrivate(OrvaneZelkoSettingPage* owner)
        : page(owner)
    {
    }
    ~OrvaneZelkoSettingPagePrivate()
    {
        // Null when init has not run. The thread is stopped before the dialogs are deleted.
        if (m_workerThread) {
            m_workerThread->quit();
            // A thread that won't end in time must not be destroyed while it runs. The extra
            // shared pointer on the heap keeps the object alive after m_workerThread is reset
            // below.
            if (!velmor::stuckwork::waitForThread(m_workerThread.get(), "the media processing thread")) {
                new std::shared_ptr<OrvaneZelkoWorkerThread>(m_workerThread); // left behind, never freed
            }
        }
        // Both dialogs are children of the page and would otherwise live until its base class is
        // destroyed. Deleting a null pointer is harmless, so a dialog that is already gone needs
        // no test.
        delete m_progressDialog;
        delete page->paramSyncDialog;
        page->paramSyncDialog = nullptr;
        m_workerThread.reset();
    }

    void buildForm();
    void init();
    void addTask(int parallax, int translation);
    void onConvergencePressed();
    void onConvergenceReleased();
    // The end of a run of `session`: the message, then the preview restarted
    // as work of that session.
    void finishCalibration(bool ok, velmor::worksession::Id session);
    void updateSourceInformation(const SourceInfo& source, bool isPhoto)
    {
        stereosummary::fill(page->ui->sourceInfomationContainer, source, isPhoto);
    }

    OrvaneZelkoSettingPage* page;
    // Set when the convergence slider is pressed and read on release: true means the 3D overlay
    // was on before the drag, so the release must not turn it off.
    bool m_overlayWasOn = false;
    // Turns null by itself when the dialog is deleted, which is why its users test it first.
    QPointer<ProgressDialog> m_progressDialog;
    // Created in init. Shared ownership lets the destructor leave a stuck thread behind instead of
    // destroying it.
    std::shared_ptr<OrvaneZelkoWorkerThread> m_workerThread;
    // What a calibration run on the pool reports to the page goes through
    // here; the page closes it as it goes, so a run that outlives the page
    // reports nothing.
    const std::shared_ptr<velmor::ReplyChannel> m_reply = velmor::ReplyChannel::make();
};

// Creates the widget tree and fills the form's pointers. It sets no visible captions, which come
// from onLanguageChange, and connects nothing, which is left to init.
void OrvaneZelkoSettingPagePrivate::buildForm()
{
    OrvaneZelkoSettingPage::Form* ui = page->ui;
    page->setObjectName(QStringLiteral("OrvaneZelkoSettingPage"));
    page->resize(270, 749);
    page->setMinimumWidth(270);
    page->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    page->setWindowTitle(QStringLiteral("Form"));
    auto* grid = new QGridLayout(page);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    ui->container = new QWidget(page);
    ui->container->setObjectName(QStringLiteral("container"));
    grid->addWidget(ui->container, 0, 0);
    auto* column = new QVBoxLayout(ui->container);
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    ui->sourceInfomationTitleBar = row<SettingTitleCell>(ui->container, column, "sourceInfomationTitleBar", 36);
    ui->sourceInfomationContainer = make<SourceInformationWidget>(ui->container, "sourceInfomationContainer");
    ui->sourceInfomationContainer->setMinimumHeight(200);
    column->addWidget(ui->sourceInfomationContainer);
    ui->editWidget = row<SettingTitleCell>(ui->container, column, "editWidget", 36);

    ui->contentWidget = new QWidget(ui->container);
    ui->contentWidget->setObjectName(QStringLiteral("contentWidget"));
    auto* content = new QVBoxLayout(ui->contentWidget);
    content->setObjectName(QStringLiteral("verticalLayout_2"));
    content->setSpacing(0);
    content->setContentsMargins(0, 0, 0, 0);
    column->addWidget(ui->contentWidget);

    // No layout manages this row: its children sit at fixed coordinates and must fit the height of
    // 83. The button, for example, spans 40 to 64.
    ui->calibrationWidget = row<QWidget>(ui->contentWidget, content, "calibrationWidget", 83);
    ui->calibrationLabel = new QLabel(ui->calibrationWidget);
    ui->calibrationLabel->setObjectName(QStringLiteral("calibrationLabel"));
    ui->calibrationLabel->setGeometry(20, 0, 171, 31);
    ui->tipsLabel = new QLabel(ui->calibrationWidget);
    ui->tipsLabel->setObjectName(QStringLiteral("tipsLabel"));
    ui->tipsLabel->setGeometry(230, 10, 20, 20);
    ui->calibrationBtn = new QPushButton(ui->calibrationWidget);
    ui->calibrationBtn->setObjectName(QStringLiteral("calibrationBtn"));
    ui->calibrationBtn->setGeometry(75, 40, 120, 24);
    ui->calibrationBtn->setFocusPolicy(Qt::NoFocus);
    ui->calibrationResetBtn = new QPushButton(ui->calibrationWidget);
    ui->calibrationResetBtn->setObjectName(QStringLiteral("calibrationResetBtn"));
    ui->calibrationResetBtn->setGeometry(232, 41, 20, 20);
    ui->calibrationResetBtn->setFocusPolicy(Qt::NoFocus);
    ui->calibrationLineWidget = row<QWidget>(ui->contentWidget, content, "calibrationLineWidget", 1);

    ui->modeWidget = row<QGroupBox>(ui->contentWidget, content, "modeWidget", 84);
    ui->modeComboBox = new velmor::ComboBox(ui->modeWidget);
    ui->modeComboBox->setObjectName(QStringLiteral("modeComboBox"));
    ui->modeComboBox->setGeometry(20, 35, 206, 24);
    ui->modeComboBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Five empty items are added as placeholders because onLanguageChange only renames items by
    // index, and renaming an item that doesn't exist does nothing.
    for (int i = 0; i < 5; ++i) {
        ui->modeComboBox->addItem(QString());
    }
    ui->modeLineWidget = row<QWidget>(ui->contentWidget, content, "modeLineWidget", 1);

    // The height of 140 appears again in stitchFrameFinished, which passes it to calculateHeight;
    // change both together.
    ui->processWidget = legacypage::makeGroup(ui->contentWidget, "processWidget", "verticalLayout_6", 140);
    ui->processWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ui->stabilizationCheckBox = checkRow(ui->processWidget, "stabilizationCheckBox", false);
    ui->colorCorrectionCheckBox = checkRow(ui->processWidget, "colorCorrectionCheckBox", false);
    ui->vignettingCheckBox = checkRow(ui->processWidget, "vignettingCheckBox", true);
    legacypage::endGroup(ui->processWidget, 40);
    content->addWidget(ui->processWidget);
    ui->processLineWidget = row<QWidget>(ui->contentWidget, content, "processLineWidget", 1);

    // Makes one titled group holding a single adjust cell. The cell goes out through the reference
    // to the form's pointer and the group is the return value, so one call fills two form members.
    auto adjustGroup = [&](const char* groupName, const char* layoutName, const char* cellName,
                           SettingAdjustCell*& cell) {
        auto* group = row<QGroupBox>(ui->contentWidget, content, groupName, 70);
        auto* groupColumn = new QVBoxLayout(group);
        groupColumn->setObjectName(QString::fromLatin1(layoutName));
        int left = 0, top = 0, right = 0, bottom = 0;
        // Only the left and top margins are replaced, with 20 and 24; the style's right and bottom
        // margins are read first so they can be put back unchanged.
        groupColumn->getContentsMargins(&left, &top, &right, &bottom);
        groupColumn->setContentsMargins(20, 24, right, bottom);
        cell = new SettingAdjustCell(group);
        cell->setObjectName(QString::fromLatin1(cellName));
        groupColumn->addWidget(cell);
        return group;
    };
    ui->convergenceContainer
        = adjustGroup("convergenceContainer", "verticalLayout_4", "convergenceWidget", ui->convergenceWidget);
    ui->translationContainer
        = adjustGroup("translationContainer", "verticalLayout_5", "translationWidget", ui->translationWidget);
    // The expanding spacer takes the leftover height and keeps the rows together at the top.
    column->addItem(new QSpacerItem(20, 838, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

// Needs the form from buildForm, since it connects to those widgets. The worker thread is created
// first because the slider handlers hand tasks to it without a null test.
void OrvaneZelkoSettingPagePrivate::init()
{
    OrvaneZelkoSettingPage::Form* ui = page->ui;
    m_workerThread = std::make_shared<OrvaneZelkoWorkerThread>();

    m_progressDialog = new ProgressDialog(page);
    m_progressDialog->setValueColor(QColor(255, 255, 255));
    m_progressDialog->setBackgroundColor(QColor(73, 73, 73));
    m_progressDialog->setForegroundColor(QColor(69, 164, 161));
    // The dialog stays out of sight until a calibration run calls exec() on it.
    m_progressDialog->close();

    auto* dialog = new OrvaneZelkoParamSyncDialog(page);
    page->paramSyncDialog = dialog;
    dialog->close();

    ui->editWidget->setResetBtnVisible(true);
    page->bindTitleBar(ui->editWidget, ui->contentWidget);
    ui->sourceInfomationTitleBar->setResetBtnVisible(false);
    page->bindTitleBar(ui->sourceInfomationTitleBar, ui->sourceInfomationContainer);

    ui->calibrationWidget->hide();
    ui->calibrationLineWidget->hide();

    QCheckBox* stabilization = ui->stabilizationCheckBox;
    // The check boxes use clicked, not toggled: it fires for user clicks but not for setChecked.
    // That lets stitchFrameFinished set the boxes without writing the values back into the
    // configuration.
    QObject::connect(stabilization, &QCheckBox::clicked, stabilization, [](bool checked) {
        // Runs only when stabilisation is switched off, and before the configuration is edited.
        if (!checked) {
            SettingWorker::executeSuperSteadyOffTimeData();
        }
        edit([checked](RenderConfig& c) {
            c.stab_mode = checked ? RenderConfig::STAB_ANTI_SHAKE : RenderConfig::STAB_OFF;
            // Horizon steady is stabilisation with horizon correction.
            c.gravity_correction = true;
        });
    });
    QCheckBox* color = ui->colorCorrectionCheckBox;
    QObject::connect(color, &QCheckBox::clicked, color, [](bool checked) {
        // The edit gets two functions: the first changes the field, and the second passes the new
        // state on to SettingWorker.
        edit([checked](RenderConfig& c) { c.color_correction_on = checked; },
            [checked] { SettingWorker::executeColorCorrectionTimeData(checked); });
    });
    QCheckBox* vignetting = ui->vignettingCheckBox;
    // A click stores 1 or 0, although stitchFrameFinished shows both 1 and 2 as checked. An item
    // in mode 2 therefore ends in mode 1 after being switched off and on.
    QObject::connect(vignetting, &QCheckBox::clicked, vignetting,
        [](bool checked) { edit([checked](RenderConfig& c) { c.lsc_mode = checked ? 1 : 0; }); });
    velmor::ComboBox* mode = ui->modeComboBox;
    // textActivated fires for a user's choice only, so setCurrentIndex during a refresh doesn't
    // come back as an edit.
    QObject::connect(mode, &QComboBox::textActivated, mode, [](const QString& text) {
        // The text is captured by reference, so this relies on the edit running the function
        // before it returns.
        edit([&text](RenderConfig& c) {
            for (int item = 0; item < 5; ++item) {
                // The choice is found by comparing translated texts, which works because
                // onLanguageChange fills the items from the same keys. With no match stereo_mode
                // keeps its value, and two modes with the same translation would both resolve to
                // the first.
                if (text == lang(kModeKeys[item])) {
                    c.stereo_mode = kModeOfItem[item];
                    return;
                }
            }
        });
    });
    SettingAdjustCell* convergence = ui->convergenceWidget;
    // A drag has three stages: the press turns the overlay on, each value change queues a task,
    // and the release drops waiting tasks and stores the final value.
    QObject::connect(convergence, &SettingAdjustCell::sliderPressed, convergence, [this] { onConvergencePressed(); });
    QObject::connect(convergence, &SettingAdjustCell::sliderReleased, convergence, [this] { onConvergenceReleased(); });
    QObject::connect(convergence, &SettingAdjustCell::valueChanged, convergence,
        [this](int value) { addTask(value, INT_MAX); });
    QObject::connect(convergence, &SettingAdjustCell::reset, convergence, [this] {
        RenderConfig config;
        if (DataManager::instance()->getRenderConfigCount() == 0
            || !DataManager::instance()->tryGetCurRenderConfig(config)) {
            return;
        }
        const SourceInfo& source = config.source_info;
        // Without metadata the focus value counts as 0, so the reset still yields a parallax. The
        // default depends on the item's focus value and on isVideo2(), not on a fixed number.
        const int focus = source.metadata ? source.metadata->focusValue : 0;
        addTask(RenderConfig::getZELKOParallax(static_cast<unsigned int>(focus), source.isVideo2()), INT_MAX);
    });
    SettingAdjustCell* translation = ui->translationWidget;
    QObject::connect(translation, &SettingAdjustCell::valueChanged, translation,
        [this](int value) { addTask(INT_MAX, value); });
    // Unlike convergence, translation resets to a plain 0 and needs no data from the item.
    QObject::connect(translation, &SettingAdjustCell::reset, translation, [this] { addTask(INT_MAX, 0); });

    QObject::connect(
        ui->calibrationBtn, &QPushButton::clicked, page, &OrvaneZelkoSettingPage::onCalibrationBtnClicked);
    QObject::connect(
        ui->calibrationResetBtn, &QPushButton::clicked, page, &OrvaneZelkoSettingPage::onCalibrationResetBtnClicked);
    QObject::connect(ui->editWidget, &SettingTitleCell::resetBtnClicked, page, &AbstractSettingPage::onResetBtnClicked);
}

// Callers supply one of the two values and pass INT_MAX in place of the other: a convergence
// change to 12 arrives as (12, INT_MAX). With no items loaded the request is dropped.
void OrvaneZelkoSettingPagePrivate::addTask(int parallax, int translation)
{
    if (DataManager::instance()->getRenderConfigCount() == 0) {
        return;
    }
    auto task = std::make_shared<OrvaneZelkoWorkerParam>();
    task->parallax_adjust = parallax;
    task->parallel_eye_translation = translation;
    m_workerThread->addTask(task);
}

void OrvaneZelkoSettingPagePrivate::onConvergencePressed()
{
    RenderConfig config;
    if (DataManager::instance()->getRenderConfigCount() == 0 || !DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    // Recorded before show_3Dpreview is changed below, as the release has to know the state from
    // before the drag.
    m_overlayWasOn = config.show_3Dpreview;
    if (m_overlayWasOn) {
        logD(kModule, "operator()", __LINE__,
            "convergence slider pressed but overLay is on so dont need to do anything");
        return;
    }
    logD(kModule, "operator()", __LINE__, "convergence slider pressed set overLay to true");
    config.show_3Dpreview = true;
    // The slider's current value is stored along with the overlay switch, so both reach the item
    // in one step.
    config.parallax_adjust = page->ui->convergenceWidget->getValue();
    // The member pointers name the two fields changed here; a further field changed in this method
    // has to be added to the list.
    itemedit::storeFields(config, true, false, &RenderConfig::show_3Dpreview, &RenderConfig::parallax_adjust);
}

void OrvaneZelkoSettingPagePrivate::onConvergenceReleased()
{
    // Nothing was switched on by the press, so nothing is undone. Tasks already queued stay in
    // place and still carry the last slider values.
    if (m_overlayWasOn) {
        logD(kModule, "operator()", __LINE__,
            "convergence slider release but overLay is on so dont need to do anything");
        return;
    }
    if (DataManager::instance()->getRenderConfigCount() == 0) {
        return;
    }
    // Waiting tasks hold older slider positions. They are dropped before the final value is
    // stored, so that they don't run after it.
    m_workerThread->clearTask();
    logD(kModule, "operator()", __LINE__, "convergence slider release set overLay to false");
    RenderConfig config;
    // The configuration is read again instead of being kept from the press, because the queued
    // tasks may have changed the item during the drag.
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    config.show_3Dpreview = false;
    config.parallax_adjust = page->ui->convergenceWidget->getValue();
    itemedit::storeFields(config, true, false, &RenderConfig::show_3Dpreview, &RenderConfig::parallax_adjust);
}

// Runs on the page's thread, as the last reply of a calibration run. The preview is restarted
// after a failure as well as after a success.
void OrvaneZelkoSettingPagePrivate::finishCalibration(bool ok, velmor::worksession::Id session)
{
    if (ok) {
        VePublicFunc::tip(lang("Prompt"), lang("Setting_Calibration_Success_Tips"),
            velmor::EM_MESSAGEBOX_ICON_CORRECT, lang("Ok"), nullptr);
    } else {
        VePublicFunc::tip(lang("error"), lang("Setting_Calibration_Failed_Tips"), velmor::EM_MESSAGEBOX_ICON_ERROR,
            lang("Ok"), nullptr);
    }
    if (m_progressDialog) {
        m_progressDialog->close();
    }
    // The preview restarts in the run's session and while this page is
    // there: a task still queued once the editor has closed shows no loading
    // mask and opens nothing of the next project's current item.
    const velmor::worksession::Scope run(session);
    // The first function holds its own copy of the channel pointer and the second captures
    // nothing, so neither touches the page, which may be gone by the time the pool runs them.
    velmor::worksession::startOnPool([reply = m_reply] { return reply->isOpen(); }, [] {
        // Asked again inside the task, since the session can end between queueing and running.
        if (!velmor::worksession::stillWanted()) {
            logI(kModule, "finishCalibration", __LINE__, "the preview restart after a calibration is no longer wanted\n");
            return;
        }
        emit VeSignaler::instance()->sig_mainwinow_loading(true);
        DataManager* data = DataManager::instance();
        // The index is read when the task runs, so the preview opens the item that is current then
        // and not the one that was current when the run ended.
        data->startPreview(data->getCurSourceInfoIndex(), -1, false, false);
    });
}

OrvaneZelkoSettingPage::OrvaneZelkoSettingPage(QWidget* parent)
    : AbstractSettingPage(parent)
    , ui(new Form)
    , d(std::make_shared<OrvaneZelkoSettingPagePrivate>(this))
{
    // The order is fixed: init uses the widgets made by buildForm, and onLanguageChange writes to
    // those widgets and to the progress dialog made by init.
    d->buildForm();
    d->init();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

OrvaneZelkoSettingPage::~OrvaneZelkoSettingPage()
{
    // Unregistering comes first so that a language change can't reach a page that is being taken
    // apart.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    // Closed before the private data goes: replies from a running calibration carry a raw pointer
    // to that data and may run only while the channel is open.
    d->m_reply->close();
    // Must come before the form is deleted and while the page's members still exist, because the
    // private destructor clears paramSyncDialog through its page pointer.
    d.reset();
    delete ui;
    ui = nullptr;
}

void OrvaneZelkoSettingPage::curJobTypeChanged(RenderJob::JobType type)
{
    // Reset is unavailable while the job type is JOB_PLAY and returns with any other type.
    ui->editWidget->setResetBtnEnable(type != RenderJob::JOB_PLAY);
}

// Refreshes the widgets from the configuration the job was run with, not from the data manager. A
// null job leaves the page as it was.
void OrvaneZelkoSettingPage::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    if (!job) {
        return;
    }
    const RenderConfig& config = job->renderConfig;
    const SourceInfo& source = config.source_info;
    // A plain pointer is enough here because the job passed in keeps the metadata alive. It may be
    // null, so each use below tests it.
    const velmor::OrvaneMetadata* meta = source.metadata.data();
    d->updateSourceInformation(source, source.isImage());
    ui->stabilizationCheckBox->setVisible(source.media_type == SourceInfo::MEDIA_TYPE_VIDEO && !source.is_timelapse);
    // Relies on the numeric order of the stereo modes: convergence shows from
    // STEREO_MODE_SIDE_BY_SIDE upward, while translation shows for the parallel view alone.
    ui->convergenceContainer->setVisible(config.stereo_mode >= RenderConfig::STEREO_MODE_SIDE_BY_SIDE);
    ui->translationContainer->setVisible(config.stereo_mode == RenderConfig::STEREO_MODE_PARALLEL_VIEW);
    const bool video = source.isVideo();
    // Calibration is available for items that are not video.
    ui->calibrationBtn->setEnabled(!video);
    ui->calibrationResetBtn->setEnabled(!video);
    // Offered only when metadata exists, the source is not already stitched and the metadata asks
    // for lens shading.
    ui->vignettingCheckBox->setVisible(meta && !meta->stitched && meta->needLensShading > 0);
    ui->vignettingCheckBox->setChecked(config.lsc_mode == 1 || config.lsc_mode == 2);
    // Placed after the setVisible calls for the group's rows, whose number changes with the item.
    calculateHeight(ui->processWidget, 140);
    const bool cameraStabilised = meta && meta->stbFlagAny;
    ui->stabilizationCheckBox->setEnabled(!cameraStabilised);
    // When the camera has already stabilised the material, the box shows checked and locked even
    // if stab_mode is off. Otherwise it follows stab_mode.
    ui->stabilizationCheckBox->setChecked(cameraStabilised || config.stab_mode == RenderConfig::STAB_ANTI_SHAKE);
    ui->colorCorrectionCheckBox->setChecked(config.color_correction_on);
    ui->convergenceWidget->setValue(config.parallax_adjust);
    ui->translationWidget->setValue(config.parallel_eye_translation);
    // The range test protects the six-entry table. Mode 3 selects item 2, and a mode outside 0 to
    // 5 keeps the previous selection.
    if (config.stereo_mode >= 0 && config.stereo_mode <= 5) {
        ui->modeComboBox->setCurrentIndex(kItemOfMode[config.stereo_mode]);
    }
}

bool OrvaneZelkoSettingPage::canSync(const QList<int>& selected, int index)
{
    // An item without metadata never matches, since its camera type can't be told.
    return canSyncItemsOf(selected, index,
        [](const SourceInfo& source) { return source.metadata && source.metadata->type == velmor::ORVANE_TYPE_ZELKO; });
}

void OrvaneZelkoSettingPage::onCalibrationBtnClicked()
{
    std::shared_ptr<CalibrationWorker> worker = CalibrationManager::instance()->worker(velmor::ORVANE_TYPE_ZELKO);
    if (!worker) {
        logW(kModule, __FUNCTION__, __LINE__, "calibration worker is nullptr");
        return;
    }
    const QString folder = worker->calibrationPath();
    const qint64 free = calibration::freeSpace(folder);
    // Refuses to start below the limit, before the dialog is opened or any pool work begins. The
    // message is the only effect of the click in that case.
    if (free < calibration::kMinFreeBytes) {
        logW(kModule, __FUNCTION__, __LINE__, "calibration path free space:%lld is less than 500MB", (long long)free);
        VePublicFunc::tip(lang("error"), lang("Setting_Calibration_Failed_Space_Tips"),
            velmor::EM_MESSAGEBOX_ICON_ERROR, lang("Ok"), nullptr);
        return;
    }
    // Tested before the run starts, because exec() at the end needs the dialog and a run without
    // it would have nothing to show.
    if (!d->m_progressDialog) {
        logW(kModule, "onCalibrationBtnClicked", __LINE__, "m_progressDialog is nullptr");
        return;
    }
    d->m_progressDialog->setProgress(0);
    // The run reports through the page's channel only, on the page's thread:
    // the page's data (and its dialog, checked there) is there as long as the
    // channel is open.
    const std::shared_ptr<velmor::ReplyChannel> reply = d->m_reply;
    OrvaneZelkoSettingPagePrivate* const priv = d.get();
    // This worker reports no progress: the bar creeps by itself.
    reply->post([priv] {
        if (priv->m_progressDialog) {
            priv->m_progressDialog->setTimerState(true);
        }
    });
    // The run stops waiting and writes nothing once the editor or this page goes.
    velmor::worksession::startOnPool([reply] { return reply->isOpen(); }, [worker, reply, priv] {
        // Blocks the pool thread, not the page. The captured shared pointer keeps the worker alive
        // until it returns.
        const bool ok = worker->start();
        logD(kModule, "operator()", __LINE__, "calibration finished result:%s", ok ? "success" : "failed");
        reply->post([priv] {
            if (priv->m_progressDialog) {
                // The timer stops before the bar is set to 100, so no later tick can move it away
                // from the end.
                priv->m_progressDialog->setTimerState(false);
                priv->m_progressDialog->setProgress(100);
            }
        });
        // Gives the user half a second to see the full bar before finishCalibration takes over.
        QThread::msleep(500);
        // The session is taken here, on the pool thread that belongs to the run, when the reply is
        // created. Asked for later on the page's thread, it could be a different one.
        reply->post([priv, ok, session = velmor::worksession::ofThisThread()] { priv->finishCalibration(ok, session); });
    });
    // Blocks this handler until finishCalibration closes the dialog, while its event loop delivers
    // the replies posted above.
    d->m_progressDialog->exec();
}

void OrvaneZelkoSettingPage::onCalibrationResetBtnClicked()
{
    std::shared_ptr<CalibrationWorker> worker = CalibrationManager::instance()->worker(velmor::ORVANE_TYPE_ZELKO);
    if (!worker) {
        logW(kModule, __FUNCTION__, __LINE__, "calibration worker is nullptr");
        return;
    }
    (void)worker->reset();
}

// Called once by the constructor and again for language changes, so it must set every text on the
// page and be repeatable.
void OrvaneZelkoSettingPage::onLanguageChange()
{
    ui->sourceInfomationTitleBar->setTitleText(lang("Setting_Information"));
    ui->modeWidget->setTitle(lang("RenderTask_ZELKO_Mode"));
    ui->processWidget->setTitle(lang("SettingWidget_Process"));
    ui->convergenceContainer->setTitle(lang("Setting_Convergence"));
    // The translation may contain line breaks; they are removed so the group title stays on one
    // line.
    ui->translationContainer->setTitle(lang("Setting_Parallel_Viewing_Adjustment").remove(QLatin1Char('\n')));
    ui->stabilizationCheckBox->setText(lang("SettingWidget_Stabilizaiton"));
    ui->colorCorrectionCheckBox->setText(lang("SettingWidget_Color_Correction"));
    ui->vignettingCheckBox->setText(lang("SettingWidget_Vignetting_Optimize"));
    // Renaming by index keeps the selected item. The keys must be the ones the combo handler
    // compares with, or a choice would no longer match a mode.
    for (int item = 0; item < 5; ++item) {
        ui->modeComboBox->setItemText(item, lang(kModeKeys[item]));
    }
    ui->editWidget->setTitleText(lang("Setting_Edit"));
    ui->calibrationLabel->setText(lang("Setting_Calibration"));
    ui->calibrationBtn->setText(lang("Setting_Calibration"));
    ui->tipsLabel->setToolTip(lang("Setting_Calibration_Tips"));
    if (d->m_progressDialog) {
        d->m_progressDialog->setText(lang("Setting_Calibration"), lang("Setting_Calibration_Confirm_Tips"));
    }
}
