// A settings page edits its item while another thread stores results into
// the same item by uuid, as the tracking run and the bias estimation do: the
// page's edits change only the page's own fields, so no result stored between
// the page's read of the item and its write is lost, and no page edit either,
// undo and redo included.

#include "app/setting/attrib/attribitems.h"
#include "app/setting/page/settingpage2audio.h"
#include "app/setting/page/settingwidget2.h"
#include "tests/app/setting/panel_fixture.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace paneltest;
using namespace settingPage2;

namespace {

const QString kUuid = QStringLiteral("item-edited-meanwhile");
constexpr int kResults = 4000;

class PageWritesTest : public PanelTest { };

// The worker's result number `n`: one more tracking segment, as a tracking
// run stores them (into the item found by uuid, under the store lock).
void storeResult(int n)
{
    DataManager::instance()->editRenderConfigByUuid(
        kUuid,
        [n](RenderConfig& stored) {
            RenderConfig::TrackingSegment segment;
            segment.start_idx = n;
            segment.end_idx = n;
            stored.track_segments.push_back(segment);
            stored.track_segment_idx = n;
        },
        false, false);
}

} // namespace

TEST_F(PageWritesTest, ResultsStoredWhileThePageEditsAreAllKept)
{
    ItemSpec spec;
    spec.fourMics = true;
    RenderConfig item = makeItem(spec, 0);
    item.source_info.uuid = kUuid;
    DataManager::instance()->addRenderConfig(item, false);
    SettingWidget2 stack;
    stack.resize(286, 900);
    stack.showType(eSettingAudio);
    stack.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));
    auto* audio = static_cast<SettingPage2Audio*>(stack.page(eSettingAudio));
    frame(true);

    // The worker stores its results one after another, a little apart, while
    // the page is clicked; it ends after its last result.
    std::atomic<int> stored { 0 };
    std::thread worker([&stored] {
        for (int n = 0; n < kResults; ++n) {
            storeResult(n);
            stored.store(n + 1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });

    int edits = 0;
    int steps = 0;
    int lostEdits = 0;
    bool wind = false;
    while (stored.load() < kResults) {
        QTest::mouseClick(audio->windRow(), Qt::LeftButton);
        wind = !wind;
        ++edits;
        ++steps;
        lostEdits += current().wind_noise_reduction != wind;
        if (edits % 4 == 0) {
            // Undo and redo of the edit go into the stored item as well.
            HistoryManager::instance()->backward();
            lostEdits += current().wind_noise_reduction == wind;
            HistoryManager::instance()->forward();
            lostEdits += current().wind_noise_reduction != wind;
        }
    }
    worker.join();
    QThreadPool::globalInstance()->waitForDone();

    const RenderConfig after = current();
    std::printf("[ edits    ] %d page edits while %d results were stored\n", edits, kResults);
    EXPECT_GT(edits, 10) << "the page hardly edited while the results came";
    EXPECT_EQ(lostEdits, 0);
    EXPECT_EQ(after.wind_noise_reduction, wind);
    // One step an edit, the oldest going beyond the history's bound.
    EXPECT_EQ(HistoryManager::instance()->count(), std::min(steps, HistoryManager::kMaxSteps));
    // Every result is there, once, in the order it came.
    ASSERT_EQ(int(after.track_segments.size()), kResults)
        << kResults - int(after.track_segments.size()) << " results lost";
    for (int n = 0; n < kResults; ++n) {
        EXPECT_EQ(after.track_segments[size_t(n)].start_idx, n);
    }
    EXPECT_EQ(after.track_segment_idx, kResults - 1);
    EXPECT_FALSE(vetest::saveScreenshot(&stack, QStringLiteral("setting_page_audio_edited_meanwhile")).isEmpty());
}
