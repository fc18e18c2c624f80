/*
 * Draws the draggable key point buttons above a timeline and turns presses, drags and clicks on
 * them into frame numbers, history entries and signals. Each button reports where it would like to
 * go; the bar decides whether it may and moves it. Buttons are cached per item and per view mode,
 * keyed by frame, and built lazily from the item's stored key frames. That cache, the current item
 * index and the last marked frame are the shared state, so a key frame change has to reach both
 * the stored item and the cache. Geometry and position range must be set before button positions
 * mean anything.
 */
#include "app/preview/timeline/keyframebar.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "app/feedback/feedbackmanager.h"
#include "app/preview/timeline/keyframelists.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/itemedit.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/velog.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/veqssmanager.h"

// ---- KeyPointPushButton ----

class KeyPointPushButtonPrivate {
public:
    // Held in the button's own coordinates, while pressButtonPos is in the parent's; the drag
    // needs the first and the click test the second.
    QPoint pressPos;
    QPoint pressButtonPos;
    bool pressed = false;
    int minX = 0;
    int maxX = 0;
};

KeyPointPushButton::KeyPointPushButton(QWidget* parent)
    : QPushButton(parent)
    , d(std::make_shared<KeyPointPushButtonPrivate>())
{
    // The size is fixed because the drag limits and the bar's pixel-to-frame conversion both work
    // with half the button's width, here 10 pixels.
    setFixedSize(20, 20);
    setObjectName("keyFrameBtn");
    setCursor(Qt::PointingHandCursor);
    // The checked state marks the button on the current frame. It is set from code by the bar, not
    // by the user's press.
    setCheckable(true);
    setMouseTracking(true);
}

KeyPointPushButton::~KeyPointPushButton() = default;

// The range is given for the button's centre but stored for its left edge, since that is what
// move() takes. With a 20 pixel button, 100 to 500 becomes 90 to 490.
void KeyPointPushButton::setPosRange(int min, int max)
{
    d->minX = min - width() / 2;
    d->maxX = max - width() / 2;
}

int KeyPointPushButton::minX() const
{
    return d->minX;
}

int KeyPointPushButton::maxX() const
{
    return d->maxX;
}

// The position must be in the parent's coordinates, because geometry() is. A hit also raises the
// button, so where key points overlap the one under the cursor comes to the front.
bool KeyPointPushButton::mouseMove(QPoint pos, QMouseEvent*)
{
    if (geometry().contains(pos)) {
        raise();
        return true;
    }
    return false;
}

// The button's own press and release handling never runs: a press neither
// toggles the checked state nor leads to clicked().
void KeyPointPushButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    d->pressPos = event->pos();
    d->pressButtonPos = pos();
    d->pressed = true;
    event->accept();
    emit btnPressed(QPoint(x() + event->x(), y()));
}

void KeyPointPushButton::mouseMoveEvent(QMouseEvent* event)
{
    if (!d->pressed || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    // Keeps the grabbed spot under the cursor. A button at x 100 pressed 5 pixels in, with the
    // cursor now at 12 inside it, asks for 12 + 100 - 5 = 107. The formula stays right after each
    // move because event->x() is relative to the button's present place.
    int nx = event->x() + x() - d->pressPos.x();
    // The lower limit is applied last, so it wins if the range is ever empty or reversed.
    nx = std::max(std::min(nx, d->maxX), d->minX);
    event->accept();
    // Only a request: the button does not move itself. If the receiver leaves it in place, the
    // next mouse move simply asks again from there.
    emit movePosChange(QPoint(nx, y()));
}

void KeyPointPushButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !d->pressed) {
        event->ignore();
        return;
    }
    d->pressed = false;
    event->accept();
    // Click or drag is decided by the net displacement, not by whether the mouse moved. A drag
    // brought back to its starting pixel, or one whose requests were all turned down, therefore
    // counts as a click.
    if (pos() == d->pressButtonPos) {
        emit btnClicked();
    } else {
        emit moveEnd();
    }
}

// ---- KeyFrameBar ----

namespace {

struct KeyPointButtonMaps {
    QMap<int, KeyPointPushButton*> equi;
    QMap<int, KeyPointPushButton*> reframe;
};

void setHideFov(bool hide)
{
    if (VeApplication* app = VeApplication::instance()) {
        app->m_hideFov = hide;
    }
}

void toggleHideFov()
{
    if (VeApplication* app = VeApplication::instance()) {
        app->m_hideFov = !app->m_hideFov;
    }
}

bool currentConfig(RenderConfig& config)
{
    return DataManager::instance()->tryGetCurRenderConfig(config);
}

QString text(const char* key)
{
    return velmor::VeLanguageManager::instance()->getValue(QString::fromLatin1(key));
}

} // namespace

class KeyFrameBarPrivate {
public:
    explicit KeyFrameBarPrivate(KeyFrameBar* owner)
        : q(owner)
    {
    }
    KeyFrameBar* q;
    // Keyed by item index, then by frame within each mode's map. The buttons are child widgets of
    // the bar, and these maps hold plain pointers, so whoever deletes a button must also drop its
    // entry here and in m_keyPointButtons.
    QMap<int, KeyPointButtonMaps> buttonMaps;
    TimeLine_BaseData baseData;
    QWidget* container = nullptr;
    int minPos = 0;
    int maxPos = 0;
    // Stays -1 until syncKeyPoints() selects an item; syncCurrent() does nothing while it is
    // negative.
    int curSourceIndex = -1;

    // The current item's map of the current configuration's mode, or null.
    QMap<int, KeyPointPushButton*>* modeMap()
    {
        // The mode comes from the current configuration, while the entry is chosen by
        // curSourceIndex. The returned pointer leads into buttonMaps and is valid only until that
        // entry is erased.
        RenderConfig config;
        if (!currentConfig(config)) {
            return nullptr;
        }
        auto it = buttonMaps.find(curSourceIndex);
        if (it == buttonMaps.end()) {
            return nullptr;
        }
        return config.isEquiMode() ? &it->equi : &it->reframe;
    }
    const QMap<int, KeyPointPushButton*>* modeMap() const
    {
        return const_cast<KeyFrameBarPrivate*>(this)->modeMap();
    }
    // Reverse lookup by linear search. A button that is not registered also gives 0, so the result
    // alone does not tell it from a key point on frame 0.
    static int frameOf(const QMap<int, KeyPointPushButton*>* map, KeyPointPushButton* button)
    {
        if (map) {
            for (auto it = map->begin(); it != map->end(); ++it) {
                if (it.value() == button) {
                    return it.key();
                }
            }
        }
        return 0;
    }
};

KeyFrameBar::KeyFrameBar(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<KeyFrameBarPrivate>(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    d->container = new QWidget(this);
    d->container->setObjectName("container");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(d->container);
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(
        VePublicFunc::isQuindleProject() ? "keyframebar_quindle.qss" : "keyframebar_orvane.qss"));
    setMouseTracking(true);
    VeSignaler* hub = VeSignaler::instance();
    // Queued, so both slots run later from the event loop and act on the item and mode current at
    // that time, not at the time of the signal.
    connect(hub, &VeSignaler::sig_moveKeyFrame, this, &KeyFrameBar::onMoveKeyFrame, Qt::QueuedConnection);
    connect(hub, &VeSignaler::sig_deleteKeyPoints, this, &KeyFrameBar::onDeleteKeyPoints, Qt::QueuedConnection);
}

KeyFrameBar::~KeyFrameBar() = default;

int KeyFrameBar::curSourceIndex() const
{
    return d->curSourceIndex;
}

// Gives the left edge that centres a button on its frame. If the frame maps to pixel 300, a 20
// pixel button goes to 290 plus the timeline margin.
int KeyFrameBar::placementX(long frame, int buttonWidth) const
{
    return switchIndexToPixel(d->baseData.totalWidth, frame, d->baseData.lastFrameIndex) - buttonWidth / 2
        + kTimelineMargin;
}

// Inverse of placementX(): half the width is added back and the margin taken off before
// converting. Several neighbouring pixels can share a frame on a long timeline, so a small drag
// may end on the frame it began on.
long KeyFrameBar::frameUnder(int left, int buttonWidth) const
{
    return switchPixelToIndex(
        d->baseData.totalWidth, left + buttonWidth / 2 - kTimelineMargin, d->baseData.lastFrameIndex);
}

void KeyFrameBar::place(KeyPointPushButton* button, long frame)
{
    button->move(placementX(frame, button->width()), (height() - button->height()) / 2);
}

void KeyFrameBar::setBaseData(const TimeLine_BaseData& data)
{
    d->baseData = data;
    syncCurrent();
}

// Updates the buttons of the mode in view only. The others receive the stored range when
// syncCurrent() next shows them.
void KeyFrameBar::setPosRange(int min, int max)
{
    d->minPos = min;
    d->maxPos = max;
    if (QMap<int, KeyPointPushButton*>* map = d->modeMap()) {
        for (KeyPointPushButton* button : *map) {
            if (button) {
                button->setPosRange(min, max);
            }
        }
    }
}

// Builds missing buttons for the current item, then positions and shows those of the mode in view.
// It does not hide the other mode's buttons; syncKeyPoints() and resetKeyPoints() do that.
void KeyFrameBar::syncCurrent()
{
    DataManager* store = DataManager::instance();
    if (store->getRenderConfigCount() == 0 || d->curSourceIndex < 0) {
        return;
    }
    const RenderConfig config = store->getRenderConfigByIndex(d->curSourceIndex);
    auto build = [&](const std::vector<RenderConfig::KeyFrame>& keys, bool equi) {
        auto it = d->buttonMaps.find(d->curSourceIndex);
        const bool empty = it == d->buttonMaps.end() || (equi ? it->equi : it->reframe).isEmpty();
        // A mode's buttons are built only while its map is empty. Later changes to the stored key
        // frames are not picked up here, so they need addKeyPoint(), deleteKeyPoint() or
        // rebuildKeyPoints().
        if (keys.empty() || !empty) {
            return;
        }
        for (const RenderConfig::KeyFrame& key : keys) {
            // Frames written by tracking get no button; only key points that are not tracking
            // frames can be clicked and dragged.
            if (!key.is_tracking_frame) {
                if (KeyPointPushButton* button = addKeyPoint(d->curSourceIndex, key.frm_idx, equi)) {
                    button->setChecked(false);
                    button->hide();
                }
            }
        }
    };
    build(config.keyframes, false);
    build(config.keyframes_equi, true);
    // Looked up again after building, since addKeyPoint() may just have created the entry. It is
    // still absent when the item has no key points in either mode.
    auto it = d->buttonMaps.find(d->curSourceIndex);
    if (it == d->buttonMaps.end()) {
        return;
    }
    // Key points of single-lens media stay hidden in the panorama view or with key frames off.
    if (config.source_info.isSingleMedia() && (config.isEquiMode() || !config.use_key_frames)) {
        return;
    }
    RenderConfig current;
    // The current configuration's mode takes precedence; the item's own is the fallback when there
    // is no current one.
    const bool equi = currentConfig(current) ? current.isEquiMode() : config.isEquiMode();
    QMap<int, KeyPointPushButton*>& map = equi ? it->equi : it->reframe;
    for (auto b = map.begin(); b != map.end(); ++b) {
        // A negative frame has no place on the timeline, so such a button is neither positioned
        // nor shown.
        if (b.key() >= 0 && b.value()) {
            b.value()->setPosRange(d->minPos, d->maxPos);
            place(b.value(), b.key());
            b.value()->show();
        }
    }
}

void KeyFrameBar::addKeyPoint(int keyframeIndex)
{
    RenderConfig config;
    if (!currentConfig(config)) {
        return;
    }
    addKeyPoint(d->curSourceIndex, keyframeIndex, config.isEquiMode());
}

KeyPointPushButton* KeyFrameBar::addKeyPoint(int keyframeIndex, bool equi)
{
    return addKeyPoint(d->curSourceIndex, keyframeIndex, equi);
}

// Registers a new button but leaves it hidden and unplaced; syncCurrent() shows it later. Returns
// null when the frame already has a button, so callers must check the result. The entry for the
// item is created if needed.
KeyPointPushButton* KeyFrameBar::addKeyPoint(int sourceIndex, int keyframeIndex, bool equi)
{
    KeyPointButtonMaps& maps = d->buttonMaps[sourceIndex];
    QMap<int, KeyPointPushButton*>& map = equi ? maps.equi : maps.reframe;
    if (map.contains(keyframeIndex) && map.value(keyframeIndex)) {
        return nullptr;
    }
    auto* button = new KeyPointPushButton(this);
    button->setPosRange(d->minPos, d->maxPos);
    button->hide();
    // The connected slots find their button through sender(), so they work only when called by a
    // button's signal, not directly.
    connect(button, &KeyPointPushButton::btnPressed, this, &KeyFrameBar::onBtnPressed);
    connect(button, &KeyPointPushButton::btnClicked, this, &KeyFrameBar::onBtnClicked);
    connect(button, &KeyPointPushButton::moveEnd, this, &KeyFrameBar::onMovePosFinish);
    connect(button, &KeyPointPushButton::movePosChange, this, &KeyFrameBar::onMovePosChange);
    map.insert(keyframeIndex, button);
    appendButton(button);
    button->installEventFilter(this);
    // A new key point also cancels a hidden field of view, and this includes buttons built by
    // syncCurrent().
    setHideFov(false);
    return button;
}

// Works on the current item and mode only. The button is deleted at once, not with deleteLater(),
// so this must not run inside a signal handler of that same button.
void KeyFrameBar::deleteKeyPoint(int keyframeIndex)
{
    QMap<int, KeyPointPushButton*>* map = d->modeMap();
    if (!map || !map->contains(keyframeIndex)) {
        return;
    }
    KeyPointPushButton* button = map->take(keyframeIndex);
    if (button) {
        button->hide();
        m_keyPointButtons.removeAll(button);
        delete button;
    }
}

void KeyFrameBar::syncKeyPoints(int sourceIndex)
{
    auto hideAll = [](QMap<int, KeyPointPushButton*>& map) {
        for (KeyPointPushButton* button : map) {
            if (button) {
                button->setChecked(false);
                button->hide();
            }
        }
    };
    // The old item's buttons have to be hidden before curSourceIndex changes, since afterwards
    // nothing here would find them. They stay cached and reappear when the item is selected again.
    auto it = d->buttonMaps.find(d->curSourceIndex);
    if (it != d->buttonMaps.end()) {
        hideAll(it->equi);
        hideAll(it->reframe);
    }
    d->curSourceIndex = sourceIndex;
    syncCurrent();
}

// Hides without deleting. The maps stay filled, so the next syncCurrent() shows the same buttons
// again rather than building new ones.
void KeyFrameBar::resetKeyPoints()
{
    auto it = d->buttonMaps.find(d->curSourceIndex);
    if (it == d->buttonMaps.end()) {
        return;
    }
    for (QMap<int, KeyPointPushButton*>* map : { &it->equi, &it->reframe }) {
        for (KeyPointPushButton* button : *map) {
            if (button) {
                button->setChecked(false);
                button->hide();
            }
        }
    }
}

// Removes the item's whole entry, so the next syncCurrent() with that item selected builds its
// buttons afresh from the stored key frames.
void KeyFrameBar::clearKeyPoint(int sourceIndex)
{
    auto it = d->buttonMaps.find(sourceIndex);
    if (it != d->buttonMaps.end()) {
        for (QMap<int, KeyPointPushButton*>* map : { &it->equi, &it->reframe }) {
            for (KeyPointPushButton* button : *map) {
                if (button) {
                    button->hide();
                    m_keyPointButtons.removeAll(button);
                    delete button;
                }
            }
            map->clear();
        }
        d->buttonMaps.erase(it);
    }
    m_rectangleWidgets.clear();
}

void KeyFrameBar::rebuildKeyPoints()
{
    auto it = d->buttonMaps.find(d->curSourceIndex);
    if (it != d->buttonMaps.end()) {
        for (QMap<int, KeyPointPushButton*>* map : { &it->equi, &it->reframe }) {
            for (KeyPointPushButton* button : *map) {
                if (button) {
                    m_keyPointButtons.removeAll(button);
                    delete button;
                }
            }
        }
        d->buttonMaps.erase(it);
    }
    // Must follow the erase above, because buttons are built only for an empty map.
    syncCurrent();
    const int last = m_lastIndex;
    // Fresh buttons start unchecked, so the mark on the last frame has to be set again.
    syncLastIndex(last);
}

void KeyFrameBar::onDeleteKeyPoints(int sourceIndex)
{
    if (sourceIndex == d->curSourceIndex) {
        clearKeyPoint(sourceIndex);
    }
}

// Moves the checked mark from the previous frame's button to the new one, in the mode in view.
// Frames without a button give a null value and are passed over, but the frame is still remembered
// for the next call.
void KeyFrameBar::syncLastIndex(int frameIndex)
{
    if (d->buttonMaps.isEmpty()) {
        return;
    }
    QMap<int, KeyPointPushButton*>* map = d->modeMap();
    if (map && map->value(m_lastIndex)) {
        map->value(m_lastIndex)->setChecked(false);
    }
    m_lastIndex = frameIndex;
    if (map && map->value(frameIndex)) {
        map->value(frameIndex)->setChecked(true);
    }
}

bool KeyFrameBar::isOnKeyPoint(int frameIndex) const
{
    const QMap<int, KeyPointPushButton*>* map = d->modeMap();
    KeyPointPushButton* button = map ? map->value(frameIndex) : nullptr;
    // A registered but hidden button does not count. isVisible() is also false while a parent
    // widget is hidden, so the answer depends on the bar being on screen.
    return button && button->isVisible();
}

KeyPointPushButton* KeyFrameBar::keyPointAt(int frameIndex) const
{
    const QMap<int, KeyPointPushButton*>* map = d->modeMap();
    return map ? map->value(frameIndex) : nullptr;
}

void KeyFrameBar::appendWidget(velmor::RectangleWidget* widget)
{
    if (!m_rectangleWidgets.contains(widget)) {
        m_rectangleWidgets.append(widget);
    }
}

void KeyFrameBar::appendButton(KeyPointPushButton* button)
{
    if (!m_keyPointButtons.contains(button)) {
        m_keyPointButtons.append(button);
    }
}

bool KeyFrameBar::eventFilter(QObject* watched, QEvent* event)
{
    return QWidget::eventFilter(watched, event);
}

void KeyFrameBar::onBtnPressed(const QPoint& point)
{
    auto* button = qobject_cast<KeyPointPushButton*>(sender());
    if (!button) {
        return;
    }
    emit keyPointChange(frameUnder(point.x(), button->width()), point);
}

void KeyFrameBar::onMovePosChange(const QPoint& point)
{
    auto* button = qobject_cast<KeyPointPushButton*>(sender());
    if (!button) {
        return;
    }
    QMap<int, KeyPointPushButton*>* map = d->modeMap();
    const int f = int(frameUnder(point.x(), button->width()));
    // The map key is not changed during a drag, so this is still the frame the drag began on.
    const int registered = KeyFrameBarPrivate::frameOf(map, button);
    // Another button's frame is refused and the button waits at its last accepted place; its own
    // starting frame is allowed. With key points on 10 and 20, the one from 10 can be dragged over
    // 10 again but not onto 20.
    if (map && map->contains(f) && f != registered) {
        logW("KeyFrameBar", "onMovePosChange", __LINE__, "the index:%d is exists\n", f);
        return;
    }
    button->move(point);
    emit keyPointChange(f, point);
}

// Settles a drag: the old frame comes from the map, the new one from the button's pixel position.
// The stored key frames are not changed here; listeners to keyPointChangePos() are told the old
// and new frame.
void KeyFrameBar::onMovePosFinish()
{
    auto* button = qobject_cast<KeyPointPushButton*>(sender());
    RenderConfig config;
    if (!button || !currentConfig(config)) {
        return;
    }
    QMap<int, KeyPointPushButton*>* map = d->modeMap();
    const int oldFrame = KeyFrameBarPrivate::frameOf(map, button);
    const int newFrame = int(frameUnder(button->x(), button->width()));
    const std::vector<RenderConfig::KeyFrame>& keys = modeKeyFrames(config);
    // Puts the button back on its old frame, makes that frame active again because the drag had
    // been announcing others, and shows the reason.
    auto refuse = [&](const char* key) {
        place(button, oldFrame);
        emit activeKeyPoint(oldFrame);
        emit showInformation(text(key));
    };
    // Checks the stored key frames, whereas the test during the drag looked only at buttons.
    // Tracking frames are left out here.
    if (!keys.empty() && newFrame != oldFrame
        && std::any_of(keys.begin(), keys.end(), [newFrame](const RenderConfig::KeyFrame& k) {
               return k.frm_idx == newFrame && !k.is_tracking_frame;
           })) {
        refuse("ATTrack_KeyPoint_Cannot_Move_To_KeyPoint");
        return;
    }
    // Tracking segments matter only outside the panorama mode, where a key point may not be
    // dropped inside one.
    if (!config.isEquiMode() && config.getTrackingSegmentIndex(newFrame) >= 0) {
        refuse("AITrack_KeyPoint_Cannot_Be_In_Track_Area");
        return;
    }
    HistoryManager::instance()->push(HISTORY_KEYFRAME_MOVED, newFrame, oldFrame, oldFrame);

    const QString item = config.source_info.file_name; // the item's first file
    const QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss");
    FeedbackManager::instance()->updateBuriedPointParam([&](BuriedPointParam& usage) {
        // The drag is counted only if a usage record exists for this item.
        if (BuriedTaskRecord* task = usage.findTask(item)) {
            BuriedCounterRecord::addEvent(task->importRecord.KeyFrame_Drag_Click, stamp);
        }
    });

    if (map) {
        // Remove comes before insert on purpose: if the drag ended on its own frame, the reverse
        // order would drop the button from the map.
        map->remove(oldFrame);
        map->insert(newFrame, button);
    }
    emit keyPointChangePos(oldFrame, newFrame);
}

void KeyFrameBar::onBtnClicked()
{
    auto* button = qobject_cast<KeyPointPushButton*>(sender());
    RenderConfig config;
    if (!button || !currentConfig(config)) {
        return;
    }
    const int f = KeyFrameBarPrivate::frameOf(d->modeMap(), button);
    // Clicking the key point already being shown toggles the field of view. Clicking another one
    // makes it visible again and records the jump, with the frame left behind, in the history.
    // Both cases then announce the frame.
    if (f == config.cur_frm_idx) {
        toggleHideFov();
    } else {
        setHideFov(false);
        HistoryManager::instance()->push(HISTORY_CURRENT_FRAME, f, config.cur_frm_idx, 0);
    }
    emit activeKeyPoint(f);
}

// Moves a key point by frame number, in the stored item and in the button map alike. Without a
// button on the old frame in the mode in view, nothing changes at all.
void KeyFrameBar::onMoveKeyFrame(int oldFrameIndex, int newFrameIndex)
{
    QMap<int, KeyPointPushButton*>* map = d->modeMap();
    RenderConfig config;
    if (!map || !map->value(oldFrameIndex) || !currentConfig(config)) {
        return;
    }
    std::vector<RenderConfig::KeyFrame>& keys = modeKeyFrames(config);
    auto it = std::find_if(keys.begin(), keys.end(), [oldFrameIndex](const RenderConfig::KeyFrame& k) {
        return k.frm_idx == oldFrameIndex && !k.is_tracking_frame;
    });
    if (it != keys.end()) {
        // Moved in the stored item itself, beside whatever else it holds by now.
        itemedit::editShown(
            config,
            [oldFrameIndex, newFrameIndex](RenderConfig& c) {
                // The key is searched for again in the configuration handed in, because the outer
                // search ran on a local copy and its iterator does not apply here.
                std::vector<RenderConfig::KeyFrame>& stored = modeKeyFrames(c);
                auto at = std::find_if(stored.begin(), stored.end(), [oldFrameIndex](const RenderConfig::KeyFrame& k) {
                    return k.frm_idx == oldFrameIndex && !k.is_tracking_frame;
                });
                if (at != stored.end()) {
                    at->frm_idx = newFrameIndex;
                    // A new frame number can put the key out of order among its neighbours. Moving
                    // 10 to 30 in 10, 20, 40 leaves 30, 20, 40 until it is sorted.
                    sortKeyFrames(stored);
                }
            },
            false, true);
    }
    KeyPointPushButton* button = map->take(oldFrameIndex);
    map->insert(newFrameIndex, button);
    // With a negative frame the button is only filed under its new key and keeps its place;
    // syncCurrent() skips such keys too.
    if (newFrameIndex >= 0) {
        place(button, newFrameIndex);
        button->show();
    }
}
