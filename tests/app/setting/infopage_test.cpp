// The information page in the page stack: its lines follow the current
// item's finished frames, texts from the file stay plain text, and only the
// head's close button acts.
#include "app/setting/attrib/attribitems.h"
#include "app/setting/attrib/attriblist.h"
#include "app/setting/page/settingpage2info.h"
#include "app/setting/page/settingwidget2.h"
#include "tests/app/setting/panel_fixture.h"
#include "widgetkit/widgetkit_fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

using namespace paneltest;
using namespace settingPage2;

namespace {

// Checks the information page by reading the rich text of its lines and of its path row. An item's
// source data is edited and stored, a finished frame makes the page rebuild its text, and only
// then are the lines compared. The last test hands its own jobs to the frame subject, to show
// which frames the page ignores. The stack is built after the base fixture and destroyed before
// it.
class InfoPageTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        stack = std::make_unique<SettingWidget2>();
        stack->resize(286, 700);
        stack->showType(eSettingInfo);
        stack->show();
        // Waits until the window is really on screen, since the tests click its buttons and take a
        // picture of it. A timeout skips the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(stack.get()));
        page = static_cast<SettingPage2Info*>(stack->page(eSettingInfo));
    }
    void TearDown() override
    {
        stack.reset();
        PanelTest::TearDown();
    }
    // Returns the label's markup, not the text as displayed, so the tests can tell escaped
    // characters from real tags.
    QString lines() const { return page->linesRow()->label()->text(); }
    // Counts opening tags that carry attributes. The space in the pattern keeps a bare or closing
    // tag from being counted.
    static int paragraphs(const QString& text) { return text.count(QStringLiteral("<p ")); }

    std::unique_ptr<SettingWidget2> stack;
    SettingPage2Info* page = nullptr;
};

TEST_F(InfoPageTest, AVideoShowsItsLinesModelAndPath)
{
    ItemSpec spec;
    spec.kind = SourceInfo::ORVANE_MEDIA_TARVO_360;
    spec.camera = velmor::ORVANE_TYPE_TARVO;
    spec.colorProfile = 1;
    addItem(spec);
    RenderConfig config = current();
    // The width is shown doubled: 3840 by 3840 here must appear as 7680x3840.
    config.source_info.display_width = 3840;
    config.source_info.display_height = 3840;
    config.source_info.video_fps = 30.0;
    // A code, not a number of bits: the value 1 is shown as 10bit.
    config.source_info.bit_depth = 1;
    config.source_info.video_stream->codecId = AV_CODEC_ID_HEVC;
    config.source_info.metadata->softwareVersion = "1.0.3";
    store(config);
    frame();

    const QString text = lines();
    for (const char* want : { "7680x3840", "30FPS", "10bit", "Rec.2020", "VM-Log", "HEVC", "Orvane Tarvo , 1.0.3",
             "Location:" }) {
        EXPECT_TRUE(text.contains(QLatin1String(want))) << want << " in " << text.toStdString();
    }
    EXPECT_FALSE(text.contains(QLatin1String("SDR"))) << "VM-Log has no transfer line";
    EXPECT_EQ(page->path(), QStringLiteral("/media/VID_0001.mp4"));
    EXPECT_TRUE(page->pathRow()->getContent().contains(QLatin1String("<a ")));
    EXPECT_TRUE(stack->isValidate(eSettingInfo, config));

    // Each frame rebuilds the lines; they never pile up.
    const int count = paragraphs(text);
    // The count is fixed at eight before the extra frames, so a page that appended its lines would
    // show 16 after the next one.
    EXPECT_EQ(count, 8);
    frame();
    frame();
    EXPECT_EQ(paragraphs(lines()), count);
    QTest::qWait(20);
    EXPECT_FALSE(vetest::saveScreenshot(stack.get(), QStringLiteral("setting_page_info")).isEmpty());
}

TEST_F(InfoPageTest, TextsFromTheFileStayPlainText)
{
    ItemSpec spec;
    spec.kind = SourceInfo::ORVANE_MEDIA_DREMI_360;
    spec.camera = velmor::ORVANE_TYPE_DREMI;
    spec.type = SourceInfo::MEDIA_TYPE_IMAGE;
    // The file name carries markup characters and an ampersand, which the link must escape while
    // the path itself keeps them.
    spec.file = QStringLiteral("/media/<img src=x>&.jpg");
    addItem(spec);
    RenderConfig config = current();
    config.source_info.exif_values["Exif.Image.Model"] = "<b>Cam</b>";
    config.source_info.exif_values["Exif.Photo.ISOSpeedRatings"] = "100";
    config.source_info.metadata->softwareVersion = "<i>9</i>";
    store(config);
    frame();

    const QString text = lines();
    // The EXIF model and the software version are escaped separately and then joined, so neither
    // can open a tag in the label.
    EXPECT_TRUE(text.contains(QLatin1String("&lt;b&gt;Cam&lt;/b&gt; , &lt;i&gt;9&lt;/i&gt;"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("<b>")));
    EXPECT_TRUE(text.contains(QLatin1String("ISO 100")));
    const QString link = page->pathRow()->getContent();
    EXPECT_FALSE(link.contains(QLatin1String("<img"))) << link.toStdString();
    // A long path may be shortened with an ellipsis that swallows the escaped tag, so either form
    // is accepted.
    EXPECT_TRUE(link.contains(QLatin1String("&lt;img")) || link.contains(QLatin1String("…")));
    EXPECT_EQ(page->path(), spec.file) << "the reveal gets the path unchanged";
}

TEST_F(InfoPageTest, OtherItemsExportFramesAndTheResetLeaveThePageAlone)
{
    ItemSpec spec;
    spec.kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
    spec.camera = velmor::ORVANE_TYPE_ZELKO;
    addItem(spec);
    frame();
    const QString before = lines();
    EXPECT_TRUE(before.contains(QLatin1String("Orvane Zelko")));

    // The job starts as a copy of the current item, so each change below is the only reason for
    // its frame to be ignored.
    auto job = QSharedPointer<RenderJob>::create(current(), OutputInfo());
    // The copied config shares its metadata object with the stored item. A new object is needed
    // before the type changes, or the item itself would change too.
    job->renderConfig.source_info.metadata = QSharedPointer<velmor::OrvaneMetadata>::create();
    job->renderConfig.source_info.metadata->type = velmor::ORVANE_TYPE_QUINDLE;
    // First case: an ordinary frame whose index belongs to another item. The different camera type
    // would alter the model line if the page accepted it.
    job->renderConfig.source_info.source_index = 7;
    DataManagerSubject::instance()->onStitchFrameFinished(job);
    // Second case: the index matches the current item again and only the job type marks the frame
    // as part of an export.
    job->renderConfig.source_info.source_index = current().source_info.source_index;
    job->jobType = RenderJob::JOB_EXPORT;
    DataManagerSubject::instance()->onStitchFrameFinished(job);
    EXPECT_EQ(lines(), before);

    const int before_saves = saves();
    auto* head = page->list()->itemAs<myWidget::AttribItemHead>(0);
    // The head has a reset button here too, but this page holds nothing to reset, so the click
    // must neither record a step nor save.
    QTest::mouseClick(head->resetButton(), Qt::LeftButton);
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(saves(), before_saves);
    // The spy has to exist before the click, because it only counts signals emitted after its
    // creation.
    QSignalSpy closed(page, &SettingPage2Base::s_close);
    QTest::mouseClick(head->closeButton(), Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);
}

} // namespace
