/*
 * Shows the panel with the view mode box, the adjustment body and the effect area, and keeps the
 * box in step with the current item. A user's choice goes through onRenderModeChanged into the
 * item's stored configuration; in the other direction, finished preview and refresh frames set the
 * box from the configuration they were rendered with. A placeholder lies over the whole panel
 * until such a frame arrives, and comes back when there is no media or the media kind has no use
 * for these controls. The private class builds the widgets, which Qt's parent ownership then
 * deletes.
 */
#include "app/previewsetting/previewsettingwidget.h"

#include "app/previewsetting/adjustment/adjustmentwidget.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/itemedit.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/combobox/combobox.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <atomic>

namespace {

// The first panel shown in the process hands its combo box's events to the
// editor window once.
std::atomic<bool> g_filterInstalled { false };

// A height of 0 sets no fixed height, which leaves the band free to take the space the others do
// not use.
QWidget* band(QWidget* parent, QVBoxLayout* column, const char* name, int height)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    if (height > 0) {
        widget->setFixedHeight(height);
    }
    column->addWidget(widget);
    return widget;
}

} // namespace

EffectWidget::EffectWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("effectWidget"));
    resize(400, 181);
    // Paired with the call in the destructor, so that the language manager does not go on
    // notifying a destroyed widget.
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
}

EffectWidget::~EffectWidget() { velmor::VeLanguageManager::instance()->unregistLanguageListen(this); }

PreviewSettingPlaceHolder::PreviewSettingPlaceHolder(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PreviewSettingPlaceHolder"));
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the controls underneath would show through the cover.
    setAttribute(Qt::WA_StyledBackground);
    resize(400, 300);
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* container = new QWidget(this);
    container->setObjectName(QStringLiteral("container"));
    outer->addWidget(container);
    auto* column = new QVBoxLayout(container);
    column->setObjectName(QStringLiteral("verticalLayout_2"));
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    // The first two bands repeat the panel's own 42 pixel title bar and 1 pixel gap. The four
    // fixed bands add up to 42 + 1 + 48 + 1 = 92, so at a panel height of 305 the last one gets
    // 213.
    band(container, column, "topWidget", 42);
    band(container, column, "topLineWidget", 1);
    band(container, column, "middleWidget", 48);
    band(container, column, "middleLineWidget", 1);
    band(container, column, "bottomWidget", 0);
}

class PreviewSettingWidgetPrivate {
public:
    explicit PreviewSettingWidgetPrivate(PreviewSettingWidget* panel)
        : q(panel)
    {
    }

    void buildForm()
    {
        q->setObjectName(QStringLiteral("PreviewSettingWidget"));
        q->resize(280, 305);
        // The same 305 as minimum and maximum pins the height, while the width may grow from 280
        // upwards.
        q->setMinimumSize(280, 305);
        q->setMaximumHeight(305);
        auto* column = new QVBoxLayout(q);
        column->setSpacing(1);
        column->setContentsMargins(0, 0, 0, 0);
        auto* titleBar = new QWidget(q);
        titleBar->setObjectName(QStringLiteral("titleBar"));
        titleBar->setFixedHeight(42);
        auto* row = new QHBoxLayout(titleBar);
        row->setObjectName(QStringLiteral("horizontalLayout"));
        row->setSpacing(1);
        row->setContentsMargins(26, 8, 20, 8);
        adjustLabel = new QLabel(QStringLiteral("Adjust"), titleBar);
        adjustLabel->setObjectName(QStringLiteral("adjustLabel"));
        row->addWidget(adjustLabel);
        modeCombobox = new velmor::ComboBox(titleBar);
        modeCombobox->setObjectName(QStringLiteral("modeCombobox"));
        // The order matters: onRenderModeChanged, stitchFrameFinished and onLanguageChange all
        // address these entries as index 0 and 1. The texts are replaced as soon as the
        // constructor calls onLanguageChange.
        modeCombobox->addItems({ QStringLiteral("Default"), QStringLiteral("Reframe") });
        modeCombobox->setMinimumSize(120, 26);
        modeCombobox->setFixedHeight(26);
        row->addWidget(modeCombobox);
        column->addWidget(titleBar);
        adjustmentWidget = new AdjustmentWidget(q);
        column->addWidget(adjustmentWidget);
        effectWidget = new EffectWidget(q);
        column->addWidget(effectWidget);
    }

    void init()
    {
        // QComboBox emits activated only for a choice by the user, not for setCurrentIndex. The
        // index set in stitchFrameFinished therefore does not come back as a mode change.
        QObject::connect(modeCombobox, QOverload<int>::of(&QComboBox::activated), q,
            &PreviewSettingWidget::onRenderModeChanged);
        QObject::connect(adjustmentWidget, &AdjustmentWidget::deleteKeyPoint, q, &PreviewSettingWidget::deleteKeyPoint);
        // Outside every layout, on top until the first frame decides.
        m_placeHolder = new PreviewSettingPlaceHolder(q);
        // No layout manages the cover, so its size is set by hand here and again in resizeEvent.
        m_placeHolder->resize(q->size());
        m_placeHolder->raise();
    }

    PreviewSettingWidget* q;
    PreviewSettingPlaceHolder* m_placeHolder = nullptr;
    QLabel* adjustLabel = nullptr;
    velmor::ComboBox* modeCombobox = nullptr;
    AdjustmentWidget* adjustmentWidget = nullptr;
    EffectWidget* effectWidget = nullptr;
};

PreviewSettingWidget::PreviewSettingWidget(QWidget* parent)
    : DataManagerObserver(parent)
    , d(std::make_shared<PreviewSettingWidgetPrivate>(this))
{
    // The order is fixed: init connects widgets that buildForm creates, and onLanguageChange at
    // the end writes into the label and the box.
    d->buildForm();
    d->init();
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(
        VePublicFunc::isQuindleProject() ? QStringLiteral("previewsettingwidget_quindle.qss")
                                         : QStringLiteral("previewsettingwidget_orvane.qss")));
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

PreviewSettingWidget::~PreviewSettingWidget()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

// Works on a local copy of the current configuration, and an early return leaves the item
// untouched. Index 1 stands for two projections, and the item's use_cylinder_projection_mode
// decides between them.
void PreviewSettingWidget::onRenderModeChanged(int index)
{
    DataManager* data = DataManager::instance();
    if (data->getRenderConfigCount() <= 0) {
        return;
    }
    RenderConfig config;
    if (!data->tryGetCurRenderConfig(config)) {
        return;
    }
    int mode = 0;
    if (index == 0) {
        mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    } else if (index == 1) {
        mode = config.use_cylinder_projection_mode ? RenderConfig::PROJECTION_CYLINDRICAL
                                                   : RenderConfig::PROJECTION_PLANAR;
    } else {
        return;
    }
    // Choosing the mode already in use must change nothing; going on would put the aspect ratio
    // back to the mode's default, for example a reframed item with another ratio back to 16:9.
    if (mode == config.proj_mode) {
        return;
    }
    config.proj_mode = mode;
    if (mode == RenderConfig::PROJECTION_EQUIRECTANGULAR) {
        config.aspect_ratio = config.source_info.isSingleMedia() ? 1.0f : 2.0f;
    } else {
        config.aspect_ratio = 16.0f / 9.0f;
    }
    // Takes the projection and the aspect ratio as input, so both have to hold their new values by
    // now.
    VePublicFunc::getPreviewResolution(config.dst_width, config.dst_height,
        static_cast<RenderConfig::ProjectionMode>(config.proj_mode), config.aspect_ratio);
    // Names just the four members this change touches, rather than handing over the whole copy as
    // edited.
    itemedit::storeFields(config, true, false, &RenderConfig::proj_mode, &RenderConfig::aspect_ratio,
        &RenderConfig::dst_width, &RenderConfig::dst_height);
}

void PreviewSettingWidget::onKeyPointChange() { d->adjustmentWidget->keyPointChange(); }

// The mode cannot be switched during playback; the next job type other than JOB_PLAY enables the
// box again.
void PreviewSettingWidget::curJobTypeChange(RenderJob::JobType jobType)
{
    // The body, an observer of its own, follows the job type by itself.
    d->modeCombobox->setEnabled(jobType != RenderJob::JOB_PLAY);
}

void PreviewSettingWidget::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    // Frames of other job types, playback among them, change neither the cover nor the box.
    if (!job || (job->jobType != RenderJob::JOB_PREVIEW && job->jobType != RenderJob::JOB_REFRESH)) {
        return;
    }
    const RenderConfig& config = job->renderConfig;
    const SourceInfo::OrvaneMedia kind = config.source_info.media_kind;
    const bool cover
        = kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO || kind == SourceInfo::ORVANE_MEDIA_QUINDLE_VR180;
    // Acts only when the state has to flip: hidden although a cover is needed, or shown although
    // none is. isHidden reports the cover's own state, so the test also works while the panel
    // itself is off screen.
    if (d->m_placeHolder->isHidden() == cover) {
        d->m_placeHolder->raise();
        d->m_placeHolder->setVisible(cover);
    }
    if (cover) {
        return;
    }
    switch (config.proj_mode) {
    case RenderConfig::PROJECTION_PLANAR:
    // Both projections appear as the single entry Reframe, the reverse of the choice made in
    // onRenderModeChanged.
    case RenderConfig::PROJECTION_CYLINDRICAL:
        d->modeCombobox->setCurrentIndex(1);
        break;
    case RenderConfig::PROJECTION_EQUIRECTANGULAR:
        d->modeCombobox->setCurrentIndex(0);
        break;
    default:
        break;
    }
}

// A false value does not lift the cover; that waits for the next preview or refresh frame, which
// knows the media kind.
void PreviewSettingWidget::mediaEmpty(bool empty)
{
    if (empty) {
        d->m_placeHolder->raise();
        d->m_placeHolder->show();
    }
}

void PreviewSettingWidget::onLanguageChange()
{
    auto* language = velmor::VeLanguageManager::instance();
    d->adjustLabel->setText(language->getValue(QStringLiteral("PreviewSetting_Adjustment")));
    // Changing the text of an existing entry keeps the selection, which clearing and refilling the
    // box would lose.
    d->modeCombobox->setItemText(0, language->getValue(QStringLiteral("PreviewSetting_Default")));
    d->modeCombobox->setItemText(1, language->getValue(QStringLiteral("PreviewSetting_Reframe")));
}

void PreviewSettingWidget::resizeEvent(QResizeEvent* event)
{
    DataManagerObserver::resizeEvent(event);
    // The pointer is null until init has created the cover, so a resize before that must pass it
    // by.
    if (d->m_placeHolder) {
        d->m_placeHolder->resize(event->size());
    }
}

void PreviewSettingWidget::showEvent(QShowEvent* event)
{
    DataManagerObserver::showEvent(event);
    // exchange sets the flag and returns its former value in one step, so only the first show in
    // the process gets past this point, whichever panel it belongs to.
    if (g_filterInstalled.exchange(true)) {
        return;
    }
    if (VeApplication* app = VeApplication::instance()) {
        if (QWidget* window = app->getMainWindow()) {
            d->modeCombobox->installEventFilter(window);
        }
    }
}

QComboBox* PreviewSettingWidget::modeComboBox() const { return d->modeCombobox; }

QLabel* PreviewSettingWidget::adjustLabel() const { return d->adjustLabel; }

AdjustmentWidget* PreviewSettingWidget::adjustmentWidget() const { return d->adjustmentWidget; }

PreviewSettingPlaceHolder* PreviewSettingWidget::placeHolder() const { return d->m_placeHolder; }
