/*
 * Builds the strip of overlay tool buttons and keeps their visible, enabled and checked states in
 * step with the item shown. The finished frame that opens an item picks the video or photo group;
 * a frame finished outside playback also settles the finer rules from the render and program
 * configs and resizes the strip when something appeared or vanished. Job type changes and
 * setUiEnabled switch enabled states only, between those frames. Mouse events on the strip's empty
 * background are posted on to the widget lying beneath it under the same parent.
 */
#include "app/preview/toolbar/previewtoolbar2.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/programconfig.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>

namespace {
// Returns the text of the current language as a plain string, so a label set from it stays as it
// is after a language switch until onLanguageChange sets it again.
QString tr_(const char* key)
{
    return velmor::VeLanguageManager::instance()->getValue(QString::fromLatin1(key));
}

// Judges by the text after the last dot, in either case: "a.b.DNG" counts, a file named just "dng"
// does not.
bool isDngName(const SourceInfo& info)
{
    return QFileInfo(info.file_name).suffix().compare("dng", Qt::CaseInsensitive) == 0;
}

// Style sheet rules that select on a property are matched when a widget is polished, so a changed
// property shows only after this round.
void repolish(QWidget* w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}
} // namespace

bool changeVisible(QWidget* widget, bool visible)
{
    // isHidden() is the widget's own flag and ignores hidden ancestors, so a button inside a
    // hidden group is still tracked correctly. The flag differing from `visible` means the wanted
    // state already holds: hidden (true) against visible false gives no change.
    if (!widget || widget->isHidden() != visible) {
        return false;
    }
    widget->setVisible(visible);
    return true;
}

// The tint #1AFFFFFF is white at alpha 0x1A, 26 of 255 or about a tenth. Photos carry it on a
// rounded inner container, videos on the outer one. The selectors match object names, so renaming
// those widgets drops the styling.
QString toolStripStyle(bool image)
{
    return image ? QStringLiteral("QWidget#toolWidgetContainer{background-color: transparent;}"
                                  "QWidget#toolsContainer{background-color: #1AFFFFFF; border-radius: 10px;}")
                 : QStringLiteral("QWidget#toolWidgetContainer{background-color: #1AFFFFFF;}"
                                  "QWidget#toolsContainer{background-color: transparent; border-radius: 0px;}");
}

PreviewToolBar2::PreviewToolBar2(QWidget* parent)
    : QWidget(parent)
{
    if (objectName().isEmpty()) {
        setObjectName("PreviewToolBar2Class");
    }
    resize(660, 48);
    setFixedHeight(48);
    setWindowTitle("PreviewToolBar2");
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName("horizontalLayout");
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    toolsContainer = new QWidget(this);
    toolsContainer->setObjectName("toolsContainer");
    layout->addWidget(toolsContainer);
    auto* tools = new QHBoxLayout(toolsContainer);
    tools->setObjectName("horizontalLayout_5");
    tools->setSpacing(12);
    tools->setContentsMargins(20, 0, 20, 0);

    auto tool = [](QWidget* parent, const char* name) {
        auto* b = new QToolButton(parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(24, 24);
        return b;
    };
    // NoFocus keeps a click from taking the keyboard focus away from the widget that holds it.
    auto push = [](QWidget* parent, const char* name, bool checkable) {
        auto* b = new QPushButton(parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(24, 24);
        b->setCheckable(checkable);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    toolsVideo = new QWidget(toolsContainer);
    toolsVideo->setObjectName("toolsVideo");
    auto* video = new QHBoxLayout(toolsVideo);
    video->setObjectName("horizontalLayout_3");
    video->setSpacing(12);
    video->setContentsMargins(0, 0, 0, 0);
    setSegBeginBtn = tool(toolsVideo, "setSegBeginBtn");
    setSegEndBtn = tool(toolsVideo, "setSegEndBtn");
    ratioBtn = tool(toolsVideo, "ratioBtn");
    fovBtn = tool(toolsVideo, "fovBtn");
    // The diamond is lit by the page of the key frame under the play head
    // alone (its "type" property): a click adds or opens that key frame and
    // leaves no state of its own (a checked state kept it lit after the key
    // frame it added was deleted).
    keyPointBtn = push(toolsVideo, "keyPointBtn", false);
    autoTrackBtn = push(toolsVideo, "autoTrackBtn", false);
    // Overrides the NoFocus that push() has just set, so this has to follow the call.
    autoTrackBtn->setFocusPolicy(Qt::StrongFocus);
    // The list type is spelled out because tool buttons and push buttons mixed in one braced list
    // give no common type to deduce.
    for (QWidget* w : std::initializer_list<QWidget*> { setSegBeginBtn, setSegEndBtn, ratioBtn, fovBtn,
             keyPointBtn, autoTrackBtn }) {
        video->addWidget(w);
    }
    tools->addWidget(toolsVideo);

    toolsImage = new QWidget(toolsContainer);
    toolsImage->setObjectName("toolsImage");
    toolsImage->setFixedHeight(24);
    auto* image = new QHBoxLayout(toolsImage);
    image->setObjectName("horizontalLayout_4");
    image->setSpacing(0);
    image->setContentsMargins(0, 0, 0, 0);
    dngRradio = new QRadioButton(toolsImage);
    dngRradio->setObjectName("dngRradio");
    jpgRradio = new QRadioButton(toolsImage);
    jpgRradio->setObjectName("jpgRradio");
    // Both radios share the parent toolsImage, which makes them exclusive: checking one unchecks
    // the other.
    for (QRadioButton* r : { dngRradio, jpgRradio }) {
        r->setFixedSize(36, 24);
        r->setIconSize(QSize(36, 24));
        image->addWidget(r);
    }
    tools->addWidget(toolsImage);
    lineLabel = new QLabel(toolsContainer);
    lineLabel->setObjectName("lineLabel");
    lineLabel->setFixedSize(1, 14);
    tools->addWidget(lineLabel);
    hdrBtn = push(toolsContainer, "hdrBtn", true);
    imageFovBtn = tool(toolsContainer, "imageFovBtn");
    screenShotBtn = tool(toolsContainer, "screenShotBtn");
    screenShotBtn->setFocusPolicy(Qt::NoFocus);
    show360Btn = push(toolsContainer, "show360Btn", true);
    showGridBtn = push(toolsContainer, "showGridBtn", true);
    imageRatioBtn = tool(toolsContainer, "imageRatioBtn");
    overLayBtn = push(toolsContainer, "overLayBtn", true);
    for (QWidget* w : std::initializer_list<QWidget*> { hdrBtn, imageFovBtn, screenShotBtn, show360Btn,
             showGridBtn, imageRatioBtn, overLayBtn }) {
        tools->addWidget(w);
    }

    // Hidden until switchRatio finds an eligible video.
    ratioBtn->hide();
    hdrBtn->hide();
    dngRradio->setChecked(true);
    connect(VeSignaler::instance(), &VeSignaler::sig_panormaActive, this, &PreviewToolBar2::slot_panormaActive);
    // Comes last because it sets tips through the button pointers, which must all exist by then.
    onLanguageChange();
}

void PreviewToolBar2::slot_panormaActive(bool active)
{
    for (QWidget* w : std::initializer_list<QWidget*> { keyPointBtn, imageFovBtn }) {
        w->setProperty("type", active ? QStringLiteral("active") : QString());
        repolish(w);
    }
}

// Shows at most one of the two ratio buttons, by video or photo. Quindle metadata allows a ratio
// even in equi mode and is refused only for VR180; other media must be neither Zelko stereo, nor
// in equi mode, nor VR180. Returns whether either button changed.
bool PreviewToolBar2::switchRatio(const RenderConfig& config)
{
    const SourceInfo& s = config.source_info;
    const bool vr180 = s.isVR180Media();
    bool eligible = false;
    if (s.metadata && s.metadata->type == velmor::ORVANE_TYPE_QUINDLE) {
        eligible = !vr180;
    } else if (s.media_kind != SourceInfo::ORVANE_MEDIA_ZELKO_STEREO) {
        eligible = !config.isEquiMode() && !vr180;
    }
    const bool image = s.isImage();
    bool changed = changeVisible(ratioBtn, eligible && !image);
    // The call stands before `|| changed` on purpose: the other way round, an earlier change would
    // short-circuit and this button would never be updated.
    changed = changeVisible(imageRatioBtn, eligible && image) || changed;
    return changed;
}

// Returns whether any visibility changed; a null job changes nothing.
bool PreviewToolBar2::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    if (!job) {
        return false;
    }
    const RenderConfig& c = job->renderConfig;
    const SourceInfo& s = c.source_info;
    const bool photo = s.isImage();
    const bool vr180 = s.isVR180Media();
    const bool dng = isDngName(s);
    bool changed = false;
    // The group choice depends only on the file, so it is made once per opened item. A JPG photo
    // gets neither the format radios nor the line, a DNG photo gets both, and a video gets its own
    // group, the line and the screenshot button.
    if (job->itemOpened) {
        m_isImage = photo;
        m_isDngFile = dng;
        setStyleSheet(toolStripStyle(photo));
        changed = changeVisible(screenShotBtn, !photo) || changed;
        changed = changeVisible(toolsVideo, !photo) || changed;
        changed = changeVisible(toolsImage, photo && dng) || changed;
        changed = changeVisible(lineLabel, !(photo && !dng)) || changed;
    }
    // Set ahead of the playback return, so it follows the item during play too.
    overLayBtn->setEnabled(c.stereo_mode >= 2);
    // Asks for the current job type, not that of the job passed in. While playing, the edit
    // buttons keep the disabled state curJobTypeChange gave them; going on would enable them again
    // with each frame.
    if (DataManager::instance()->getCurJobType() == RenderJob::JOB_PLAY) {
        return changed;
    }
    const ProgramConfig program = DataManager::instance()->getProgramConfig();
    // Grid and panorama display are program-wide settings, while the overlay state belongs to the
    // item. setChecked emits toggled but not clicked, so refreshing here does not count as a user
    // click.
    show360Btn->setChecked(program.vrDisplay);
    showGridBtn->setChecked(program.showGrid);
    overLayBtn->setChecked(c.show_3Dpreview);
    const bool video = s.isVideo();
    for (QWidget* w : std::initializer_list<QWidget*> { keyPointBtn, autoTrackBtn, setSegBeginBtn, setSegEndBtn,
             screenShotBtn }) {
        w->setEnabled(video);
    }
    const bool single = s.isSingleMedia();
    const bool equi = c.isEquiMode();
    const int kind = s.media_kind;
    const bool kind79 = kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO || kind == SourceInfo::ORVANE_MEDIA_QUINDLE_VR180;
    const bool multi = video && !single && !(equi && kind79);
    const bool singleFlat = single && !equi;
    changed = changeVisible(keyPointBtn, !vr180 && (multi || singleFlat)) || changed;
    changed = changeVisible(autoTrackBtn, (s.isVR360Video() && !equi) || singleFlat) || changed;
    // Must follow the loop above, which enables these two for any video; a flat single-lens item
    // also needs key frames switched on.
    if (singleFlat) {
        keyPointBtn->setEnabled(video && c.use_key_frames);
        autoTrackBtn->setEnabled(video && c.use_key_frames);
    }
    changed = changeVisible(overLayBtn, kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO) || changed;
    // In equi mode a Zelko stereo item that is not VR180 gives !(true) || false, so the button is
    // hidden; a VR180 item passes through the second half.
    const bool show360 = equi && (!(kind79 || single) || vr180);
    changed = changeVisible(show360Btn, show360) || changed;
    changed = switchRatio(c) || changed;
    const bool fovAllowed = (single && !equi && !kind79) || (!equi && vr180);
    const bool imageFovAllowed = (!single && !kind79) || (!equi && vr180);
    // Needed because a VR180 photo can pass imageFovAllowed through its first half even in equi
    // mode.
    const bool imageBlocked = vr180 && m_isImage && equi;
    changed = changeVisible(fovBtn, fovAllowed && !photo) || changed;
    changed = changeVisible(imageFovBtn, imageFovAllowed && !imageBlocked && photo) || changed;
    if (photo && dng) {
        (c.deepisp_preview ? jpgRradio : dngRradio)->setChecked(true);
    }
    if (changed) {
        toolsVideo->updateGeometry();
        toolsContainer->updateGeometry();
        // The tool bar's hidden copy has no layout to settle; only the shown
        // strip settles its layouts before it takes its size.
        if (isVisible()) {
            VePublicFunc::settleLayouts(this);
        }
        // The height is fixed at 48, so only the width follows the buttons.
        adjustSize();
    }
    return changed;
}

// Locks the editing buttons while a video plays and releases them for any other job type. Photos
// are left alone.
void PreviewToolBar2::curJobTypeChange(RenderJob::JobType type)
{
    const RenderConfig c = DataManager::instance()->getCurRenderConfig();
    if (!c.source_info.isVideo()) {
        return;
    }
    const bool on = type != RenderJob::JOB_PLAY;
    for (QWidget* w : std::initializer_list<QWidget*> { keyPointBtn, autoTrackBtn, setSegBeginBtn, setSegEndBtn,
             screenShotBtn }) {
        w->setEnabled(on);
    }
    if (ratioBtn->isEnabled() != on) {
        ratioBtn->setEnabled(on);
    }
}

// Does not look at the item or job type; the next frame finished outside playback sets these
// buttons anew. The ratio button is not covered.
void PreviewToolBar2::setUiEnabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*> { keyPointBtn, autoTrackBtn, setSegBeginBtn, setSegEndBtn,
             screenShotBtn }) {
        w->setEnabled(enabled);
    }
}

void PreviewToolBar2::onLanguageChange()
{
    setSegBeginBtn->setToolTip(tr_("Preview_Tool_Begining_Point"));
    setSegEndBtn->setToolTip(tr_("Preview_Tool_Ending_Point"));
    ratioBtn->setToolTip(tr_("Preview_Tool_Aspect_Ratio"));
    fovBtn->setToolTip(tr_("Preview_Tool_Fov"));
    keyPointBtn->setToolTip(tr_("Preview_Tool_Key_Frame"));
    autoTrackBtn->setToolTip(tr_("Preview_Tool_Tracking"));
    imageFovBtn->setToolTip(tr_("Preview_Tool_Edit"));
    screenShotBtn->setToolTip(tr_("Preview_Tool_Screen_Shot"));
    show360Btn->setToolTip(tr_("Preview_Tool_Panorama_Tile"));
    showGridBtn->setToolTip(tr_("Preview_Tool_Gridlines"));
    imageRatioBtn->setToolTip(tr_("Preview_Tool_Aspect_Ratio"));
    overLayBtn->setToolTip(tr_("PreviewSetting_Overlay"));
}

void PreviewToolBar2::mousePressEvent(QMouseEvent* event)
{
    const QPoint p(qRound(event->localPos().x()), qRound(event->localPos().y()));
    QWidget* child = childAt(p);
    // toolsContainer fills the strip, so hitting it means hitting the background. A gap inside
    // toolsVideo returns toolsVideo and is not passed on.
    if (!child || child == toolsContainer) {
        m_pressedOnEmptyArea = true;
        PostMouseEventToSiblings(event);
    }
}

void PreviewToolBar2::mouseReleaseEvent(QMouseEvent* event)
{
    // Pairs the release with a forwarded press, so a release without one is never sent on.
    if (m_pressedOnEmptyArea) {
        m_pressedOnEmptyArea = false;
        PostMouseEventToSiblings(event);
    }
}

void PreviewToolBar2::mouseMoveEvent(QMouseEvent* event)
{
    PostMouseEventToSiblings(event);
}

void PreviewToolBar2::PostMouseEventToSiblings(QMouseEvent* event)
{
    QWidget* parent = parentWidget();
    if (!parent) {
        return;
    }
    // childAt skips widgets with this attribute, which lets the lookup see what lies under the
    // strip. It must be cleared again before returning, or the strip's own buttons would stop
    // getting clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    const QPoint p(qRound(event->localPos().x()), qRound(event->localPos().y()));
    const QPoint inParent = mapToParent(p);
    QWidget* target = parent->childAt(inParent);
    while (target && (target == this || isAncestorOf(target))) {
        target = nullptr;
    }
    if (target) {
        // With the strip at (100, 0) in its parent, a click at (30, 10) becomes (130, 10) there,
        // and (10, 10) in a target placed at (120, 0).
        const QPoint local = target->mapFrom(parent, inParent);
        // Posting takes ownership and delivers later, when the handler's own event may be gone,
        // hence a new heap copy that is not deleted here.
        QApplication::postEvent(target,
            new QMouseEvent(event->type(), QPointF(local), QPointF(target->mapToGlobal(local)), event->button(),
                event->buttons(), event->modifiers()));
    }
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}
