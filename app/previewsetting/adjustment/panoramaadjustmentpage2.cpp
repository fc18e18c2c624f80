/*
 * Drives a panel that edits the view of the current item through six value cells, four projection
 * templates, a reset button and a key frame delete button. A click or a changed cell is first
 * worked out on a copy of the current configuration, which yields the undo step, and then store
 * runs the same edit on the stored item. The way back is stitchFrameFinished, which refills the
 * cells and decides what is visible once a frame is done. Whole views and key frame deletions also
 * arrive from the signal hub; these are stored without an undo step.
 */
#include "app/previewsetting/adjustment/panoramaadjustmentpage2.h"

#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/preview/timeline/keyframelists.h"
#include "app/previewsetting/adjustment/viewparamcell.h"
#include "app/previewsetting/adjustment/viewwriteback.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/itemedit.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/basewidget/widget/translucency.h"
#include "external/qt_module/qt_utils/qtcommonfunction.h"

namespace {

using View = RenderConfig::MainViewParams;

const QString kIconFolder = QStringLiteral(":/images/images/preview/preview_adjust/Orvane/");

struct CellSpec {
    int key;
    const char* objectName;
    int row;
    int column;
    const char* icon;
};

const CellSpec kCellSpecs[] = {
    { PanoramaAdjustmentPage2::Yaw, "yawWidget", 0, 0, "icon_yaw.svg" },
    { PanoramaAdjustmentPage2::Pitch, "pitchWidget", 0, 1, "icon_pitch.svg" },
    { PanoramaAdjustmentPage2::Roll, "rollWidget", 0, 2, "icon_roll.svg" },
    { PanoramaAdjustmentPage2::Fov, "fovWidget", 1, 0, "icon_fov.svg" },
    { PanoramaAdjustmentPage2::Radius, "radiusWidget", 1, 1, "icon_radius.svg" },
    { PanoramaAdjustmentPage2::Distortion, "distortionWidget", 1, 2, "icon_distortion.svg" },
};

// Compares seven fields exactly, with no tolerance, so the smallest difference counts as a change.
// handleValueChange uses it to push no undo step when, say, a drag ends where it began.
bool sameView(const View& a, const View& b)
{
    return a.roll == b.roll && a.pitch == b.pitch && a.yaw == b.yaw && a.fov == b.fov && a.center_pos == b.center_pos
        && a.projection_weight == b.projection_weight && a.smooth_param == b.smooth_param;
}

QString shown(float value)
{
    return QString::number(double(value), 'f', 1);
}

// False means the current item could not be read; the callers then stop or skip the part that
// needs config.
bool currentConfig(RenderConfig& config)
{
    return DataManager::instance()->tryGetCurRenderConfig(config);
}

// Runs the page's edit on the stored item `shown` is a copy of, so a tracking
// result or view stored meanwhile by another thread stays.
void store(const RenderConfig& shown, const std::function<void(RenderConfig&)>& edit)
{
    itemedit::editShown(shown, edit, true, false);
}

QToolButton* toolButton(QWidget* parent, const char* name, int size)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setFixedSize(size, size);
    // Without a focus policy, a click on a button does not pull the keyboard focus out of a cell
    // that is being edited.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

PanoramaAdjustmentPage2::PanoramaAdjustmentPage2(QWidget* parent)
    : velmor::DragMoveWidget(parent)
{
    // The cells and buttons must exist before the rest of the constructor, which walks m_cells and
    // uses the buttons as map keys.
    buildForm();
    velmor::setTranslucentBackground(this);
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName("PanoramaAdjustmentPage2.qss"));

    for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it) {
        ViewParamCell* c = it.value();
        c->showResetBtn(false);
        connect(c, &AbstractViewParamCell::startDrag, this, &PanoramaAdjustmentPage2::onStartDrag);
        connect(c, &AbstractViewParamCell::valueChange, this, &PanoramaAdjustmentPage2::onValueChanged);
    }
    initCells();

    m_mapViewParam.insert(m_perspectiveBtn, View { 0, 0, 0, 100, 0, 0, 0 });
    m_mapViewParam.insert(m_asteroidBtn, View { 0, 90, 0, 165, -1.0f, 0, 20 });
    m_mapViewParam.insert(m_crystalBallBtn, View { 0, 90, 0, 157, -1.1f, 0, 20 });
    m_mapViewParam.insert(m_cylindricalBtn, View { 0, 0, 0, 120, 0, 1.0f, 0 });
    m_templateButtons = { m_perspectiveBtn, m_asteroidBtn, m_crystalBallBtn, m_cylindricalBtn };

    connect(m_deleteBtn, &QToolButton::clicked, this, &PanoramaAdjustmentPage2::slot_deleteBtnClicked);
    connect(m_refreshBtn, &QToolButton::clicked, this, &PanoramaAdjustmentPage2::slot_refreshBtnClicked);
    for (QToolButton* button : m_templateButtons) {
        connect(button, &QToolButton::clicked, this, &PanoramaAdjustmentPage2::slot_typeBtnClicked);
    }
    connect(
        m_hideBtn, &QToolButton::clicked, this,
        [this] {
            // Set before hide(), because hiding a visible panel runs hideEvent at once and that
            // emits sig_panormaActive(false). Listeners called directly from there already find
            // the flag set.
            if (VeApplication* app = VeApplication::instance()) {
                app->m_hideFov = true;
            }
            hide();
        },
        Qt::DirectConnection);
    VeSignaler* hub = VeSignaler::instance();
    connect(hub, &VeSignaler::sig_reframeUpdateViewParam, this, &PanoramaAdjustmentPage2::slot_updateViewParam);
    connect(hub, &VeSignaler::sig_chageKeyFrameInfo, this, &PanoramaAdjustmentPage2::slot_chageKeyFrameInfo);
    connect(hub, &VeSignaler::sig_deleteKeyFrame, this, &PanoramaAdjustmentPage2::slot_deleteKeyFrame);
    connect(DataManager::instance(), &DataManager::singleMediaAdjustmentChanged, this,
        &PanoramaAdjustmentPage2::slot_singleMediaAdjustmentChanged);

    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

PanoramaAdjustmentPage2::~PanoramaAdjustmentPage2()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void PanoramaAdjustmentPage2::buildForm()
{
    setObjectName("PanoramaAdjustmentPage2Class");
    resize(380, 182);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->setContentsMargins(20, 8, 20, 24);

    m_topWidget = new QWidget(this);
    m_topWidget->setObjectName("topWidget");
    m_topWidget->setFixedHeight(24);
    auto* top = new QHBoxLayout(m_topWidget);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    // The delete button sits in a holder of its own, which stays when the button is hidden for an
    // image. With 16 pixels taken on either side and equal stretches between, the hide button
    // stays in the middle.
    m_deleteBack = new QWidget(m_topWidget);
    m_deleteBack->setObjectName("deleteBack");
    m_deleteBack->setFixedSize(16, 16);
    m_deleteBtn = toolButton(m_deleteBack, "deleteBtn", 16);
    top->addWidget(m_deleteBack);
    top->addStretch();
    m_hideBtn = toolButton(m_topWidget, "hideBtn", 16);
    top->addWidget(m_hideBtn);
    top->addStretch();
    m_refreshBtn = toolButton(m_topWidget, "refreshBtn", 16);
    top->addWidget(m_refreshBtn);
    layout->addWidget(m_topWidget);

    m_centerWidget = new QWidget(this);
    m_centerWidget->setObjectName("centerWidget");
    m_centerWidget->setFixedSize(220, 32);
    auto* bar = new QHBoxLayout(m_centerWidget);
    bar->setContentsMargins(14, 4, 14, 4);
    bar->setSpacing(0);
    const char* names[] = { "PerspectiveBtn", "AsteroidBtn", "CrystalBallBtn", "CylindricalBtn" };
    QToolButton* buttons[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            bar->addStretch();
            auto* line = new QLabel(m_centerWidget);
            line->setObjectName(QString("line%1").arg(i));
            line->setFixedSize(1, 12);
            bar->addWidget(line);
            bar->addStretch();
        }
        buttons[i] = toolButton(m_centerWidget, names[i], 24);
        buttons[i]->setCheckable(true);
        bar->addWidget(buttons[i]);
    }
    // These follow the order of names above; changing one without the other would swap the
    // templates behind the buttons.
    m_perspectiveBtn = buttons[0];
    m_asteroidBtn = buttons[1];
    m_crystalBallBtn = buttons[2];
    m_cylindricalBtn = buttons[3];
    layout->addWidget(m_centerWidget, 0, Qt::AlignHCenter);
    layout->addStretch();

    m_bottomWidget = new QWidget(this);
    m_bottomWidget->setObjectName("bottomWidget");
    auto* grid = new QGridLayout(m_bottomWidget);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(16);
    for (const CellSpec& spec : kCellSpecs) {
        auto* c = new ViewParamCell(m_bottomWidget);
        c->setObjectName(spec.objectName);
        c->setFixedSize(108, 25);
        grid->addWidget(c, spec.row, spec.column);
        m_cells.insert(spec.key, c);
    }
    layout->addWidget(m_bottomWidget);
}

void PanoramaAdjustmentPage2::initCells()
{
    for (int key : { Yaw, Pitch, Roll }) {
        m_cells[key]->init(QString(), qMakePair(-999.0, 999.0), qMakePair(0.0, 360.0), qMakePair(3, 3), qMakePair(0, 1),
            qMakePair(true, true), 0.0, 1.0);
    }
    m_cells[Fov]->init(QString(), qMakePair(1.0, 179.0), 3, 1, false, 100.0, 1.0);
    // Radius and distortion are shown on a 0 to 100 scale without a unit; applyViewCellValue and
    // viewCellShownValue translate between that and the stored view.
    for (int key : { Radius, Distortion }) {
        m_cells[key]->init(QString(), qMakePair(0.0, 100.0), 3, 1, false, 0.0, 0.1);
        m_cells[key]->setUnitLabelVisible(false);
    }
    for (const CellSpec& spec : kCellSpecs) {
        m_cells[spec.key]->setTitlePixmap(velmor::QtCommonFunction::getSvgPixmap(kIconFolder + spec.icon));
    }
}

float PanoramaAdjustmentPage2::fromRealValue(
    float value, const QPair<int, int>& realRange, const QPair<int, int>& uiRange)
{
    return viewFromRealValue(value, realRange, uiRange);
}

float PanoramaAdjustmentPage2::toRealValue(
    float value, const QPair<int, int>& realRange, const QPair<int, int>& uiRange)
{
    return viewToRealValue(value, realRange, uiRange);
}

// Kept as the old side of the undo step pushed when the drag ends; handleValueChange reads it
// there.
void PanoramaAdjustmentPage2::onStartDrag()
{
    RenderConfig config;
    if (currentConfig(config)) {
        m_dragStartView = modeView(config);
    }
}

void PanoramaAdjustmentPage2::onValueChanged(const QString& value, bool pushHistory, bool dragEnd)
{
    if (DataManager::instance()->getRenderConfigCount() == 0) {
        return;
    }
    // The cell is known only through sender(). The work itself is in handleValueChange, which
    // takes the cell as an argument so that the refresh button can run it for each cell without a
    // signal.
    auto* c = qobject_cast<ViewParamCell*>(sender());
    if (!c) {
        qWarning() << "onValueChanged"
                   << "cell is nullptr";
        return;
    }
    handleValueChange(c, value, pushHistory, dragEnd);
}

void PanoramaAdjustmentPage2::handleValueChange(ViewParamCell* c, const QString& value, bool pushHistory, bool dragEnd)
{
    RenderConfig config;
    if (!currentConfig(config)) {
        return;
    }
    const int frame = config.cur_frm_idx;
    const int key = m_cells.key(c, 0);
    // Values reported during a drag are stored as they arrive. When yaw is dragged from 10 to 40,
    // the configuration may already stand at 39 at the end; m_dragStartView gives one step from 10
    // to 40 instead of 39 to 40.
    const View oldView = dragEnd ? m_dragStartView : modeView(config);
    const float shownValue = value.toFloat();
    applyViewCellValue(config, key, shownValue);
    if (key != 0) {
        const View newView = modeView(config);
        if (pushHistory && !sameView(newView, oldView)) {
            HistoryManager::instance()->push(
                HISTORY_KEYFRAME_VIEW, QVariant::fromValue(newView), QVariant::fromValue(oldView), frame);
        }
    }
    stampViewParameterUsage(config);
    // Only this one cell's value is applied to the stored item, so the other cells' values stay as
    // they are there. Inside the lambda, c is the stored configuration and hides the cell of the
    // same name.
    store(config, [key, shownValue](RenderConfig& c) { applyViewCellValue(c, key, shownValue); });
}

void PanoramaAdjustmentPage2::slot_typeBtnClicked()
{
    auto* button = qobject_cast<QToolButton*>(sender());
    if (!button) {
        qWarning() << "btn is nullptr";
        return;
    }
    if (!m_mapViewParam.contains(button)) {
        qWarning() << "m_mapViewParam not contains btn";
        return;
    }
    for (QToolButton* other : m_templateButtons) {
        if (other != button) {
            other->setChecked(false);
        }
    }
    RenderConfig config;
    if (!currentConfig(config)) {
        return;
    }
    const RenderConfig before = config;
    const View view = m_mapViewParam.value(button);
    // The mode is switched first, because writeBackView fills the view of the mode that is set;
    // the other way round, a template chosen in equi mode would go into the equi view.
    const auto edit = [view](RenderConfig& c) {
        c.proj_mode = RenderConfig::PROJECTION_PLANAR;
        writeBackView(c, view, c.cur_frm_idx);
    };
    // Run on the copy to obtain the new values for the undo step; store runs it again on the
    // stored item at the end.
    edit(config);

    // One step that undo and redo apply to the configuration as a whole: the
    // mode together with the reframed view and what was kept in step with it,
    // so that neither lands in the view of the other mode.
    std::vector<_HistoryAction> group;
    HistoryManager::pushToVec(group, HISTORY_PROJ_MODE, config.proj_mode, before.proj_mode, 0);
    HistoryManager::pushToVec(group, HISTORY_VIEW_REFRAME, QVariant::fromValue(config.mainview_params_reframe),
        QVariant::fromValue(before.mainview_params_reframe), config.cur_frm_idx);
    HistoryManager::pushToVec(
        group, HISTORY_KEYFRAMES, QVariant::fromValue(config.keyframes), QVariant::fromValue(before.keyframes), 0);
    HistoryManager::pushToVec(group, HISTORY_TRACK_SEGMENTS, QVariant::fromValue(config.track_segments),
        QVariant::fromValue(before.track_segments), 0);
    HistoryManager::instance()->push(group, 0);
    store(config, edit);
}

void PanoramaAdjustmentPage2::slot_refreshBtnClicked()
{
    RenderConfig config;
    if (!currentConfig(config)) {
        return;
    }
    // Taken before the loop, since each pass stores its cell's value at once.
    const View oldView = modeView(config);
    // Puts 100 into the field of view and 0 into the other five cells. Pushing is switched off
    // here, otherwise one click could leave up to six undo steps.
    for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it) {
        const QString text = it.key() == Fov ? QStringLiteral("100") : QStringLiteral("0");
        it.value()->setValue(text);
        handleValueChange(it.value(), text, false, false);
    }
    // The passes wrote to the stored item and not to this copy, so it is read again to get the new
    // side of the single undo step.
    if (!currentConfig(config)) {
        return;
    }
    HistoryManager::instance()->push(
        HISTORY_KEYFRAME_VIEW, QVariant::fromValue(modeView(config)), QVariant::fromValue(oldView), config.cur_frm_idx);
    // setChecked does not emit clicked, so slot_typeBtnClicked does not run and no template is
    // applied on top of the reset.
    for (QToolButton* button : m_templateButtons) {
        button->setChecked(button == m_perspectiveBtn);
    }
}

void PanoramaAdjustmentPage2::slot_deleteBtnClicked()
{
    RenderConfig config;
    if (!currentConfig(config)) {
        return;
    }
    const int frame = config.cur_frm_idx;
    // The key frame standing at the frame, unless tracking set it.
    const auto userKeyAt = [frame](std::vector<RenderConfig::KeyFrame>& keys) {
        // Only the first key at the frame is examined: if that one came from tracking, the result
        // is end(), the same as for no key at all.
        auto it = std::find_if(
            keys.begin(), keys.end(), [frame](const RenderConfig::KeyFrame& k) { return k.frm_idx == frame; });
        return it != keys.end() && !it->is_tracking_frame ? it : keys.end();
    };
    std::vector<RenderConfig::KeyFrame>& keys = modeKeyFrames(config);
    auto it = userKeyAt(keys);
    if (it != keys.end()) {
        HistoryManager::instance()->push(HISTORY_KEYFRAME_DELETED, QVariant::fromValue(*it), 0, frame);
        qDebug() << "delete key point:" << frame;
        store(config, [userKeyAt](RenderConfig& c) {
            // The iterator found above points into the copy's list and cannot be used on the
            // stored one, so the key is looked up again. It may be gone by now, in which case
            // nothing is erased.
            std::vector<RenderConfig::KeyFrame>& stored = modeKeyFrames(c);
            auto at = userKeyAt(stored);
            if (at != stored.end()) {
                stored.erase(at);
            }
        });
    } else {
        store(config, [](RenderConfig&) {});
    }
    emit deleteKeyPoint(frame);
}

void PanoramaAdjustmentPage2::slot_deleteKeyFrame(int frameIndex)
{
    RenderConfig config;
    if (!currentConfig(config)) {
        return;
    }
    // Removing from the copy shows whether a user key stood at the frame; the stored item is
    // changed just below. Unlike the delete button, this way pushes no undo step.
    if (removeUserKeyFrameAt(modeKeyFrames(config), frameIndex)) {
        qDebug() << "delete key point:" << frameIndex;
        m_deleteBtn->setEnabled(false);
    }
    store(config, [frameIndex](RenderConfig& c) { removeUserKeyFrameAt(modeKeyFrames(c), frameIndex); });
    emit deleteKeyPoint(frameIndex);
}

void PanoramaAdjustmentPage2::storeView(const View& view, int frame)
{
    RenderConfig config;
    if (!currentConfig(config)) {
        return;
    }
    // A negative frame means the frame the stored item is on when the edit runs, which is why
    // slot_updateViewParam passes -1. A view sent with frame 120 goes to 120 wherever the play
    // head stands.
    store(config, [view, frame](RenderConfig& c) { writeBackView(c, view, frame < 0 ? c.cur_frm_idx : frame); });
}

void PanoramaAdjustmentPage2::slot_updateViewParam(const View& viewParam)
{
    storeView(viewParam, -1);
}

void PanoramaAdjustmentPage2::slot_chageKeyFrameInfo(int frameIndex, const View& viewParam)
{
    storeView(viewParam, frameIndex);
}

void PanoramaAdjustmentPage2::slot_singleMediaAdjustmentChanged()
{
    RenderConfig config;
    if (!currentConfig(config)) {
        return;
    }
    itemedit::editShown(config, syncKeyFramesToView, false, true);
}

void PanoramaAdjustmentPage2::stitchFrameFinished(const RenderConfig& shownConfig)
{
    bool changed = false;
    auto follow = [&changed](QWidget* widget, bool visible) {
        // isHidden is the widget's own state, while isVisible would also be false whenever the
        // panel itself is hidden and would then report a change on each frame. Equal values mean a
        // mismatch: hidden but wanted (both true), or shown but unwanted (both false).
        if (widget->isHidden() == visible) {
            VePublicFunc::setVisible(widget, visible);
            changed = true;
        }
    };
    const bool single = shownConfig.source_info.isSingleMedia();
    // The bar depends on the frame just shown, the cells below on the item as it is stored now,
    // which can already be newer. Templates are offered only for reframed views of media that is
    // not single.
    const bool bar = !single && !shownConfig.isEquiMode();
    if (m_centerWidget->isHidden() == bar) {
        m_centerWidget->setVisible(bar);
        m_centerWidget->updateGeometry();
        if (layout()) {
            layout()->invalidate();
        }
        changed = true;
    }

    RenderConfig config;
    if (!currentConfig(config)) {
        return;
    }
    const bool equi = config.isEquiMode();
    if (equi) {
        const View& v = config.mainview_params_equi;
        m_cells[Roll]->setValue(shown(v.roll));
        m_cells[Pitch]->setValue(shown(v.pitch));
        m_cells[Yaw]->setValue(shown(v.yaw));
    } else {
        const View& v = config.mainview_params_reframe;
        for (int key : { Yaw, Pitch, Roll }) {
            m_cells[key]->showRing(!single);
            m_cells[key]->setRange(qMakePair(-999.0, 999.0), qMakePair(0.0, 360.0));
        }
        m_cells[Yaw]->setValue(shown(v.yaw));
        m_cells[Pitch]->setValue(shown(v.pitch));
        m_cells[Roll]->setValue(shown(v.roll));
        m_cells[Fov]->setValue(shown(v.fov));
        m_cells[Radius]->setValue(shown(viewCellShownValue(v, Radius)));
        m_cells[Distortion]->setValue(shown(viewCellShownValue(v, Distortion)));
    }
    follow(m_deleteBtn, !config.source_info.isImage());
    for (int key : { Yaw, Pitch, Roll }) {
        follow(m_cells[key], true);
    }
    // Locked only at a weight of exactly 1.0, so 0.99 still leaves radius editable.
    m_cells[Radius]->setEnabled(config.mainview_params_reframe.projection_weight != 1.0f);
    for (int key : { Fov, Radius, Distortion }) {
        follow(m_cells[key], !equi);
    }

    // Off by default: it comes on only if the first key at the current frame was not set by
    // tracking, the same test slot_deleteBtnClicked makes.
    m_deleteBtn->setEnabled(false);
    RenderConfig fresh;
    if (currentConfig(fresh)) {
        if (RenderConfig::KeyFrame* k = firstKeyFrameAt(modeKeyFrames(fresh), fresh.cur_frm_idx)) {
            m_deleteBtn->setEnabled(!k->is_tracking_frame);
        }
    }
    // The panel is resized only after a visibility change, so a frame that changes none leaves its
    // size alone. adjustSize comes last, as it works from the size hints of the updated layouts.
    if (changed) {
        m_bottomWidget->updateGeometry();
        VePublicFunc::settleLayouts(this);
        adjustSize();
    }
}

void PanoramaAdjustmentPage2::onLanguageChange()
{
    velmor::VeLanguageManager* texts = velmor::VeLanguageManager::instance();
    m_perspectiveBtn->setToolTip(texts->getValue("PreviewSetting_Perspective"));
    m_asteroidBtn->setToolTip(texts->getValue("PreviewSetting_Asteroid"));
    m_crystalBallBtn->setToolTip(texts->getValue("PreviewSetting_CrystalBall"));
    m_cylindricalBtn->setToolTip(texts->getValue("PreviewSetting_Cylindrical"));
    m_cells[Yaw]->setTitleTip(texts->getValue("Adjustment_Title_Yaw"));
    m_cells[Pitch]->setTitleTip(texts->getValue("Adjustment_Title_Pitch"));
    m_cells[Roll]->setTitleTip(texts->getValue("Adjustment_Title_Roll"));
    m_cells[Fov]->setTitleTip(texts->getValue("Adjustment_Title_Fov"));
    m_cells[Radius]->setTitleTip(texts->getValue("Adjustment_Title_Radius"));
    m_cells[Distortion]->setTitleTip(texts->getValue("Adjustment_Title_ModeWeight"));
}

// A QWidget subclass does not draw its style sheet background by itself; drawing PE_Widget makes
// the sheet's background and border appear.
void PanoramaAdjustmentPage2::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void PanoramaAdjustmentPage2::showEvent(QShowEvent*)
{
    emit VeSignaler::instance()->sig_panormaActive(true);
}

// Bound to the event and not to the hide button, so hiding the panel in another way is reported
// too.
void PanoramaAdjustmentPage2::hideEvent(QHideEvent*)
{
    emit VeSignaler::instance()->sig_panormaActive(false);
}
