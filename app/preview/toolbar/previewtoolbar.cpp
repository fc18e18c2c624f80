/*
 * Runs the control bar under the preview: playback and time code on the left, a reset button on
 * the right, and between them a strip of tools that floats over the layout. A click reads a copy
 * of the current render or program config, records new and old values with HistoryManager, and
 * writes the change back through DataManager or itemedit. Finished frames travel the other way,
 * through stitchFrameFinished, which sets buttons, labels and visibility from the job's config.
 * The tools exist twice, as the strip and as a hidden copy inside the layout, wired to the same
 * slots, so state changes usually have to reach both. Previews, playback and screenshots are
 * handed to startOnPool, and their results come back later as jobs.
 */
#include "app/preview/toolbar/previewtoolbar.h"

#include "app/config.h"
#include "app/feedback/feedbackmanager.h"
#include "app/modelnotice.h"
#include "app/preview/toolbar/previewtoolbar2.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/programconfig.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/winsysteminfo.h"
#include "base/worksession.h"
#include "external/qt_module/basewidget/button/pushbutton.h"
#include "external/qt_module/basewidget/lineedit/framenumedit.h"
#include "external/qt_module/basewidget/widget/translucency.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "external/qt_module/basewidget/widget/filedialogs.h"

#include <QFileDialog>

#include <algorithm>
#include <QFileInfo>
#include <QDateTime>
#include <QWidgetAction>
#include <QButtonGroup>

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QStyle>
#include <QTime>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace {
// Adds a key frame to the list of the view mode, in frame order.
void addKeyFrame(RenderConfig& config, bool equi, const RenderConfig::KeyFrame& key)
{
    auto& list = equi ? config.keyframes_equi : config.keyframes;
    list.push_back(key);
    // The sort is stable, so a second key frame on a frame that already has one lands after the
    // older one. Nothing is replaced or merged here.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.frm_idx < b.frm_idx; });
}

QString tr_(const char* key)
{
    return velmor::VeLanguageManager::instance()->getValue(QString::fromLatin1(key));
}

// A style sheet rule that depends on a widget's state is not evaluated again by itself, so the
// style is removed and applied anew before the repaint.
void setState(velmor::PushButton* b, int state)
{
    b->setQssState(state);
    b->style()->unpolish(b);
    b->style()->polish(b);
    b->update();
}
} // namespace

// Splits a frame number into a clock and the frame within the second. Frame 100 at 30 fps gives 3
// whole seconds and 100 - 90 = 10 left over, so "00:00:03:010", or "00:00:03:10" with trimZero.
QString previewTimeCode(long n, double f, bool trimZero)
{
    // Zero, negative, NaN and infinite rates would break the division below, so they count as 30
    // fps.
    if (!(f > 0.0) || !std::isfinite(f)) {
        f = 30.0;
    }
    const long s = long(double(n) / f);
    const QString clock = QTime(0, 0, 0, 0).addSecs(int(s)).toString("hh:mm:ss");
    // The start of the second is rounded to a whole frame for fractional rates. Frame 59 at 29.97
    // fps lies in second 1, which starts at round(29.97) = 30, so it shows as frame 29.
    const long F = long(n - std::round(double(s) * f));
    QString frames = QString::asprintf("%03ld", F);
    // One zero at most is removed: "005" becomes "05" and "120" stays as it is.
    if (trimZero && frames.startsWith('0')) {
        frames.remove(0, 1);
    }
    return clock + ":" + frames;
}

// Gives the menu text for a ratio, or an empty string when no row matches. The texts double as the
// "type" property of the ratio buttons and as the entries of the ratio menu, so the spelling must
// stay the same in all three places.
QString ratioLabel(float ratio)
{
    static const std::pair<const char*, float> table[] = { { "16:9", 16.0f / 9.0f }, { "9:16", 0.5625f },
        { "4:3", 4.0f / 3.0f }, { "3:4", 0.75f }, { "1:1", 1.0f }, { "2.35:1", 2.35f }, { "2:1", 2.0f } };
    for (const auto& row : table) {
        // A relative tolerance of one part in 100000 absorbs float rounding, so a ratio computed
        // as 16 / 9 still finds its row. A ratio of 0 matches nothing, because the allowed
        // difference is then 0 as well.
        if (std::abs(row.second - ratio) * 100000.0f <= std::min(std::abs(row.second), std::abs(ratio))) {
            return QString::fromLatin1(row.first);
        }
    }
    return QString();
}

// Works out the pixel size of a screenshot. Stereo media derive it from the lens size and the
// stereo mode and leave the chosen aspect ratio aside; other media start from the source
// resolution and shorten one side to fit that ratio.
QSize screenshotSize(const RenderConfig& c)
{
    const SourceInfo& s = c.source_info;
    if (s.media_kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO) {
        // The height is raised to at least 1 because it is the divisor for the factors below.
        const int W0 = s.lens_width, H0 = std::max(s.lens_height, 1);
        double factor = 0.0;
        int w = H0, h = H0;
        switch (c.stereo_mode) {
        case 0:
        case 1:
        case 3:
            factor = double(W0) / H0;
            break;
        default:
            if (c.show_3Dpreview) {
                if (c.stereo_mode == 2 || c.stereo_mode == 4) {
                    factor = double(W0) / H0;
                } else if (c.stereo_mode == 5) {
                    w = W0;
                    h = int(W0 / (8.0 / 9.0));
                }
            } else if (c.stereo_mode == 2) {
                factor = 2.0 * W0 / H0;
            } else if (c.stereo_mode == 4) {
                factor = 0.5 * W0 / H0;
            } else if (c.stereo_mode == 5) {
                h = H0;
                w = int(H0 * 16.0 / 9.0);
            }
        }
        // A factor above 0 is width over height. From 1 upwards the lens height is kept, below 1
        // the lens width. A 3840 x 1920 lens in mode 2 without the 3D preview has factor 2 * 3840
        // / 1920 = 4 and gives 7680 x 1920; a 3000 x 3000 lens in mode 4 has 0.5 and gives 3000 x
        // 6000. Where the factor stayed 0, the sizes set directly in the switch, or the square of
        // the lens height, stand.
        if (factor > 0.0) {
            if (factor >= 1.0) {
                h = H0;
                w = int(H0 * factor);
            } else {
                w = W0;
                h = int(W0 / factor);
            }
        }
        return QSize(w, h);
    }
    auto res = s.getResolution();
    int w = res.first, h = res.second;
    // For this metadata type four exact source sizes are replaced by larger ones before the ratio
    // is applied; a size that is not in the table passes through unchanged.
    if (s.metadata && s.metadata->type == velmor::ORVANE_TYPE_TARVO_MAX) {
        static const int table[][4] = { { 6944, 3472, 7680, 3840 }, { 5120, 2560, 5760, 2880 },
            { 3472, 1736, 3840, 1920 }, { 3472, 3472, 3840, 3840 } };
        for (const auto& row : table) {
            if (w == row[0] && h == row[1]) {
                w = row[2];
                h = row[3];
                break;
            }
        }
    }
    const float a = c.aspect_ratio;
    // Wide ratios keep the width and narrow ones the height: 7680 x 3840 at 9:16 becomes 0.5625 *
    // 3840 = 2160 wide and 3840 high. A ratio of 0 or below leaves the source size alone.
    if (a >= 1.0f) {
        h = int(float(w) / a);
    } else if (a > 0.0f) {
        w = int(a * float(h));
    }
    return QSize(w, h);
}

// Accepts jpg and png in either case and adds ".jpg" to everything else, so "shot.PNG" stays and
// "shot.v2" becomes "shot.v2.jpg". An empty path would turn into ".jpg", so the caller has to test
// for a cancelled dialog on the original text.
QString screenshotPathWithSuffix(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == "jpg" || suffix == "png" ? path : path + ".jpg";
}

// ------------------------------------------------------------------ private

class PreviewToolBarPrivate {
public:
    explicit PreviewToolBarPrivate(PreviewToolBar* bar)
        : q(bar)
    {
    }
    void init();
    void setUiEnabled(bool on);
    bool switchRatio(const RenderConfig& config);
    bool checkSpace(const QString& folder);
    bool curKeyPointExist() const;
    bool curPointInTrackBar() const;
    void connectTools(PreviewToolBar2* tools);
    QWidget* menuAnchor(bool fov) const;
    void execMenu(QMenu* menu, QWidget* anchor);

    // Back pointer to the bar, which holds this object through its own shared pointer.
    PreviewToolBar* q = nullptr;
    // The tools the user sees. It is a direct child of the bar outside any layout, so
    // placeCenterTools has to position it. It stays null until init creates it.
    PreviewToolBar2* strip = nullptr;
    PreviewToolBar2* own = nullptr; // the bar's own copy of the tools, hidden
    // Set only while execMenu is showing a menu, and null otherwise.
    QMenu* menu = nullptr;
    // Path of the screenshot being waited for, empty when there is none. A new screenshot
    // overwrites it, and the report of an earlier one with another path is then ignored.
    QString pendingShot;
};

// Returns the config by value. Changing the result has no effect on the project until it goes back
// through itemedit.
static RenderConfig current()
{
    return DataManager::instance()->getCurRenderConfig();
}

// Called once for each copy of the tools. The connections use clicked, which Qt does not emit for
// setChecked, so setting a button from code to mirror the config does not run its slot.
void PreviewToolBarPrivate::connectTools(PreviewToolBar2* t)
{
    QObject::connect(t->setSegBeginBtn, &QToolButton::clicked, q, &PreviewToolBar::onSetSegBeginBtnClicked);
    QObject::connect(t->setSegEndBtn, &QToolButton::clicked, q, &PreviewToolBar::onSetSegEndBtnClicked);
    QObject::connect(t->ratioBtn, &QToolButton::clicked, q, &PreviewToolBar::onRatioBtnClicked);
    QObject::connect(t->imageRatioBtn, &QToolButton::clicked, q, &PreviewToolBar::onRatioBtnClicked);
    QObject::connect(t->fovBtn, &QToolButton::clicked, q, &PreviewToolBar::onFovBtnClicked);
    QObject::connect(t->imageFovBtn, &QToolButton::clicked, q, &PreviewToolBar::onFovBtnClicked);
    QObject::connect(t->keyPointBtn, &QPushButton::clicked, q, &PreviewToolBar::onKeyPointBtnClicked);
    QObject::connect(t->autoTrackBtn, &QPushButton::clicked, q, &PreviewToolBar::onAITrackBtnClicked);
    QObject::connect(t->dngRradio, &QRadioButton::clicked, q, &PreviewToolBar::onDngRadioClicked);
    QObject::connect(t->jpgRradio, &QRadioButton::clicked, q, &PreviewToolBar::onJpgRadioClicked);
    QObject::connect(t->show360Btn, &QPushButton::clicked, q, &PreviewToolBar::onShow360BtnClicked);
    QObject::connect(t->showGridBtn, &QPushButton::clicked, q, &PreviewToolBar::onShowGridBtnClicked);
    QObject::connect(t->screenShotBtn, &QToolButton::clicked, q, &PreviewToolBar::onScreenShotBtnClicked);
    QObject::connect(t->overLayBtn, &QPushButton::clicked, q, &PreviewToolBar::onOverLayBtnClicked);
}

// Needs the bar's widgets and the hidden copy to exist already. The strip is created towards the
// end of this method, so code that can run earlier has to allow for a null strip.
void PreviewToolBarPrivate::init()
{
    setState(q->playBtn, 0);
    setState(q->audioBtn, 0);
    own->ratioBtn->hide();
    own->hdrBtn->hide();
    own->toolsImage->hide();
    own->dngRradio->setChecked(true);
    QObject::connect(q->playBtn, &QPushButton::clicked, q, &PreviewToolBar::onPlayBtnClicked);
    QObject::connect(q->goToBeginBtn, &QToolButton::clicked, q, &PreviewToolBar::onGotoBeginBtnClicked);
    QObject::connect(q->goToEndBtn, &QToolButton::clicked, q, &PreviewToolBar::onGotoEndBtnClicked);
    QObject::connect(q->audioBtn, &QPushButton::clicked, q, &PreviewToolBar::onAudioBtnClicked);
    QObject::connect(q->curTimeEdit, &velmor::FrameNumEdit::valueChanged, q, &PreviewToolBar::onCurTimeEditValueChanged);
    connectTools(own);
    QObject::connect(q->resetBtn, &QPushButton::clicked, q, &PreviewToolBar::onResetBtnClicked);
    // A queued connection stores its arguments until the receiver's thread handles them, which
    // requires the argument type to be registered under this name.
    qRegisterMetaType<QSharedPointer<RenderJob>>("QSharedPointer<RenderJob>");
    QObject::connect(DataManager::instance(), &DataManager::cancelStitching, q, &PreviewToolBar::onCancelStitching,
        Qt::QueuedConnection);
    QObject::connect(VeSignaler::instance(), &VeSignaler::sig_addKeyFrame, q, &PreviewToolBar::onAddKeyFrame);
    QObject::connect(VeSignaler::instance(), &VeSignaler::sig_addKeyFrameInfo, q, &PreviewToolBar::onAddKeyFrameInfo);
    // The report of a screenshot: its job comes back once the file is written.
    QObject::connect(DataManager::instance(), &DataManager::stitchFrameFinished, q,
        &PreviewToolBar::onScreenShotRendered, Qt::QueuedConnection);
    // Hiding the layout's copy leaves the middle of the bar free for the strip, which is made next
    // and floats there.
    own->hide();
    strip = new PreviewToolBar2(q);
    connectTools(strip);
    q->placeCenterTools();
    strip->toolsContainer->installEventFilter(q);
}

// Also hides the time edit, the slash and the total time when switching off. curJobTypeChange
// shows them again right after its call, so the time stays readable during playback.
void PreviewToolBarPrivate::setUiEnabled(bool on)
{
    for (PreviewToolBar2* t : { strip, own }) {
        t->setUiEnabled(on);
    }
    q->goToEndBtn->setEnabled(on);
    q->goToBeginBtn->setEnabled(on);
    q->curTimeEdit->setEnabled(on);
    q->curTimeEdit->setVisible(on);
    q->obliqueLabel->setVisible(on);
    q->totalTimeLabel->setVisible(on);
}

bool PreviewToolBarPrivate::switchRatio(const RenderConfig& config)
{
    bool changed = own->switchRatio(config);
    // The call stands on the left of the || so that the strip is updated even when the first copy
    // already reported a change.
    changed = strip->switchRatio(config) || changed;
    return changed;
}

// Exactly 10000000 still counts as too little, as does a zero or negative answer for the free
// space.
bool PreviewToolBarPrivate::checkSpace(const QString& folder)
{
    constexpr int64_t kNeeded = 10000000;
    const int64_t free = velmor::WinSystemInfo::getFreeSpace(folder.toStdString());
    if (free <= kNeeded) {
        qWarning() << "checkSpace"
                   << QString("shotPath:%1 freeSpace:%2 is less than shotImage size:%3")
                          .arg(folder)
                          .arg(free)
                          .arg(kNeeded);
        return false;
    }
    return true;
}

// Looks in the key frame list of the current view mode for one on the play head. Key frames that
// belong to tracking do not count.
bool PreviewToolBarPrivate::curKeyPointExist() const
{
    const RenderConfig c = current();
    const auto& list = c.proj_mode == RenderConfig::PROJECTION_EQUIRECTANGULAR ? c.keyframes_equi : c.keyframes;
    for (const auto& k : list) {
        if (k.frm_idx == c.cur_frm_idx && !k.is_tracking_frame) {
            return true;
        }
    }
    return false;
}

// Both ends of a segment belong to it: with a segment from 100 to 200, the play head on 100 or on
// 200 counts as inside.
bool PreviewToolBarPrivate::curPointInTrackBar() const
{
    const RenderConfig c = current();
    for (const auto& s : c.track_segments) {
        if (s.valid_start_idx <= c.cur_frm_idx && c.cur_frm_idx <= s.valid_end_idx) {
            return true;
        }
    }
    return false;
}

// Images have ratio and field-of-view buttons of their own, so the anchor depends on the kind of
// media last seen by stitchFrameFinished.
QWidget* PreviewToolBarPrivate::menuAnchor(bool fov) const
{
    PreviewToolBar2* t = strip ? strip : own;
    if (fov) {
        return q->m_isImage ? static_cast<QWidget*>(t->imageFovBtn) : t->fovBtn;
    }
    return q->m_isImage ? static_cast<QWidget*>(t->imageRatioBtn) : t->ratioBtn;
}

// Blocks in the menu's own event loop until it closes. Slots of the chosen action run in the
// meantime, so state read before this call may be out of date after it.
void PreviewToolBarPrivate::execMenu(QMenu* m, QWidget* anchor)
{
    const QSize hint = m->sizeHint();
    // Centres the menu on the anchor and puts it 18 pixels above. An anchor 40 wide and a menu of
    // 120 x 200 give the offset 20 - 60 = -40 and -200 - 18 = -218.
    const QPoint local((anchor->width()) / 2 - hint.width() / 2, -hint.height() - 18);
    menu = m;
    m->exec(anchor->mapToGlobal(local));
    menu = nullptr;
    // Deletion waits for the event loop, so events still under way for the menu or its actions do
    // not meet a destroyed object. Callers must not use the menu after this.
    m->deleteLater();
}

// ---------------------------------------------------------------------- bar

PreviewToolBar::PreviewToolBar(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<PreviewToolBarPrivate>(this))
{
    if (objectName().isEmpty()) {
        setObjectName("PreviewToolBar");
    }
    resize(1083, 49);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setWindowTitle("Form");
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName("horizontalLayout");
    layout->setSpacing(0);
    layout->setContentsMargins(0, 1, 0, 0);
    toolWidgetContainer = new QWidget(this);
    toolWidgetContainer->setObjectName("toolWidgetContainer");
    layout->addWidget(toolWidgetContainer);
    auto* bottom = new QHBoxLayout(toolWidgetContainer);
    bottom->setObjectName("horizontalLayout_bottom");
    bottom->setSpacing(0);
    bottom->setContentsMargins(16, 0, 16, 0);

    frameContainer = new QWidget(toolWidgetContainer);
    frameContainer->setObjectName("frameContainer");
    auto* play = new QHBoxLayout(frameContainer);
    play->setObjectName("horizontalLayout_2");
    play->setSpacing(12);
    play->setContentsMargins(0, 0, 0, 0);
    goToBeginBtn = new QToolButton(frameContainer);
    goToBeginBtn->setObjectName("goToBeginBtn");
    goToBeginBtn->setFixedSize(24, 24);
    playBtn = new velmor::PushButton(frameContainer);
    playBtn->setObjectName("playBtn");
    playBtn->setFixedSize(24, 24);
    playBtn->setFocusPolicy(Qt::NoFocus);
    goToEndBtn = new QToolButton(frameContainer);
    goToEndBtn->setObjectName("goToEndBtn");
    goToEndBtn->setFixedSize(24, 24);
    audioBtn = new velmor::PushButton(frameContainer);
    audioBtn->setObjectName("audioBtn");
    audioBtn->setFixedSize(24, 24);
    timeWidget = new QWidget(frameContainer);
    timeWidget->setObjectName("timeWidget");
    auto* time = new QHBoxLayout(timeWidget);
    time->setObjectName("horizontalLayout_6");
    time->setSpacing(2);
    time->setContentsMargins(0, 0, 0, 0);
    curTimeEdit = new velmor::FrameNumEdit(timeWidget);
    curTimeEdit->setObjectName("curTimeEdit");
    curTimeEdit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    curTimeEdit->setMinimumWidth(64);
    curTimeEdit->setMaximumWidth(74);
    obliqueLabel = new QLabel("/", timeWidget);
    obliqueLabel->setObjectName("obliqueLabel");
    totalTimeLabel = new QLabel("00.00.00.00", timeWidget);
    totalTimeLabel->setObjectName("totalTimeLabel");
    totalTimeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    time->addWidget(curTimeEdit);
    time->addWidget(obliqueLabel);
    time->addWidget(totalTimeLabel);
    for (QWidget* w : std::initializer_list<QWidget*> { goToBeginBtn, playBtn, goToEndBtn, audioBtn, timeWidget }) {
        play->addWidget(w);
    }
    bottom->addWidget(frameContainer);
    bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // This copy has to be created before init, which sets its buttons and connects them. Two
    // expanding spacers around it push the play group to the left and the reset button to the
    // right.
    d->own = new PreviewToolBar2(toolWidgetContainer);
    d->own->setObjectName("toolsContainer");
    bottom->addWidget(d->own);
    bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    rightWidget = new QWidget(toolWidgetContainer);
    rightWidget->setObjectName("rightWidget");
    auto* right = new QHBoxLayout(rightWidget);
    right->setObjectName("horizontalLayout_7");
    right->setSpacing(12);
    right->setContentsMargins(0, 0, 0, 0);
    right->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    resetBtn = new QPushButton(rightWidget);
    resetBtn->setObjectName("resetBtn");
    resetBtn->setFixedSize(24, 24);
    resetBtn->setFocusPolicy(Qt::NoFocus);
    resetBtn->setCheckable(true);
    right->addWidget(resetBtn);
    bottom->addWidget(rightWidget);

    // init comes before the language steps because onLanguageChange uses the strip without a null
    // test.
    d->init();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

// Undoes the registration made at the end of the constructor.
PreviewToolBar::~PreviewToolBar()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

PreviewToolBar2* PreviewToolBar::strip() const
{
    return d->strip;
}

QMenu* PreviewToolBar::openMenu() const
{
    return d->menu;
}

namespace {
// Clear space kept between the strip and its neighbours, as between the
// strip's own buttons.
constexpr int kStripGap = 14;
} // namespace

void PreviewToolBar::placeCenterTools()
{
    // A resize can ask for placement before init has made the strip.
    if (!d->strip) {
        return;
    }
    // Centred, but never over the play group and the time code on the left
    // nor over the reset button on the right (a narrow preview, with a
    // settings page open, leaves less room than the centre needs).
    int x = (width() - d->strip->width()) / 2;
    // isHidden reports an explicit hide, so this works even while the bar itself is not on screen
    // yet. For images the right widget and the play group are hidden and the strip is simply
    // centred.
    if (!rightWidget->isHidden()) {
        const int resetLeft = resetBtn->mapTo(this, QPoint(0, 0)).x();
        // The limit on the right is applied first and the one on the left after it, so when there
        // is room for neither, the play group stays uncovered. With a bar 1083 wide, a strip 400
        // wide and a play group ending at 350, the centre would be 341 and the result is 364.
        x = std::min(x, resetLeft - kStripGap - d->strip->width());
    }
    if (!frameContainer->isHidden()) {
        const int frameRight = frameContainer->mapTo(this, QPoint(frameContainer->width(), 0)).x();
        x = std::max(x, frameRight + kStripGap);
    }
    d->strip->move(x, (height() - d->strip->height()) / 2);
    frameContainer->raise();
    timeWidget->raise();
    curTimeEdit->raise();
}

QSize PreviewToolBar::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    if (d->strip && !frameContainer->isHidden()) {
        // The layout holds the play group and the reset button; the strip
        // floats over it and needs its own room between them.
        hint.rwidth() += d->strip->width() + 2 * kStripGap;
    }
    return hint;
}

// Follows size changes of the strip's container: the strip is placed again, and updateGeometry
// makes the parent layout ask for minimumSizeHint anew, since the strip's width is part of it. The
// event is passed on, not consumed.
bool PreviewToolBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched->objectName() == "toolsContainer") {
        placeCenterTools();
        updateGeometry();
    }
    return QWidget::eventFilter(watched, event);
}

// No layout manages the strip, so each resize of the bar has to move it by hand.
void PreviewToolBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCenterTools();
}

void PreviewToolBar::popFovPano()
{
    emit popFov();
}

// ------------------------------------------------------------ frame update

void PreviewToolBar::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    // Export jobs do not describe the preview, and while stabilisation is being processed the bar
    // is left as it is.
    if (!job || job->jobType == RenderJob::JOB_EXPORT
        || (VeApplication::instance() && VeApplication::instance()->m_stabEnhancing)) {
        return;
    }
    const RenderConfig& c = job->renderConfig;
    const SourceInfo& s = c.source_info;
    updateRadioIcon(c.aspect_ratio);
    // setDeepIsp raises this flag together with the loading state; the next frame to arrive lowers
    // both.
    if (m_loading) {
        m_loading = false;
        emit VeSignaler::instance()->sig_mainwinow_loading(false);
    }
    bool layoutChanged = false;
    const bool image = s.isImage();
    const bool dng = QFileInfo(s.file_name).suffix().compare("dng", Qt::CaseInsensitive) == 0;
    // Style and visibility change only when the kind of media does, which spares a restyling on
    // each frame. The DNG controls appear for an image with the suffix "dng" in upper or lower
    // case.
    if (image != m_isImage || dng != m_isDng) {
        m_isImage = image;
        m_isDng = dng;
        setStyleSheet(toolStripStyle(image));
        // changeVisible is the left operand so that it runs whatever has been found so far.
        layoutChanged = changeVisible(frameContainer, !image) || layoutChanged;
        layoutChanged = changeVisible(rightWidget, !image) || layoutChanged;
        d->own->screenShotBtn->setVisible(!image);
        d->own->toolsVideo->setVisible(!image);
        d->own->toolsImage->setVisible(image && dng);
        d->own->lineLabel->setVisible(!image || dng);
    }
    layoutChanged = d->strip->stitchFrameFinished(job) || layoutChanged;
    // Shows the index of the last frame, not the count: 300 frames at 30 fps read "00:00:09:29".
    totalTimeLabel->setText(previewTimeCode(long(s.frame_count - 1), c.fps, true));
    // A click on play disables the button, and this is where an arriving video frame enables it
    // again.
    if (playBtn->isEnabled() != s.isVideo()) {
        playBtn->setEnabled(s.isVideo());
    }
    d->own->overLayBtn->setEnabled(!(c.stereo_mode == 0 || c.stereo_mode == 1));
    // During playback the work for each frame ends here. The switches, the enabled state and the
    // ratio are brought up to date by the first frame that arrives once playback is no longer the
    // current job.
    if (DataManager::instance()->getCurJobType() == RenderJob::JOB_PLAY) {
        placeCenterTools();
        return;
    }
    curTimeEdit->setFPS(float(c.fps));
    const ProgramConfig program = DataManager::instance()->getProgramConfig();
    d->own->show360Btn->setChecked(program.vrDisplay);
    d->own->showGridBtn->setChecked(program.showGrid);
    d->own->overLayBtn->setChecked(c.show_3Dpreview);
    d->own->stitchFrameFinished(job);
    // The test uses the type of the arriving job, which can differ from the current type checked
    // above: a late playback frame keeps the tools disabled.
    d->setUiEnabled(s.isVideo() && job->jobType != RenderJob::JOB_PLAY);
    // The sound button needs a video that has an audio stream and is not a timelapse.
    changeVisible(audioBtn, s.media_type == SourceInfo::MEDIA_TYPE_VIDEO && !s.is_timelapse && s.audio_stream);
    const bool single = s.isSingleMedia();
    const bool kind79 = s.media_kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO
        || s.media_kind == SourceInfo::ORVANE_MEDIA_QUINDLE_VR180;
    m_imageFov = !single && !kind79;
    layoutChanged = d->switchRatio(c) || layoutChanged;
    if (layoutChanged) {
        toolWidgetContainer->updateGeometry();
        // placeCenterTools reads the real positions of the play group and the reset button, so the
        // pending layout work has to be done first.
        VePublicFunc::settleLayouts(this);
        placeCenterTools();
    }
}

// Switches the bar between playing and stopped. The play button's picture changes here and not in
// the click, so it follows the job that is actually current.
void PreviewToolBar::curJobTypeChange(RenderJob::JobType type)
{
    if (VeApplication::instance() && VeApplication::instance()->m_stabEnhancing) {
        return;
    }
    d->strip->curJobTypeChange(type);
    const RenderConfig c = current();
    if (c.source_info.isVideo()) {
        d->setUiEnabled(type != RenderJob::JOB_PLAY);
        d->own->ratioBtn->setEnabled(type != RenderJob::JOB_PLAY);
        // State 1 means playing. onPlayBtnClicked reads the same value to decide between stop and
        // start.
        setState(playBtn, type == RenderJob::JOB_PLAY ? 1 : 0);
        curTimeEdit->show();
        obliqueLabel->show();
        totalTimeLabel->show();
    } else if (type != RenderJob::JOB_PLAY) {
        setState(playBtn, 0);
    }
}

void PreviewToolBar::showCurIndex(int frame)
{
    const RenderConfig c = current();
    if (c.source_info.media_type == SourceInfo::MEDIA_TYPE_NONE) {
        return;
    }
    // Below 100 fps two digits are enough for the frame, so frame 5 ends in ":05". From 100 fps on
    // three are kept and it ends in ":005".
    curTimeEdit->setText(previewTimeCode(frame, c.fps, c.fps < 100.0));
}

void PreviewToolBar::updateRadioIcon(float ratio)
{
    // Called for each frame, so an unchanged ratio returns before the costly restyling. m_ratio
    // remembers the value last shown.
    if (ratio == m_ratio) {
        return;
    }
    const QString label = ratioLabel(ratio);
    // The label goes into a property that style sheets can select on, and the buttons have to be
    // polished again to notice it. For a ratio without a name the property becomes empty.
    for (QWidget* w : std::initializer_list<QWidget*> { d->strip->ratioBtn, d->strip->imageRatioBtn }) {
        w->setProperty("type", label);
        w->style()->unpolish(w);
        w->style()->polish(w);
        w->update();
    }
    m_ratio = ratio;
}

void PreviewToolBar::onLanguageChange()
{
    d->strip->onLanguageChange();
    d->own->onLanguageChange();
    playBtn->setToolTip(tr_("Preview_Tool_Play_Stop"));
    goToBeginBtn->setToolTip(tr_("Preview_Tool_Set_To_Begining"));
    goToEndBtn->setToolTip(tr_("Preview_Tool_Set_To_Ending"));
    // The tooltip names what a click would do, so it depends on whether the sound is off, which is
    // state 1.
    audioBtn->setToolTip(tr_(audioBtn->qssState() == 1 ? "Preview_Tool_Audio_Play" : "Preview_Tool_Audio_Close"));
}

// ----------------------------------------------------------------- playback

void PreviewToolBar::onPlayBtnClicked()
{
    qDebug() << "************************************************************** onPlayBtnClicked "
             << playBtn->qssState();
    if (playBtn->qssState() != 0) {
        velmor::worksession::startOnPool({}, [] { DataManager::instance()->stopStitch(); });
    } else {
        const RenderConfig c = current();
        // Playing from the last frame starts over at 0. With 300 frames, 298 continues from 298,
        // while 299 fails 299 + 1 < 300 and restarts.
        const int start = c.cur_frm_idx + 1 < c.source_info.frame_count ? c.cur_frm_idx : 0;
        velmor::worksession::startOnPool({}, [start] { DataManager::instance()->startContinuousPreview(start); });
    }
    // Blocks further clicks until stitchFrameFinished or onCancelStitching enables the button, so
    // that start and stop requests do not pile up.
    playBtn->setEnabled(false);
}

void PreviewToolBar::playOrPauseVideo()
{
    if (playBtn->isEnabled()) {
        onPlayBtnClicked();
    }
}

void PreviewToolBar::onCancelStitching(QSharedPointer<RenderJob>)
{
    // A cancel can arrive after the list was emptied (or the project closed).
    RenderConfig c;
    if (!DataManager::instance()->tryGetCurRenderConfig(c)) {
        return;
    }
    // A cancelled job may bring no further frame, so the play button disabled by the click is
    // released here too.
    if (c.source_info.isVideo() && !playBtn->isEnabled()) {
        playBtn->setEnabled(true);
    }
}

void PreviewToolBar::onCurTimeEditValueChanged(long framesNum)
{
    // Without selected media there is no render config to take the frame count from.
    if (DataManager::instance()->getCurSourceInfoIndex() < 0) {
        return;
    }
    const long count = long(current().source_info.frame_count);
    const long value = std::max(0L, std::min(framesNum, count));
    emit VeSignaler::instance()->sig_mainwinow_loading(true);
    velmor::worksession::startOnPool({}, [value] { DataManager::instance()->startPreviewAt(value, true); });
}

void PreviewToolBar::goToFrame(int frame, bool)
{
    const RenderConfig c = current();
    emit VeSignaler::instance()->sig_mainwinow_loading(true);
    // The new frame is passed before the old one, the order used by the history calls throughout.
    // The old value comes from the config, so it has to be read before the jump starts.
    HistoryManager::instance()->push(HISTORY_CURRENT_FRAME, frame, c.cur_frm_idx);
    velmor::worksession::startOnPool({}, [frame] { DataManager::instance()->startPreviewAt(frame, true); });
}

void PreviewToolBar::onGotoBeginBtnClicked()
{
    goToFrame(current().start_frm_idx, false);
}

void PreviewToolBar::onGotoEndBtnClicked()
{
    goToFrame(current().end_frm_idx, true);
}

void PreviewToolBar::onSetSegBeginBtnClicked()
{
    RenderConfig c = current();
    const int cur = c.cur_frm_idx;
    // The start has to stay strictly before the end, so a play head on the end frame is refused
    // with a warning and nothing is stored or recorded.
    if (cur < c.end_frm_idx) {
        HistoryManager::instance()->push(HISTORY_START_FRAME, cur, c.start_frm_idx);
        c.start_frm_idx = cur;
        // Only the copy c has changed so far; this call writes the named field back.
        itemedit::storeFields(c, true, false, &RenderConfig::start_frm_idx);
    } else {
        qWarning() << "onSetSegBeginBtnClicked"
                   << QString("end index:%1 is less than curIndex:%2 can not set begin index")
                          .arg(c.end_frm_idx)
                          .arg(cur);
    }
}

void PreviewToolBar::onSetSegEndBtnClicked()
{
    RenderConfig c = current();
    const int cur = c.cur_frm_idx;
    // Mirrors the rule for the start: the end must lie strictly after it, so a range from 50
    // cannot end on 50.
    if (c.start_frm_idx < cur) {
        HistoryManager::instance()->push(HISTORY_END_FRAME, cur, c.end_frm_idx);
        c.end_frm_idx = cur;
        itemedit::storeFields(c, true, false, &RenderConfig::end_frm_idx);
    } else {
        qWarning() << "onSetSegEndBtnClicked"
                   << QString("start index:%1 is more than curIndex:%2 can not set end index")
                          .arg(c.start_frm_idx)
                          .arg(cur);
    }
}

// --------------------------------------------------------------- key frames

void PreviewToolBar::onKeyPointBtnClicked()
{
    // On an existing key frame the button opens the view settings instead of adding a second one
    // at the same place.
    if (d->curKeyPointExist()) {
        if (VeApplication::instance()) {
            VeApplication::instance()->m_hideFov = false;
        }
        emit popFov();
        return;
    }
    const RenderConfig c = current();
    // In this mode key frames and tracking segments must not overlap. The equirectangular view
    // keeps a separate list of key frames and is not bound by this.
    if (c.proj_mode != RenderConfig::PROJECTION_EQUIRECTANGULAR && d->curPointInTrackBar()) {
        emit showInformation(tr_("AITrack_KeyPoint_Cannot_Be_In_Track_Area"));
        return;
    }
    // The history entry is made here and not in onAddKeyFrame, which is also reached through a
    // signal. The segment test has to come first, or a refused key frame would leave an entry
    // behind.
    HistoryManager::instance()->push(HISTORY_KEYFRAME_ADDED, 0, 0, c.cur_frm_idx);
    onAddKeyFrame(c.cur_frm_idx);
}

void PreviewToolBar::onAddKeyFrame(int frameIndex)
{
    RenderConfig c = current();
    const bool equi = c.proj_mode == RenderConfig::PROJECTION_EQUIRECTANGULAR;
    if (!equi && d->curPointInTrackBar()) {
        return;
    }
    RenderConfig::KeyFrame key;
    // The key frame stores the view now on screen, taken from the parameter set of the current
    // mode, since the two modes keep separate ones.
    key.main_view = equi ? c.mainview_params_equi : c.mainview_params_reframe;
    key.smooth_mode = 4;
    key.frm_idx = frameIndex;
    key.is_tracking_frame = false;
    // The lambda works on the config that editShown passes to it, not on c, and captures its data
    // by value so that it does not depend on locals of this method.
    itemedit::editShown(
        c, [equi, key](RenderConfig& stored) { addKeyFrame(stored, equi, key); }, true, false);
    emit addKeyPoint(frameIndex);
}

void PreviewToolBar::onAddKeyFrameInfo(const RenderConfig::KeyFrame& keyFrame)
{
    RenderConfig c = current();
    const bool equi = c.proj_mode == RenderConfig::PROJECTION_EQUIRECTANGULAR;
    // The key frame comes back on its own frame: a tracking segment there
    // refuses it, one under the play head elsewhere does not (undoing the
    // deletion of the one key frame beside a segment, with the play head in
    // the segment, lost it).
    if (!equi && c.getTrackingSegmentIndex(keyFrame.frm_idx) >= 0) {
        return;
    }
    // The key frame is stored as it was received, with its own view and smoothing, unlike
    // onAddKeyFrame, which builds one from the current view.
    itemedit::editShown(
        c, [equi, keyFrame](RenderConfig& stored) { addKeyFrame(stored, equi, keyFrame); }, true, false);
    emit addKeyPoint(keyFrame.frm_idx);
}

void PreviewToolBar::onAITrackBtnClicked()
{
    // Tracking and its target detection need the tracking networks.
    const QString notice = missingModelNotice(velmor::ModelFiles::Function::Tracking);
    if (!notice.isEmpty()) {
        emit showInformation(notice);
        return;
    }
    // Tracking cannot start on a manual key frame or inside an existing segment. Each refusal
    // tells the user why and leaves everything unchanged.
    if (d->curKeyPointExist()) {
        emit showInformation(tr_("ATTrack_Not_Support_On_KeyFrames"));
        return;
    }
    if (d->curPointInTrackBar()) {
        emit showInformation(tr_("ATTrack_Not_Support_MoreTimes_In_Same_Area"));
        return;
    }
    if (current().proj_mode == RenderConfig::PROJECTION_CYLINDRICAL) {
        // The switch to the planar view is given time to apply without
        // blocking the GUI thread.
        emit VeSignaler::instance()->sig_defaultSwitchPerspective();
        // Passing this as the context drops the call if the bar is destroyed within the 200
        // milliseconds.
        QTimer::singleShot(200, this, [this] { emit autoTrackingReady(); });
        return;
    }
    emit autoTrackingReady();
}

void PreviewToolBar::onAITrackStop()
{
    emit DataManager::instance()->stopTracking();
}

// ------------------------------------------------------------ switches

void PreviewToolBar::onAudioBtnClicked()
{
    // State 0 means sound on and state 1 sound off, so program.sound below is the opposite of the
    // state number.
    const int next = audioBtn->qssState() == 1 ? 0 : 1;
    setState(audioBtn, next);
    audioBtn->setToolTip(tr_(next == 1 ? "Preview_Tool_Audio_Play" : "Preview_Tool_Audio_Close"));
    qDebug() << "onAudioBtnClicked" << QString("%1 audio play").arg(next == 0 ? "open" : "close");
    ProgramConfig program = DataManager::instance()->getProgramConfig();
    program.sound = next == 0;
    DataManager::instance()->setProgramConfig(program);
}

// The old value is recorded before the program config is overwritten. Without selected media the
// click changes nothing in the config.
void PreviewToolBar::onShow360BtnClicked(bool checked)
{
    if (DataManager::instance()->getCurSourceInfoIndex() < 0) {
        return;
    }
    ProgramConfig program = DataManager::instance()->getProgramConfig();
    HistoryManager::instance()->push(HISTORY_VR_DISPLAY, checked, program.vrDisplay);
    program.vrDisplay = checked;
    DataManager::instance()->updateProgramConfig(program, true);
}

void PreviewToolBar::onShowGridBtnClicked(bool checked)
{
    if (DataManager::instance()->getCurSourceInfoIndex() < 0) {
        return;
    }
    ProgramConfig program = DataManager::instance()->getProgramConfig();
    HistoryManager::instance()->push(HISTORY_SHOW_GRID, checked, program.showGrid);
    program.showGrid = checked;
    DataManager::instance()->updateProgramConfig(program, true);
}

void PreviewToolBar::onOverLayBtnClicked(bool checked)
{
    if (DataManager::instance()->getCurSourceInfoIndex() < 0) {
        return;
    }
    RenderConfig c = current();
    HistoryManager::instance()->push(HISTORY_SHOW_3D_PREVIEW, checked, c.show_3Dpreview);
    // Unlike the 360 and grid switches, which belong to the program config, this one is stored in
    // the render config of the current media.
    c.show_3Dpreview = checked;
    itemedit::storeFields(c, true, false, &RenderConfig::show_3Dpreview);
}

// Shared by the DNG and JPG buttons. The caller's loading flag is passed by reference and set
// before the change is stored, so a frame that arrives afterwards finds it raised and ends the
// loading state.
static void setDeepIsp(bool jpg, bool& loading)
{
    loading = true;
    emit VeSignaler::instance()->sig_mainwinow_loading(true);
    RenderConfig c = current();
    HistoryManager::instance()->push(HISTORY_DEEPISP_PREVIEW, jpg, c.deepisp_preview);
    c.deepisp_preview = jpg;
    itemedit::storeFields(c, true, false, &RenderConfig::deepisp_preview);
}

void PreviewToolBar::onDngRadioClicked()
{
    setDeepIsp(false, m_loading);
}

void PreviewToolBar::onJpgRadioClicked()
{
    // The JPG picture of RAW media is made by the learned ISP.
    const QString notice = missingModelNotice(velmor::ModelFiles::Function::LearnedIsp);
    if (!notice.isEmpty()) {
        // The click has already moved the radio button, so both copies of the tools are set back
        // to what the config says. No slot runs, because setChecked does not emit clicked.
        const bool jpg = current().deepisp_preview;
        for (PreviewToolBar2* t : { d->strip, d->own }) {
            (jpg ? t->jpgRradio : t->dngRradio)->setChecked(true);
        }
        emit showInformation(notice);
        return;
    }
    setDeepIsp(true, m_loading);
}

// ------------------------------------------------------------------- reset

void PreviewToolBar::onResetBtnClicked()
{
    // Any answer other than 1 leaves everything as it was.
    if (VePublicFunc::question1(tr_("Prompt"), tr_("Preview_Tool_Reset_Ask"), this) != 1) {
        return;
    }
    for (PreviewToolBar2* t : { d->strip, d->own }) {
        t->show360Btn->setChecked(false);
        t->showGridBtn->setChecked(false);
    }
    // State 0 shows the sound as on and matches program.sound = true below.
    setState(audioBtn, 0);
    // Gathers the changes into one list that is pushed once as a group. Each entry has to be added
    // before its field in the config is overwritten, because it also carries the old value.
    std::vector<_HistoryAction> group;
    ProgramConfig program = DataManager::instance()->getProgramConfig();
    HistoryManager::pushToVec(group, HISTORY_VR_DISPLAY, false, program.vrDisplay);
    HistoryManager::pushToVec(group, HISTORY_SHOW_GRID, false, program.showGrid);
    program.sound = true;
    program.vrDisplay = false;
    program.showGrid = false;
    DataManager::instance()->updateProgramConfig(program, false);

    RenderConfig c = current();
    const SourceInfo& s = c.source_info;
    // The trim end is the last frame (the frame count would lie one past it).
    const int lastFrame = int(std::max<int64_t>(s.frame_count - 1, 0));
    HistoryManager::pushToVec(group, HISTORY_START_FRAME, 0, c.start_frm_idx);
    HistoryManager::pushToVec(group, HISTORY_END_FRAME, lastFrame, c.end_frm_idx);
    c.start_frm_idx = 0;
    c.end_frm_idx = lastFrame;
    const bool equi = c.isEquiMode();
    // The default is 1:1 for single-lens media in equirectangular mode, 2:1 for other media in
    // that mode, and 16:9 in the remaining modes.
    const float ratio = equi ? (s.isSingleMedia() ? 1.0f : 2.0f) : 16.0f / 9.0f;
    HistoryManager::pushToVec(group, HISTORY_ASPECT_RATIO, ratio, c.aspect_ratio);
    c.aspect_ratio = ratio;
    // These two hold the ratio last chosen in the ratio menu for each view mode; 0 clears that
    // choice.
    c.aspect_ratio_equi = 0;
    c.aspect_ratio_reframe = 0;
    int w = 0, h = 0;
    // The output size depends on the projection and the ratio, so it is computed after the ratio
    // has been settled and comes back through w and h.
    VePublicFunc::getPreviewResolution(w, h, RenderConfig::ProjectionMode(c.proj_mode), ratio);
    HistoryManager::pushToVec(group, HISTORY_DST_WIDTH, w, c.dst_width);
    HistoryManager::pushToVec(group, HISTORY_DST_HEIGHT, h, c.dst_height);
    c.dst_width = w;
    c.dst_height = h;
    RenderConfig::MainViewParams equiView = c.mainview_params_equi;
    equiView.roll = equiView.pitch = equiView.yaw = 0;
    HistoryManager::pushToVec(
        group, HISTORY_VIEW_EQUI, QVariant::fromValue(equiView), QVariant::fromValue(c.mainview_params_equi));
    c.mainview_params_equi = equiView;
    RenderConfig::MainViewParams reframe = c.mainview_params_reframe;
    reframe.roll = reframe.pitch = reframe.yaw = 0;
    // The same view as the first planar preset in kPresets: field of view 110 and radius 20, where
    // 20 / 100 * -2 = -0.4.
    reframe.fov = 110;
    reframe.center_pos = -0.4f;
    reframe.projection_weight = 0;
    HistoryManager::pushToVec(
        group, HISTORY_VIEW_REFRAME, QVariant::fromValue(reframe), QVariant::fromValue(c.mainview_params_reframe));
    c.mainview_params_reframe = reframe;
    using Keys = std::vector<RenderConfig::KeyFrame>;
    using Segments = std::vector<RenderConfig::TrackingSegment>;
    // The entries take copies of the complete lists, so this has to happen before the lists are
    // cleared below.
    HistoryManager::pushToVec(group, HISTORY_KEYFRAMES, QVariant::fromValue(Keys()), QVariant::fromValue(c.keyframes));
    HistoryManager::pushToVec(
        group, HISTORY_KEYFRAMES_EQUI, QVariant::fromValue(Keys()), QVariant::fromValue(c.keyframes_equi));
    HistoryManager::pushToVec(
        group, HISTORY_TRACK_SEGMENTS, QVariant::fromValue(Segments()), QVariant::fromValue(c.track_segments));
    c.keyframes.clear();
    c.keyframes_equi.clear();
    c.track_segments.clear();
    HistoryManager::pushToVec(group, HISTORY_TIMELINE_RESET, 0, 0);
    HistoryManager::instance()->push(group, 0);
    // Names each field of c changed above. A field added to the reset has to be listed here as
    // well.
    itemedit::storeFields(c, true, false, &RenderConfig::start_frm_idx, &RenderConfig::end_frm_idx,
        &RenderConfig::aspect_ratio, &RenderConfig::aspect_ratio_equi, &RenderConfig::aspect_ratio_reframe,
        &RenderConfig::dst_width, &RenderConfig::dst_height, &RenderConfig::mainview_params_equi,
        &RenderConfig::mainview_params_reframe, &RenderConfig::keyframes, &RenderConfig::keyframes_equi,
        &RenderConfig::track_segments);
    emit resetBtnClicked();
}

// ------------------------------------------------------------- ratio menu

static QMenu* newToolMenu(QWidget* parent)
{
    // The parent would keep the menu alive as long as the bar, so execMenu deletes it after use.
    auto* menu = new QMenu(parent);
    menu->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    velmor::setTranslucentBackground(menu);
    menu->setProperty("type", "tool");
    return menu;
}

void PreviewToolBar::onRatioBtnClicked()
{
    const RenderConfig c = current();
    const SourceInfo& s = c.source_info;
    QStringList ratios;
    // For this metadata type the choice depends on media kind, view mode and stereo mode; 360
    // media, for example, offer 2:1 and 16:9 in equirectangular mode but 16:9 alone otherwise. The
    // kinds are tested before the stereo mode, and a combination that fits no branch leaves the
    // list empty.
    if (s.metadata && s.metadata->type == velmor::ORVANE_TYPE_QUINDLE) {
        const bool equi = c.isEquiMode();
        const int k = s.media_kind;
        const bool flat = c.stereo_mode == 0 || c.stereo_mode == 1;
        if (k == SourceInfo::ORVANE_MEDIA_QUINDLE_360) {
            ratios = equi ? QStringList { "2:1", "16:9" } : QStringList { "16:9" };
        } else if (k == SourceInfo::ORVANE_MEDIA_QUINDLE_VR180 && c.stereo_mode == 2) {
            if (equi) {
                ratios = QStringList { "2:1", "16:9" };
            }
        } else if (k == SourceInfo::ORVANE_MEDIA_QUINDLE_SINGLE) {
            ratios = equi ? QStringList { "1:1" } : QStringList { "16:9" };
        } else if (flat) {
            ratios = QStringList { "1:1" };
        }
    } else {
        ratios = QStringList { "16:9", "9:16", "4:3", "3:4", "1:1", "2.35:1" };
    }
    // An empty list opens no menu, as for VR180 media in stereo mode 2 outside equirectangular
    // mode.
    if (ratios.isEmpty()) {
        qWarning() << "onRatioBtnClicked"
                   << "ratioList is empty";
        return;
    }
    QMenu* menu = newToolMenu(this);
    // Comparing labels instead of numbers uses the tolerance of ratioLabel. When the current ratio
    // has no label, no entry is ticked.
    const QString currentLabel = ratioLabel(c.aspect_ratio);
    for (const QString& r : ratios) {
        QAction* a = menu->addAction(r);
        a->setCheckable(true);
        a->setChecked(r == currentLabel);
        connect(a, &QAction::triggered, this, &PreviewToolBar::onRatioMenuActionTriggled);
    }
    d->execMenu(menu, d->menuAnchor(false));
}

void PreviewToolBar::onRatioMenuActionTriggled(bool)
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action) {
        return;
    }
    const QStringList parts = action->text().split(':', Qt::KeepEmptyParts);
    if (parts.size() != 2) {
        return;
    }
    // The number is read back from the entry's text, so "2.35:1" gives 2.35. The entries therefore
    // have to keep the form of two numbers around one colon.
    const float ratio = parts[0].toFloat() / parts[1].toFloat();
    RenderConfig c = current();
    // Choosing the ratio already in use adds no history entry and stores nothing.
    if (ratio == c.aspect_ratio) {
        qDebug() << "onRatioMenuActionTriggled" << QString("aspectRatio:%1 is equal to current aspectRatio").arg(ratio);
        return;
    }
    qDebug() << "onRatioMenuActionTriggled" << QString("set aspectRatio:%1").arg(ratio, 0, 'g');
    std::vector<_HistoryAction> group;
    HistoryManager::pushToVec(group, HISTORY_ASPECT_RATIO, ratio, c.aspect_ratio);
    // The ratio is set as the current one and also remembered for the view mode in use; the other
    // mode keeps its own.
    c.aspect_ratio = ratio;
    (c.isEquiMode() ? c.aspect_ratio_equi : c.aspect_ratio_reframe) = ratio;
    int w = 0, h = 0;
    VePublicFunc::getPreviewResolution(w, h, RenderConfig::ProjectionMode(c.proj_mode), ratio);
    HistoryManager::pushToVec(group, HISTORY_DST_WIDTH, w, c.dst_width);
    HistoryManager::pushToVec(group, HISTORY_DST_HEIGHT, h, c.dst_height);
    HistoryManager::instance()->push(group, 0);
    c.dst_width = w;
    c.dst_height = h;
    itemedit::storeFields(c, true, false, &RenderConfig::aspect_ratio, &RenderConfig::aspect_ratio_equi,
        &RenderConfig::aspect_ratio_reframe, &RenderConfig::dst_width, &RenderConfig::dst_height);
    // Changes the button picture at once. It also updates m_ratio, so the next frame with this
    // ratio skips the restyling.
    updateRadioIcon(ratio);
}

// ------------------------------------------------------ field-of-view menu

namespace {
struct FovPreset {
    const char* key;
    // Each projection has its own pair of values. The radius is in hundredths and becomes the
    // centre position as radius / 100 * -2, so 15 gives -0.3.
    int planarFov, planarRadius, cylFov, cylRadius;
    // Marks the entry that carries no view of its own and turns the use of key frames on instead.
    bool free;
};
const FovPreset kPresets[] = {
    { "Adjustment_Title_Ultra", 110, 20, 170, 0, false },
    { "Adjustment_Title_Wide", 100, 15, 150, 0, false },
    { "Adjustment_Title_Linear", 90, 10, 140, 10, false },
    { "Adjustment_Title_Narrow", 70, 0, 120, 0, false },
    { "Adjustment_Title_Free", 0, 0, 0, 0, true },
};
// Cylindrical field of view, planar field of view, planar centre position.
const float kFovMap[][3] = { { 170, 110, -0.4f }, { 150, 100, -0.3f }, { 140, 90, -0.2f }, { 120, 70, 0.0f } };

// Moves a preset view from cylindrical to planar values, so 150 becomes 100 with centre -0.3. The
// match is exact: a field of view outside the table stays as it is. With key frames in use the
// view is not touched, so callers must run this before they switch use_key_frames on.
void toPlanar(RenderConfig& c)
{
    if (c.use_key_frames) {
        return;
    }
    for (const auto& row : kFovMap) {
        if (c.mainview_params_reframe.fov == row[0]) {
            c.mainview_params_reframe.fov = row[1];
            c.mainview_params_reframe.center_pos = row[2];
            return;
        }
    }
}

// The way back replaces the field of view alone, 100 becoming 150. The centre position then goes
// to 0 whether or not a row matched.
void toCylindrical(RenderConfig& c)
{
    if (c.use_key_frames) {
        return;
    }
    for (const auto& row : kFovMap) {
        if (c.mainview_params_reframe.fov == row[1]) {
            c.mainview_params_reframe.fov = row[0];
            break;
        }
    }
    c.mainview_params_reframe.center_pos = 0.0f;
}
} // namespace

void PreviewToolBar::onFovBtnClicked()
{
    const SourceInfo s = current().source_info;
    // Single-lens and VR180 media get the menu of presets; for other media the request goes out as
    // a signal.
    if (s.isSingleMedia() || VePublicFunc::isVr180(s)) {
        popFovMenuSingle();
    } else {
        emit popFov();
    }
}

void PreviewToolBar::popFovMenuSingle()
{
    const RenderConfig c = current();
    const SourceInfo& s = c.source_info;
    const bool vr180 = s.isVR180Media();
    QMenu* menu = newToolMenu(this);
    // The choice between planar and cylindrical is offered for single-lens video outside
    // equirectangular mode.
    if (s.isSingleMedia() && s.isVideo() && !vr180 && !c.isEquiMode()) {
        auto* group = new QButtonGroup(menu);
        group->setExclusive(true);
        auto row = [&](const char* key, bool checked, void (PreviewToolBar::*slot)(bool)) {
            auto* w = new QWidget(menu);
            w->setFixedHeight(32);
            auto* l = new QHBoxLayout(w);
            l->setContentsMargins(12, 0, 12, 0);
            auto* radio = new QRadioButton(tr_(key), w);
            radio->setFixedHeight(32);
            radio->setProperty("type", "new");
            // Set before the toggled signal is connected below, so building the menu does not
            // count as a choice and changes no config.
            radio->setChecked(checked);
            radio->setEnabled(!c.use_key_frames);
            group->addButton(radio);
            l->addWidget(radio);
            connect(radio, &QRadioButton::toggled, this, slot);
            auto* action = new QWidgetAction(menu);
            action->setDefaultWidget(w);
            menu->addAction(action);
        };
        const bool cyl = c.proj_mode == RenderConfig::PROJECTION_CYLINDRICAL;
        row("Setting_MediaProc_Planar", !cyl, &PreviewToolBar::onRadioPlanarToggled);
        row("PreviewSetting_Cylindrical", cyl, &PreviewToolBar::onRadioCylindricalToggled);
        menu->addSeparator();
    }
    const bool cyl = c.proj_mode == RenderConfig::PROJECTION_CYLINDRICAL;
    for (const FovPreset& p : kPresets) {
        // VR180 media get no free entry.
        if (p.free && vr180) {
            continue;
        }
        QAction* a = menu->addAction(tr_(p.key));
        a->setCheckable(true);
        // Values for both projections travel with the entry because the slot looks up the
        // projection again when the entry is chosen. It reads them under these exact names, so the
        // spelling has to match there.
        a->setProperty("planarFov", p.planarFov);
        a->setProperty("planarRaduis", p.planarRadius);
        a->setProperty("cylindricalFov", p.cylFov);
        a->setProperty("cylindricalRaduis", p.cylRadius);
        a->setProperty("free", p.free);
        const int fov = cyl ? p.cylFov : p.planarFov;
        // With key frames in use the free entry is ticked; otherwise the one whose field of view
        // equals the current one. A cylindrical view of 150 ticks the wide preset, and a value
        // between presets ticks none.
        a->setChecked((!c.use_key_frames && !p.free && float(fov) == c.mainview_params_reframe.fov)
            || (c.use_key_frames && p.free));
        connect(a, &QAction::triggered, this, &PreviewToolBar::onSingleMenuActionTriggled);
    }
    d->execMenu(menu, d->menuAnchor(true));
}

void PreviewToolBar::onRadioPlanarToggled(bool checked)
{
    // One choice toggles two radio buttons, the one left and the one chosen. The call for the one
    // left is dropped here, so the switch is recorded once.
    if (!checked) {
        return;
    }
    RenderConfig c = current();
    // The view is saved before toPlanar changes it, because the history entry needs both the old
    // and the new one.
    const RenderConfig::MainViewParams v0 = c.mainview_params_reframe;
    toPlanar(c);
    std::vector<_HistoryAction> group;
    HistoryManager::pushToVec(group, HISTORY_CYLINDER_MODE, false, c.use_cylinder_projection_mode);
    HistoryManager::pushToVec(group, HISTORY_PROJ_MODE, int(RenderConfig::PROJECTION_PLANAR), c.proj_mode);
    HistoryManager::pushToVec(group, HISTORY_COMMIT, false, false, 0);
    HistoryManager::pushToVec(
        group, HISTORY_KEYFRAME_VIEW, QVariant::fromValue(c.mainview_params_reframe), QVariant::fromValue(v0), -1);
    HistoryManager::instance()->push(group, 1);
    c.use_cylinder_projection_mode = false;
    c.proj_mode = RenderConfig::PROJECTION_PLANAR;
    // The projection mode, the cylinder flag and the converted view belong together and are stored
    // in one call; storing a part of them would show a view with values meant for the other
    // projection.
    itemedit::storeFields(c, true, false, &RenderConfig::use_cylinder_projection_mode, &RenderConfig::proj_mode,
        &RenderConfig::mainview_params_reframe);
}

void PreviewToolBar::onRadioCylindricalToggled(bool checked)
{
    if (!checked) {
        return;
    }
    RenderConfig c = current();
    const RenderConfig::MainViewParams v0 = c.mainview_params_reframe;
    // Runs before the mode fields change, as in the planar slot, so the entries below can still
    // read the old modes from c.
    toCylindrical(c);
    std::vector<_HistoryAction> group;
    HistoryManager::pushToVec(group, HISTORY_CYLINDER_MODE, true, c.use_cylinder_projection_mode);
    HistoryManager::pushToVec(group, HISTORY_PROJ_MODE, int(RenderConfig::PROJECTION_CYLINDRICAL), c.proj_mode);
    HistoryManager::pushToVec(group, HISTORY_COMMIT, false, false, 0);
    HistoryManager::pushToVec(
        group, HISTORY_KEYFRAME_VIEW, QVariant::fromValue(c.mainview_params_reframe), QVariant::fromValue(v0), -1);
    HistoryManager::instance()->push(group, 1);
    c.use_cylinder_projection_mode = true;
    c.proj_mode = RenderConfig::PROJECTION_CYLINDRICAL;
    itemedit::storeFields(c, true, false, &RenderConfig::use_cylinder_projection_mode, &RenderConfig::proj_mode,
        &RenderConfig::mainview_params_reframe);
}

void PreviewToolBar::onSingleMenuActionTriggled(bool)
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action) {
        return;
    }
    RenderConfig c = current();
    // Taken before any conversion, so that the view entry at the end covers the whole change in
    // one step.
    const RenderConfig::MainViewParams v0 = c.mainview_params_reframe;
    const bool free = action->property("free").toBool();
    std::vector<_HistoryAction> group;
    // The free entry works in the planar projection, so a cylindrical view is converted first.
    // This has to precede setting use_key_frames, since toPlanar does nothing once that is true.
    if (c.proj_mode == RenderConfig::PROJECTION_CYLINDRICAL && free) {
        toPlanar(c);
        HistoryManager::pushToVec(group, HISTORY_PROJ_MODE, int(RenderConfig::PROJECTION_PLANAR), c.proj_mode);
        HistoryManager::pushToVec(group, HISTORY_CYLINDER_MODE, false, c.use_cylinder_projection_mode);
        c.proj_mode = RenderConfig::PROJECTION_PLANAR;
        c.use_cylinder_projection_mode = false;
    }
    // Read after the possible switch above, so the values fit the projection that will be stored.
    // For the free entry both are 0 and go no further than the log.
    const bool cyl = c.proj_mode == RenderConfig::PROJECTION_CYLINDRICAL;
    const int f = action->property(cyl ? "cylindricalFov" : "planarFov").toInt();
    const int r = action->property(cyl ? "cylindricalRaduis" : "planarRaduis").toInt();
    qDebug() << "onSingleMenuActionTriggled"
             << QString("fovValue:%1 raduisValue:%2 freeValue:%3").arg(f).arg(r).arg(free ? 1 : 0);
    HistoryManager::pushToVec(group, HISTORY_USE_KEY_FRAMES, free, c.use_key_frames);
    c.use_key_frames = free;
    if (!free) {
        c.mainview_params_reframe.fov = float(f);
        c.mainview_params_reframe.center_pos = float(r) / 100.0f * -2.0f;
        // A preset also turns the view of single-lens media back to the front; other media keep
        // their direction.
        if (c.source_info.isSingleMedia()) {
            c.mainview_params_reframe.roll = 0;
            c.mainview_params_reframe.pitch = 0;
            c.mainview_params_reframe.yaw = 0;
        }
    }
    HistoryManager::pushToVec(group, HISTORY_COMMIT, false, false, 0);
    HistoryManager::pushToVec(
        group, HISTORY_KEYFRAME_VIEW, QVariant::fromValue(c.mainview_params_reframe), QVariant::fromValue(v0), -1);
    HistoryManager::instance()->push(group, 1);
    itemedit::storeFields(c, true, false, &RenderConfig::proj_mode, &RenderConfig::use_cylinder_projection_mode,
        &RenderConfig::use_key_frames, &RenderConfig::mainview_params_reframe);
}

// --------------------------------------------------------------- screenshot

void PreviewToolBar::onScreenShotBtnClicked()
{
    const RenderConfig c = current();
    const SourceInfo& s = c.source_info;
    if (!QFileInfo::exists(s.file_name)) {
        qWarning() << "onScreenShotBtnClicked" << QString("file:%1 is not exists").arg(s.file_name);
        return;
    }
    // baseName ends at the first dot, so "clip.final.mp4" gives "clip". The time is written with
    // dashes because Windows does not allow colons in file names.
    const QString name = QFileInfo(s.file_name).baseName() + "_"
        + QDateTime::currentDateTime().toString("yyyy-MM-dd_hh-mm-ss") + "_screenshot";
    FeedbackManager* feedback = FeedbackManager::instance();
    if (feedback) {
        feedback->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, false);
    }
    // A name of another suffix is written with ".jpg" added: where a file
    // stands at that name, the dialog comes back with it, so that it asks
    // before that file is replaced.
    QString proposal = Config::instance()->getScreenShotPath() + "/" + name;
    QString chosen, path;
    for (;;) {
        chosen = velmor::getSaveFileName(this, tr_("Preview_Save_File"), proposal, "Images (*.jpg *.png)");
        path = screenshotPathWithSuffix(chosen);
        // Ends on a cancel, on a name the dialog returned with its suffix in place, or when the
        // extended name is free. If "shot" is entered and "shot.jpg" exists, the dialog opens
        // again with "shot.jpg". The empty test comes first because path is ".jpg" after a cancel.
        if (chosen.isEmpty() || path == chosen || !QFileInfo::exists(path)) {
            break;
        }
        proposal = path;
    }
    // Turned on again before the cancel is handled, so that every way out of the dialog restores
    // it.
    if (feedback) {
        feedback->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, true);
    }
    qDebug() << "onScreenShotBtnClicked"
             << "shot file:" << chosen;
    if (chosen.isEmpty()) {
        return;
    }
    const QString folder = QFileInfo(chosen).absolutePath();
    // The folder is remembered before the space check, so the next dialog starts there even if
    // this screenshot is refused.
    Config::instance()->saveScreenShotPath(folder);
    if (!d->checkSpace(folder)) {
        VePublicFunc::tip(tr_("error"), tr_("RenderTask_Space_Not_Enough"), velmor::EM_MESSAGEBOX_ICON(3), tr_("Ok"),
            nullptr);
        return;
    }
    const QSize size = screenshotSize(c);
    // Set before the job starts, so that its report can be matched however quickly it comes.
    d->pendingShot = path;
    // An older file at this path would make onScreenShotRendered take a failed write for a
    // success, as it judges by the file size alone.
    QFile::remove(path);
    velmor::worksession::startOnPool(
        {}, [path, size] { DataManager::instance()->startPreviewScreenShot(path, size.width(), size.height()); });
}

void PreviewToolBar::onScreenShotRendered(QSharedPointer<RenderJob> job)
{
    // The signal behind this slot also reports other jobs, so the path has to match the one
    // awaited.
    if (!job || d->pendingShot.isEmpty() || job->screenshotPath != d->pendingShot) {
        return;
    }
    // The size is 0 both for a missing file and for an empty one, so either counts as a failure.
    const bool written = QFileInfo(d->pendingShot).size() > 0;
    qInfo() << "onScreenShotRendered" << d->pendingShot << (written ? "written" : "not written");
    // Cleared before the user is told, so a later job with the same path does not report the
    // screenshot twice.
    d->pendingShot.clear();
    if (written) {
        emit showConfirmation(tr_("Preview_ScreenShot_Saved"));
    } else {
        emit showInformation(tr_("Preview_ScreenShot_Failed"));
    }
}
