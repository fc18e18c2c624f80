/*
 * Keeps a list of bars for each source index, each bar with a covered range (first to second) and
 * a valid range inside it that its handles mark. Frames are turned into pixels through m_baseData,
 * so bars are placed again when that data changes. A run starts by adding a bar of no length,
 * grows with updateCurIndexProgressBar and is recognised by m_trackingStartFrame. Many calls work
 * on m_curSourceIndex, so the current source must be set before they are made. Hiding, dropping an
 * entry and deleting a widget are separate steps here.
 */
#include "app/preview/aitracking/aitrackbarmanager.h"

#include <QVariant>

#include <cstdlib>

#include "app/vesignaler.h"
#include "base/velog.h"
#include "external/qt_module/basewidget/rangewidget/rectanglewidget.h"

namespace {
// Serves both as the shortest run checkCurAIBarMinimumFrame accepts and, turned into pixels, as
// the gap passed to the bar's handles.
constexpr int kMinimumRunFrames = 15;
constexpr int kBarHeightWithoutParent = 19;
const char* kModule = "AITrackBarManager";
constexpr int kHandleWidthWithoutPicture = 4;

// A bar drawn without handle pictures gets narrow painted handles.
void fitHandleWidth(velmor::RectangleWidget* bar)
{
    if (bar->leftHandlePixmap().isNull()) {
        bar->setHandleWidth(kHandleWidthWithoutPicture);
    }
}
} // namespace

AITrackBarManager::AITrackBarManager(QObject* parent)
    : QObject(parent)
{
    VeSignaler* hub = VeSignaler::instance();
    // Queued, so the slots run later from the event loop, after the code that emitted the signal
    // has gone on; bars do not vanish in the middle of it.
    connect(hub, &VeSignaler::sig_deleteKeyPoints, this, &AITrackBarManager::deleteSourceIndex, Qt::QueuedConnection);
    connect(hub, &VeSignaler::sig_activeSource, this, &AITrackBarManager::changeSourceIndexAiBar, Qt::QueuedConnection);
}

AITrackBarManager::~AITrackBarManager()
{
    destroyTrackObjects();
}

// Results depend on the current m_baseData. Positions worked out earlier go stale when it is
// replaced, which is why setBaseData places the bars again.
int AITrackBarManager::px(long frame) const
{
    return switchIndexToPixel(m_baseData.totalWidth, frame, m_baseData.lastFrameIndex);
}

void AITrackBarManager::addRectangleWidget(velmor::RectangleWidget* bar, int startFrame, int sourceIndex)
{
    m_trackingStartFrame = startFrame;
    bar->hide();
    fitHandleWidth(bar);
    // The four frames are equal, so the bar has no length and enableRectangle keeps it hidden
    // until the run moves past its first frame.
    m_sourceBars[sourceIndex].append({ startFrame, startFrame, startFrame, startFrame, bar });
    m_curSourceIndex = sourceIndex;
}

void AITrackBarManager::addRectangleWidget(velmor::RectangleWidget* bar, int first, int second, int sourceIndex)
{
    m_trackingStartFrame = first;
    bar->hide();
    fitHandleWidth(bar);
    m_sourceBars[sourceIndex].append({ first, second, first, second, bar });
    m_curSourceIndex = sourceIndex;
    const int a = px(first);
    const int b = px(second);
    // Uses the same offset and extra width as enableRectangle, and the two must agree or the bar
    // would jump at the next sync. With pixels 100 and 160, the bar starts at 118 and is 64 wide.
    bar->move(a + 18, 0);
    bar->resize(std::abs(b - a) + 4, bar->parentWidget() ? bar->parentWidget()->height() : kBarHeightWithoutParent);
}

bool AITrackBarManager::rectangeWidgetExist(int sourceIndex) const
{
    // The key alone proves nothing, since deleteAllRectangleWidget leaves an empty list behind.
    return m_sourceBars.contains(sourceIndex) && !m_sourceBars.value(sourceIndex).isEmpty();
}

bool AITrackBarManager::rectangeWidgetExist(int sourceIndex, int frame) const
{
    return m_sourceBars.contains(sourceIndex) && existKeyFrameWidget(frame, m_sourceBars.value(sourceIndex));
}

// Matches the exact first frame of the covered range. A frame inside a bar does not count here;
// containsFrameIndex answers that question, for the valid range.
bool AITrackBarManager::existKeyFrameWidget(int frame, const QVector<FrameIndexMapRectangleWidget>& bars)
{
    for (const FrameIndexMapRectangleWidget& e : bars) {
        if (e.first == frame) {
            return true;
        }
    }
    return false;
}

bool AITrackBarManager::containsFrameIndex(int sourceIndex, int frame) const
{
    // Frame 0 is a possible start, so the test has to be >= 0, with -1 meaning no bar.
    return getValidFirstFrameIndexBySegment(sourceIndex, frame) >= 0;
}

// Both ends of the valid range belong to the bar. A frame that is covered but has been trimmed
// away by a handle finds nothing.
velmor::RectangleWidget* AITrackBarManager::getRectangleWidget(int sourceIndex, int frame) const
{
    auto it = m_sourceBars.find(sourceIndex);
    if (it == m_sourceBars.end()) {
        return nullptr;
    }
    for (const FrameIndexMapRectangleWidget& e : *it) {
        if (e.validFirst <= frame && frame <= e.validSecond) {
            return e.widget;
        }
    }
    return nullptr;
}

int AITrackBarManager::getValidFirstFrameIndexBySegment(int sourceIndex, int frame) const
{
    auto it = m_sourceBars.find(sourceIndex);
    if (it == m_sourceBars.end()) {
        return -1;
    }
    for (const FrameIndexMapRectangleWidget& e : *it) {
        if (e.validFirst <= frame && frame <= e.validSecond) {
            return e.validFirst;
        }
    }
    return -1;
}

// Returns the covered range and writes the valid one to validRange. On failure the result is (-1,
// -1) and validRange keeps what the caller had in it. A negative sourceIndex means the current
// source.
QPair<int, int> AITrackBarManager::getSourceIndexBarIndexRange(
    int sourceIndex, velmor::RectangleWidget* bar, QPair<int, int>& validRange) const
{
    const int source = resolve(sourceIndex);
    logI(kModule, "getSourceIndexBarIndexRange", __LINE__, "movein  \n");
    auto it = m_sourceBars.find(source);
    if (it == m_sourceBars.end()) {
        return qMakePair(-1, -1);
    }
    logI(kModule, "getSourceIndexBarIndexRange", __LINE__, "movein  contains: %d\n", source);
    for (const FrameIndexMapRectangleWidget& e : *it) {
        if (e.widget == bar) {
            logI(kModule, "getSourceIndexBarIndexRange", __LINE__, "find Widget: \n");
            validRange = qMakePair(e.validFirst, e.validSecond);
            return qMakePair(e.first, e.second);
        }
    }
    return qMakePair(-1, -1);
}

// Changes the stored numbers and the property but does not move the handles; updateAIBarPosRange
// does that in a separate call.
bool AITrackBarManager::updateSourceIndexValidBarIndexRange(
    int sourceIndex, velmor::RectangleWidget* bar, bool isFirst, int frame)
{
    const int source = resolve(sourceIndex);
    logI(kModule, "updateSourceIndexValidBarIndexRange", __LINE__, "releaseFrameIndex %d isFristIndex: %s\n", frame,
        isFirst ? "true" : "false");
    auto it = m_sourceBars.find(source);
    if (it == m_sourceBars.end()) {
        return false;
    }
    for (FrameIndexMapRectangleWidget& e : *it) {
        if (e.widget == bar) {
            (isFirst ? e.validFirst : e.validSecond) = frame;
            // The property mirrors validFirst, so it has to be written again whenever that frame
            // changes.
            bar->setProperty("dataSource", e.validFirst);
            return true;
        }
    }
    return false;
}

void AITrackBarManager::updateValidRange(int, int frame, int validFirst, int validSecond)
{
    auto it = m_sourceBars.find(m_curSourceIndex);
    if (it == m_sourceBars.end()) {
        return;
    }
    for (FrameIndexMapRectangleWidget& e : *it) {
        // Searches by the covered range, because the frame may lie outside the valid one: a bar
        // over 100 to 200, trimmed to 120 to 180, is still found by frame 110.
        if (e.first <= frame && frame <= e.second) {
            e.validFirst = validFirst;
            e.validSecond = validSecond;
            enableRectangle(e, e.widget && e.widget->isVisible(), false);
            return;
        }
    }
}

void AITrackBarManager::deleteRectangleWidget(int sourceIndex, int frame)
{
    const int v = getValidFirstFrameIndexBySegment(m_curSourceIndex, frame);
    auto it = m_sourceBars.find(sourceIndex);
    if (it != m_sourceBars.end()) {
        deleteValidKeyFrameWidget(v, *it);
    }
}

// Takes the start of a valid range, not just a frame inside it. The widget is hidden but not
// deleted, and the loop ends after one removal, as the later entries have shifted.
void AITrackBarManager::deleteValidKeyFrameWidget(int frame, QVector<FrameIndexMapRectangleWidget>& bars)
{
    for (int i = 0; i < bars.size(); ++i) {
        if (bars[i].validFirst == frame) {
            if (bars[i].widget && bars[i].widget->isVisible()) {
                bars[i].widget->hide();
            }
            bars.remove(i);
            return;
        }
    }
}

// Hides the widgets and leaves both them and the entries in place; the callers drop the entries.
void AITrackBarManager::deleteWidget(QVector<FrameIndexMapRectangleWidget>& bars)
{
    for (FrameIndexMapRectangleWidget& e : bars) {
        if (e.widget && e.widget->isVisible()) {
            e.widget->hide();
        }
    }
}

void AITrackBarManager::deleteAllRectangleWidget(int sourceIndex)
{
    auto it = m_sourceBars.find(sourceIndex);
    if (it == m_sourceBars.end()) {
        return;
    }
    for (FrameIndexMapRectangleWidget& e : *it) {
        if (e.widget) {
            // Deletion waits for the event loop, in case the widget is still handling an event.
            // The entries are cleared at once, so no pointer to it stays in the list.
            e.widget->deleteLater();
        }
    }
    it->clear();
}

void AITrackBarManager::hideSourceIndexIndexRectangleBar(int sourceIndex)
{
    auto it = m_sourceBars.find(sourceIndex);
    if (it != m_sourceBars.end()) {
        for (FrameIndexMapRectangleWidget& e : *it) {
            if (e.widget) {
                e.widget->hide();
            }
        }
    }
}

// Switches source only when both show and switchSource are set. With source 2 current, a call for
// source 3 without switchSource hides the bars of source 2 instead of showing those of 3.
void AITrackBarManager::enableRectangleBar(int sourceIndex, bool show, bool switchSource)
{
    if (show && switchSource && sourceIndex != m_curSourceIndex) {
        // Must come before the new index is stored, or the old source's bars could no longer be
        // found and would stay on screen.
        hideSourceIndexIndexRectangleBar(m_curSourceIndex);
        m_curSourceIndex = sourceIndex;
    }
    auto it = m_sourceBars.find(m_curSourceIndex);
    if (it == m_sourceBars.end()) {
        return;
    }
    for (FrameIndexMapRectangleWidget& e : *it) {
        if (!e.widget) {
            continue;
        }
        if (show && e.first < e.second && sourceIndex == m_curSourceIndex) {
            e.widget->show();
            e.widget->update();
        } else {
            e.widget->hide();
        }
    }
}

void AITrackBarManager::setBaseData(const TimeLine_BaseData& data)
{
    m_baseData = data;
    syncCurSourceIndexRectangleBar(true);
}

// With force, bars are placed again without being shown, so hidden ones are ready for later.
// Without it, each bar keeps its present visibility and hidden ones are not placed.
void AITrackBarManager::syncCurSourceIndexRectangleBar(bool force)
{
    auto it = m_sourceBars.find(m_curSourceIndex);
    if (it == m_sourceBars.end()) {
        return;
    }
    for (FrameIndexMapRectangleWidget& e : *it) {
        if (force) {
            enableRectangle(e, false, true);
        } else {
            enableRectangle(e, e.widget && e.widget->isVisible(), false);
        }
    }
}

void AITrackBarManager::updateCurIndexProgressBar(int frame)
{
    if (m_trackingStartFrame == -1) {
        return;
    }
    auto it = m_sourceBars.find(m_curSourceIndex);
    if (it == m_sourceBars.end()) {
        return;
    }
    for (FrameIndexMapRectangleWidget& e : *it) {
        // The running bar is known by its start frame, so its validFirst must not change during
        // the run. Both ends then move together, since nothing has been trimmed yet.
        if (e.validFirst == m_trackingStartFrame) {
            e.second = frame;
            e.validSecond = frame;
            enableRectangle(e, true, false);
            return;
        }
    }
}

bool AITrackBarManager::checkCurAIBarMinimumFrame(int frame) const
{
    // With a start at 100, frame 114 is too early (14 > 14 fails) and frame 115 is enough. Without
    // a run the answer is false.
    return m_sourceBars.contains(m_curSourceIndex) && m_trackingStartFrame != -1
        && frame - m_trackingStartFrame > kMinimumRunFrames - 1;
}

// Needs an entry with a widget; both callers check that first. Positions on the timeline include
// the margin, while the handles get distances from the bar's ends. At one pixel per frame, a bar
// over 100 to 200 with valid part 120 to 170 has insets of 20 and 30.
void AITrackBarManager::placeHandles(FrameIndexMapRectangleWidget& e)
{
    const int a = px(e.first);
    const int b = px(e.second);
    const int m = px(m_baseData.lastFrameIndex);
    const int vf = px(e.validFirst);
    const int vs = px(e.validSecond);
    const int g = px(kMinimumRunFrames);
    e.widget->setPosMinMaxRange(kTimelineMargin, m + kTimelineMargin);
    e.widget->setPosRange(a + kTimelineMargin, b + kTimelineMargin);
    e.widget->updateHandleAndPos(vf - a, b - vs, g);
}

void AITrackBarManager::updateAIBarPosRange(int sourceIndex, bool upToRunningBar)
{
    auto it = m_sourceBars.find(resolve(sourceIndex));
    if (it == m_sourceBars.end()) {
        return;
    }
    for (FrameIndexMapRectangleWidget& e : *it) {
        if (!e.widget) {
            continue;
        }
        logI(kModule, "updateAIBarPosRange", __LINE__, "first second valid : %d %d %d %d\n", e.validFirst,
            e.validSecond, e.first, e.second);
        placeHandles(e);
        // Stops once the running bar has been placed, so bars later in the list keep their old
        // positions.
        if (upToRunningBar && e.validFirst == m_trackingStartFrame) {
            return;
        }
    }
}

void AITrackBarManager::destroyTrackObjects()
{
    for (auto it = m_sourceBars.begin(); it != m_sourceBars.end(); ++it) {
        deleteWidget(*it);
    }
    m_sourceBars.clear();
}

// Drops the entries with their key but leaves m_curSourceIndex alone; if it was the current
// source, later lookups find nothing and return early.
void AITrackBarManager::deleteSourceIndex(int sourceIndex)
{
    auto it = m_sourceBars.find(sourceIndex);
    if (it == m_sourceBars.end()) {
        return;
    }
    deleteWidget(*it);
    m_sourceBars.erase(it);
}

// Hides the old bars without showing the new ones, which takes a call to enableRectangleBar.
// Passing the source that is already current hides its bars too.
void AITrackBarManager::changeSourceIndexAiBar(int sourceIndex)
{
    hideSourceIndexIndexRectangleBar(m_curSourceIndex);
    m_curSourceIndex = sourceIndex;
}

void AITrackBarManager::updateSourceIndex(int sourceIndex)
{
    m_curSourceIndex = sourceIndex;
}

// Without show, force decides between hiding the bar at once and placing it while leaving its
// visibility as it is.
void AITrackBarManager::enableRectangle(FrameIndexMapRectangleWidget& e, bool show, bool force)
{
    if (!e.widget) {
        return;
    }
    if (!show && !force) {
        e.widget->hide();
        return;
    }
    // When no run is active, a plain show request changes nothing, neither place nor visibility.
    if (show && !force && m_trackingState == 2) {
        return;
    }
    // A valid range of one frame or less has no length to draw, so the bar is hidden even under
    // force.
    if (e.validSecond <= e.validFirst) {
        e.widget->hide();
        return;
    }
    placeHandles(e);
    const int a = px(e.first);
    const int b = px(e.second);
    e.widget->move(a + 18, 0);
    e.widget->resize(
        std::abs(b - a) + 4, e.widget->parentWidget() ? e.widget->parentWidget()->height() : kBarHeightWithoutParent);
    // Emitted after move and resize, so listeners find the new geometry, and also for bars that
    // were placed without being shown.
    emit s_widgetMove(e.widget);
    if (show) {
        e.widget->show();
        e.widget->update();
    }
}
