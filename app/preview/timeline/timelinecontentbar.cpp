/*
 * Shows the selected frame range as a two-handled slider and keeps m_selectedArea in step with it.
 * Slider changes are written to the area and sent on as selectedAreaChange. Pressing a range
 * handle notes the current frame and stops playback, moving it previews the frame at the handle's
 * value, and releasing it sends the preview back to the noted frame.
 */
#include "app/preview/timeline/timelinecontentbar.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QVariant>

#include "app/project/data/datamanager.h"
#include "app/vesignaler.h"
#include "base/velog.h"
#include "base/worksession.h"
#include "external/qt_module/basewidget/slider/doubleslider.h"

// Returns true only when playback was on. The job type is switched right after the stop is handed
// to the pool, so a second call finds JOB_PREVIEW and returns false instead of asking for another
// stop.
bool stopPlaybackForTimeline()
{
    DataManager* store = DataManager::instance();
    if (store->getCurJobType() != RenderJob::JOB_PLAY) {
        return false;
    }
    logI("Timeline", __FUNCTION__, __LINE__, "timeline is pressed stop the playing\n");
    velmor::worksession::startOnPool({}, [] { DataManager::instance()->stopStitch(); });
    store->setCurJobType(RenderJob::JOB_PREVIEW);
    return true;
}

TimelineContentBar::TimelineContentBar(QWidget* parent)
    : QWidget(parent)
{
    m_slider = new velmor::DoubleSlider(this);
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setHandleWidth(5);
    // See-through band: the ruler's ticks show under it.
    m_slider->setSelectedColor(QColor(0x1D, 0xD6, 0xB7, 0x33));
    m_slider->setUnSelectedColor(QColor(255, 255, 255, 0x0D));
    m_slider->setBorderColor(QColor(0x1D, 0xD6, 0xB7, 0x80));
    m_slider->setHandleColor(QColor("#1DD6B7"));
    m_container = new QWidget(this);
    m_container->setStyleSheet("background-color: transparent;");
    auto* inner = new QHBoxLayout(m_container);
    inner->setContentsMargins(kTimelineMargin, 0, 5, 0);
    inner->setSpacing(0);
    inner->addWidget(m_slider);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(m_container);

    connect(m_slider, &velmor::DoubleSlider::minValueChanged, this, &TimelineContentBar::onMinValueChanged);
    connect(m_slider, &velmor::DoubleSlider::maxValueChanged, this, &TimelineContentBar::onMaxValueChanged);
    connect(m_slider, &velmor::DoubleSlider::minHandlePosChange, this, [this](QRect rect) {
        // The rectangle arrives in slider coordinates, and the slider sits inside m_container.
        // Mapping through global coordinates gives this widget's coordinates whatever the layout
        // margins are; the size needs no mapping.
        emit minHandlePosChange(QRect(mapFromGlobal(m_slider->mapToGlobal(rect.topLeft())), rect.size()));
    });
    connect(m_slider, &velmor::DoubleSlider::maxHandlePosChange, this, [this](QRect rect) {
        emit maxHandlePosChange(QRect(mapFromGlobal(m_slider->mapToGlobal(rect.topLeft())), rect.size()));
    });
    connect(m_slider, &velmor::DoubleSlider::rangePressPressed, this, &TimelineContentBar::onRangePressPressed);
    connect(m_slider, &velmor::DoubleSlider::rangePressMoveing, this, &TimelineContentBar::onRangePressMoveing);
    connect(m_slider, &velmor::DoubleSlider::rangePressRelease, this, &TimelineContentBar::onRangePressRelease);
}

void TimelineContentBar::setBaseData(const TimeLine_BaseData& data)
{
    m_baseData = data;
    resetWidget();
    // With a last index of 0 there is no span to show, so the slider keeps its previous range and
    // selection.
    if (data.lastFrameIndex != 0) {
        m_slider->setRange(0, double(data.lastFrameIndex));
        // New base data does not reset m_selectedArea; the stored selection is applied again on
        // the new range.
        m_slider->setSelectedValue(double(m_selectedArea.startFrame), double(m_selectedArea.endFrame));
        m_slider->setSingleStep(1);
    }
}

void TimelineContentBar::resetWidget()
{
    const int width
        = switchIndexToPixel(m_baseData.totalWidth, m_baseData.lastFrameIndex, m_baseData.lastFrameIndex) + 25;
    setFixedWidth(width);
    // The parent follows the bar's width but never drops below its timlineMinWidth property: a bar
    // of 625 with a minimum of 800 gives 800. An unset property reads as 0, so the bar's width
    // wins.
    if (QWidget* parent = parentWidget()) {
        parent->setFixedWidth(std::max(width, parent->property("timlineMinWidth").toInt()));
    }
}

void TimelineContentBar::setSelctedArea(const Timeline_SelectedArea& area)
{
    // Stored before the slider is touched, so a value-change signal raised by the next call
    // already finds both new ends in the area.
    m_selectedArea = area;
    m_slider->setSelectedValue(double(area.startFrame), double(area.endFrame));
    m_slider->update();
}

void TimelineContentBar::resizeEvent(QResizeEvent*) { }

void TimelineContentBar::onMinValueChanged(double value)
{
    // The cast drops the fraction, so 12.9 becomes frame 12. The other end keeps its value and the
    // signal carries a complete area.
    m_selectedArea.startFrame = long(value);
    emit selectedAreaChange(m_selectedArea);
}

void TimelineContentBar::onMaxValueChanged(double value)
{
    m_selectedArea.endFrame = long(value);
    emit selectedAreaChange(m_selectedArea);
}

void TimelineContentBar::onRangePressPressed(bool)
{
    // The frame is read before playback is stopped, so it is the one current at the moment of the
    // press.
    RenderConfig config;
    if (DataManager::instance()->tryGetCurRenderConfig(config)) {
        m_pressFrame = config.cur_frm_idx;
    }
    stopPlaybackForTimeline();
}

void TimelineContentBar::onRangePressMoveing(bool, double value)
{
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    const SourceInfo& source = config.source_info;
    const QString first = source.file_name; // the first file
    // Interval sequences are not previewed while a range handle moves.
    if (source.isVideo() && QFileInfo(first).baseName().startsWith("Interval_")) {
        return;
    }
    DataManager::instance()->startPreviewAt(long(value), false);
}

void TimelineContentBar::onRangePressRelease(bool, double)
{
    emit VeSignaler::instance()->sig_mainwinow_loading(true);
    // With the current frame at 40, dragging a handle from 100 to 250 previews frames on the way,
    // and the release returns the preview to 40.
    DataManager::instance()->startPreviewAt(m_pressFrame, false);
}
