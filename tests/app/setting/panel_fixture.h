// Shared set-up of the settings panel tests: a sandboxed home (projects,
// usage records, LUT folder), English texts, items of several kinds in
// DataManager, a save counter, and "the next frame": the current item's
// configuration handed to the panels as a finished preview frame, which is
// what the renderer does after every stored edit.
#pragma once

#include "app/mainwindow/observer/datamanagersubject.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/renderconfig.h"
#include "app/project/projectmanager.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "media_io/ffmpeg/outputstream.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace paneltest {

// Where a slider's handle is now.
inline QPoint handleCentre(QSlider* slider)
{
    // The style works out the handle's place from this option alone, so range, position and
    // orientation must mirror the slider. The option is filled by hand because a slider's own
    // method for it is protected.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.subControls = QStyle::SC_All;
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

// A drag of the slider's handle: pressed with the mouse, moved through the
// values, released with the mouse.
inline void dragSlider(QSlider* slider, std::initializer_list<int> values)
{
    const QPoint at = handleCentre(slider);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_TRUE(slider->isSliderDown()) << "the press hit the handle";
    for (int v : values) {
        // While the handle is held down, setting the position acts as a drag step: the slider
        // reports a move for it, and with tracking on its value follows at once.
        slider->setSliderPosition(v);
    }
    // The handle has moved since the press, so its centre is worked out again. Releasing at the
    // old point would be a mouse position away from the handle.
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, handleCentre(slider));
}

// One item as the panels see it.
struct ItemSpec {
    SourceInfo::OrvaneMedia kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_360;
    SourceInfo::MediaType type = SourceInfo::MEDIA_TYPE_VIDEO;
    velmor::OrvaneType camera = velmor::ORVANE_TYPE_TARVO_MAX;
    int layout = velmor::EM_LAYOUT_PANORAMA_360;
    int colorProfile = 1;
    bool fourMics = false;
    bool gps = false;
    QString file = QStringLiteral("/media/VID_0001.mp4");
};

// Builds a configuration without touching the store. The index goes into the item unchecked, so a
// caller that stores it must pass the position the item will get.
inline RenderConfig makeItem(const ItemSpec& spec, int index)
{
    RenderConfig config;
    SourceInfo& info = config.source_info;
    info.source_index = index;
    info.media_kind = spec.kind;
    info.media_type = spec.type;
    info.setFilename(spec.file);
    info.metadata->type = spec.camera;
    info.metadata->layoutKind = spec.layout;
    info.metadata->hasImu = true;
    info.color_profile = spec.colorProfile;
    info.has_ambisonic = spec.fourMics;
    if (info.isVideo()) {
        // Photo and RAW items get no stream here; an empty one is enough to mark a video as having
        // it.
        info.video_stream = std::make_shared<velmor::ffmpeg::OutputStream>();
    }
    if (spec.gps) {
        info.metadata->videoInfo.gpsInfos.resize(3);
        info.metadata->videoInfo.hasDashboard = true;
    }
    config.proj_mode = RenderConfig::PROJECTION_PLANAR;
    return config;
}

// The sandbox is made once per test suite, while the store, the history and the save hook are
// reset around each test. A derived fixture that overrides SetUp or TearDown must call the base
// version.
class PanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Being static, the directory outlives the suite and goes when the process ends. The
        // environment must point into it before the first path lookup below, or the tests would
        // write into the real home.
        static QTemporaryDir home;
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        auto* language = velmor::VeLanguageManager::instance();
        language->setLanguagePath(QStringLiteral(":/language/language/orvane/"));
        language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
        ProjectManager::instance()->createNewProjData();
        VeSignaler::instance()->setMediaEmpty(false);
    }

    void SetUp() override
    {
        // Pool tasks left from earlier work could still write into the store, so they are waited
        // for before it is cleared.
        QThreadPool::globalInstance()->waitForDone();
        DataManager::instance()->clear();
        HistoryManager::instance()->clear();
        // The hook holds its own share of the counter instead of the fixture's address, so a late
        // call cannot reach a destroyed fixture.
        auto saves = m_saves;
        DataManager::setProjectSaveHook([saves](velmor::PbMutexList<RenderConfig>&) { ++*saves; });
        VeSignaler::instance()->setMediaEmpty(false);
        ProjectData project = ProjectManager::instance()->curProjDataCopy();
        project.vecCustomLogo.clear();
        ProjectManager::instance()->udpateOneProjData(project, project.uuid);
    }

    void TearDown() override
    {
        QThreadPool::globalInstance()->waitForDone();
        DataManager::setProjectSaveHook(nullptr);
        DataManager::instance()->clear();
        HistoryManager::instance()->clear();
    }

    // Adds the item at the next index; it becomes the current item.
    int addItem(const ItemSpec& spec = ItemSpec())
    {
        // The count before the insertion is the new item's index: with two items stored it is 2.
        const int index = DataManager::instance()->getRenderConfigCount();
        DataManager::instance()->addRenderConfig(makeItem(spec, index), false);
        return index;
    }

    // This is a copy, so changing it leaves the stored item alone until it is handed to store().
    static RenderConfig current() { return DataManager::instance()->getCurRenderConfig(); }
    static void store(const RenderConfig& config) { DataManager::instance()->updateCurRenderConfig(config, false, false); }

    // The finished frame of the current item reaching every panel.
    static void frame(bool opened = false, RenderJob::JobType type = RenderJob::JOB_REFRESH)
    {
        // Background work ends first, so the job carries the configuration as that work left it.
        QThreadPool::globalInstance()->waitForDone();
        auto job = QSharedPointer<RenderJob>::create(current(), OutputInfo());
        job->jobType = type;
        job->itemOpened = opened;
        DataManagerSubject::instance()->onStitchFrameFinished(job);
        // Panels may be reached through queued signals, so these are delivered before the caller
        // looks at a panel.
        QApplication::processEvents();
    }

    static int steps() { return HistoryManager::instance()->count(); }
    int saves() const { return m_saves->load(); }

    std::shared_ptr<std::atomic<int>> m_saves = std::make_shared<std::atomic<int>>(0);
};

} // namespace paneltest
