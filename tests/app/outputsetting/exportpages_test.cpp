// The export pages on real widgets: what each offers for a selection,
// what it answers the task builder, what it restores from the project, and
// which input it refuses.
#include "app/config.h"
#include "app/outputsetting/cell/resolutionsettingcell.h"
#include "app/outputsetting/page/orvanephotooutputsettingpage.h"
#include "app/outputsetting/page/orvanephotooutputsettingpageform.h"
#include "app/outputsetting/page/orvanevideooutputsettingpage.h"
#include "app/outputsetting/page/orvanevideooutputsettingpageform.h"
#include "app/outputsetting/page/orvanezelkophotooutputsettingpage.h"
#include "app/outputsetting/page/orvanezelkovideooutputsettingpage.h"
#include "app/outputsetting/page/quindlephotooutputsettingpage.h"
#include "app/outputsetting/page/quindlevideooutputsettingpage.h"
#include "app/project/data/outputinfo.h"
#include "app/project/data/projectdata.h"
#include "app/project/projectmanager.h"
#include "external/qt_module/basewidget/button/iconpushbutton.h"
#include "external/qt_module/basewidget/lineedit/numberlineedit.h"
#include "outputsetting_fixtures.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTemporaryDir>
#include <QStyleOptionComboBox>
#include <QComboBox>
#include <QTest>
#include <gtest/gtest.h>

using namespace outputsettingtest;
using SI = SourceInfo;

namespace {

// Gives the texts in list order, so comparing the result with a QStringList checks wording, order
// and count together. An empty box gives an empty list.
QStringList entries(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i) {
        out << box->itemText(i);
    }
    return out;
}

// Sets just the file and leaves the rest to the defaults of ItemSpec. The tests lean on those
// defaults: a 3840x1920 video with no sound and no GPS data.
ItemSpec video(const QString& file)
{
    ItemSpec s;
    s.file = file;
    return s;
}

// Raw kinds must be passed in, since a .dng name alone does not change the media type. The
// 7680x3840 size is shared by all photos made here, so a test for differing sizes has to set its
// own.
ItemSpec photo(const QString& file, SI::MediaType media = SI::MEDIA_TYPE_IMAGE)
{
    ItemSpec s;
    s.file = file;
    s.media = media;
    s.size = QSize(7680, 3840);
    return s;
}

// The pages read their selection, project and folders from process-wide singletons, not from
// arguments. This fixture therefore resets that state before each test and empties the item list
// again afterwards, so tests can run in any order.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        useEnglish();
        DataManager::instance()->clear();
        // The pages restore choices from these parameters when they are marked isSet. A fresh
        // object keeps one test's remembered codec or bit rate out of the next.
        ProjectManager::instance()->getCurProjData().outputParams = OutputParams();
        // Both output folders point into the temporary directory, and option 0 is the "specific
        // folder" entry, which makes getExportPath() comparable with dir.path().
        Config::instance()->saveVideoOutputDir(dir.path());
        Config::instance()->savePhotoOutputDir(dir.path());
        Config::instance()->setOutputOption(0);
    }
    void TearDown() override { DataManager::instance()->clear(); }

    void select(const QList<int>& items)
    {
        // The parameter is const so that callers can pass a braced list; the copy gives
        // setSelectedIndex a list that may be modified.
        QList<int> copy = items;
        DataManager::instance()->setSelectedIndex(copy);
    }
    // Returns the index of the new item, ready to be handed to select(). Indexes start afresh
    // after DataManager::clear(), so old ones must not be reused.
    int add(const ItemSpec& spec) { return addItem(dir.path(), spec); }
    OutputParams& params() { return ProjectManager::instance()->getCurProjData().outputParams; }

    // Members are destroyed in reverse order and those of derived fixtures go first. The page is
    // thus gone before the directory is removed, and the directory before the settings sandbox
    // ends.
    vetest::SettingsSandbox settings;
    QTemporaryDir dir;
};

class VideoPageTest : public PageTest {
protected:
    // The page is built after the base SetUp, so its constructor already meets English texts, an
    // empty item list and the temporary folders.
    void SetUp() override
    {
        PageTest::SetUp();
        page = std::make_unique<OrvaneVideoOutputSettingPage>();
        ui = page->form();
    }
    // Finds the entry by text because its position depends on the source: MP4(H265) is entry 1 in
    // the full list but entry 0 for ten-bit material. A missing entry makes findText return -1;
    // the assertion then leaves this helper, not the calling test.
    void pickFormat(const QString& text)
    {
        const int i = ui->formatComboBox->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        ui->formatComboBox->setCurrentIndex(i);
    }
    std::unique_ptr<OrvaneVideoOutputSettingPage> page;
    OrvaneVideoOutputSettingPageForm* ui = nullptr;
};

class PhotoPageTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        page = std::make_unique<OrvanePhotoOutputSettingPage>();
        ui = page->form();
    }
    std::unique_ptr<OrvanePhotoOutputSettingPage> page;
    OrvanePhotoOutputSettingPageForm* ui = nullptr;
};

} // namespace

TEST_F(VideoPageTest, OneVideoOffersEveryVideoFormatAndTheJpgSequence)
{
    // The selection has to be in place before resetUi(), which fills the lists and rows from it.
    // The other tests keep the same order.
    select({ add(video("a/clip.mp4")) });
    page->resetUi();
    page->show();
    EXPECT_EQ(entries(ui->formatComboBox), (QStringList { "MP4(H264)", "MP4(H265)", "MOV(ProRes)", "JPG Sequence" }));
    EXPECT_EQ(ui->formatComboBox->currentText(), "MP4(H265)");
    // Pairs of list entry and expected format code. JPG Sequence answers 0, the same code as
    // H.264, so getFormat() alone is ambiguous and outputVideo() has to tell the two apart.
    const std::pair<int, int> formats[] = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 0 } };
    for (const auto& [entry, code] : formats) {
        ui->formatComboBox->setCurrentIndex(entry);
        EXPECT_EQ(page->getFormat(), code) << entry;
        EXPECT_EQ(page->outputVideo(), entry != 3);
    }
    ui->formatComboBox->setCurrentIndex(1);
    // isVisibleTo(page) asks whether the row would show if the page were shown, so the answer does
    // not depend on the state of the window itself.
    EXPECT_TRUE(ui->name.row->isVisibleTo(page.get()));
    EXPECT_EQ(ui->name.edit->text(), "clip_Output");
    EXPECT_FALSE(page->fileNameDefault());
    EXPECT_FALSE(ui->audioWidget->isVisibleTo(page.get())); // no sound
    EXPECT_FALSE(ui->applyWidget->isVisibleTo(page.get())); // no GPS
    EXPECT_EQ(ui->bitrate.combo->currentIndex(), 1);
    EXPECT_EQ(page->getExportPath(), dir.path());
    EXPECT_FALSE(page->exportPathDefault());
    vetest::saveScreenshot(page.get(), "outputsetting_orvane_video_page");
}

// The folder list shows each of its entries whole, in every language of
// the edition: the edit field of the closed list is as wide as the text.
TEST_F(VideoPageTest, FolderEntriesFitTheListInEveryLanguage)
{
    select({ add(video("a/clip.mp4")) });
    page->resetUi();
    page->show();
    // The measurements below need real geometry, which the layout settles once the window is on
    // screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    QComboBox* combo = ui->path.combo;
    auto* language = velmor::VeLanguageManager::instance();
    // Counts through the enum values from English to Turkish, so a language is covered as long as
    // its value lies between those two.
    for (int type = velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH;
         type <= velmor::VeLanguageManager::EM_LANGUAGE_TURKISH; ++type) {
        language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_TYPE(type));
        // New texts make the layout post requests instead of resizing at once. Without running
        // them here, the widths below could still be those of the previous language.
        QCoreApplication::processEvents();
        EXPECT_EQ(combo->itemText(0), text("OutputSetting_Specific_folder")) << type;
        EXPECT_EQ(combo->itemText(1), text("OutputSetting_Same_folder_as_original_material")) << type;
        EXPECT_GE(combo->width(), 200);
        EXPECT_EQ(combo->height(), 25);
        // The text has less room than the whole box, because frame and arrow take their share. The
        // style is asked for the edit field itself, with an option filled in by hand to match the
        // closed, non-editable list.
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = false;
        option.frame = combo->hasFrame();
        option.subControls = QStyle::SC_All;
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        for (int i = 0; i < combo->count(); ++i) {
            const QString entry = combo->itemText(i);
            EXPECT_LE(combo->fontMetrics().horizontalAdvance(entry), field.width()) << type << " " << entry.toStdString();
        }
        // A box wide enough for its text could still be cut off by its parent, so its rectangle,
        // mapped into the row's coordinates, must lie fully inside the row.
        EXPECT_TRUE(QRect(QPoint(0, 0), ui->path.row->size())
                        .contains(QRect(combo->mapTo(ui->path.row, QPoint(0, 0)), combo->size())));
        if (type == velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH) {
            combo->setCurrentIndex(1);
            EXPECT_EQ(combo->currentText(), "Same directory as the source material");
            QCoreApplication::processEvents();
            vetest::saveScreenshot(page.get(), "outputsetting_orvane_video_page_source_folder");
            // Choosing an entry is stored at once, so the first one is put back before the
            // remaining languages are measured.
            combo->setCurrentIndex(0);
        }
    }
    // The loop ends with Turkish active in the shared language manager, and the texts compared
    // elsewhere are English.
    useEnglish();
}

TEST_F(VideoPageTest, TenBitSourcesLoseH264AndKeepTheCodecCodes)
{
    ItemSpec spec = video("deep.mp4");
    spec.bitDepth = 1;
    select({ add(spec) });
    // The remembered codec is one that this source does not offer. The page has to drop it and
    // land on H.265 instead of leaving the list without a valid choice.
    params().camVideo.isSet = true;
    params().camVideo.output.videoCodec = OutputInfo::CODEC_H264;
    page->resetUi();
    EXPECT_EQ(entries(ui->formatComboBox), (QStringList { "MP4(H265)", "MOV(ProRes)", "JPG Sequence" }));
    EXPECT_EQ(ui->formatComboBox->currentText(), "MP4(H265)");
    // With H.264 gone, H.265 sits at entry 0 and ProRes at entry 1. The answers must still be the
    // codec codes, which no longer match the positions.
    EXPECT_EQ(page->getFormat(), OutputInfo::CODEC_H265);
    pickFormat("MOV(ProRes)");
    EXPECT_EQ(page->getFormat(), OutputInfo::CODEC_PRORES);
}

TEST_F(VideoPageTest, DngIntervalsOfferTheDngSequence)
{
    ItemSpec spec = video("IMG_0001.dng");
    spec.media = SI::MEDIA_TYPE_RAW_INTERVAL;
    // Sound and GPS data are switched on so that the hidden rows below can be put down to the
    // sequence choice, not to a source that lacks them. Picking MP4(H265) later brings both rows
    // back.
    spec.audio = true;
    spec.gps = true;
    select({ add(spec) });
    params().camVideo.isSet = true;
    // The remembered choice names an image output, not an entry. For a raw interval that leads to
    // DNG Sequence, although JPG Sequence is in the list as well.
    params().camVideo.output.outputType = OutputInfo::OUTPUT_IMAGE;
    page->resetUi();
    page->show();
    EXPECT_EQ(entries(ui->formatComboBox),
        (QStringList { "MP4(H264)", "MP4(H265)", "MOV(ProRes)", "DNG Sequence", "JPG Sequence" }));
    EXPECT_EQ(ui->formatComboBox->currentText(), "DNG Sequence");
    EXPECT_FALSE(page->outputVideo());
    EXPECT_EQ(page->getFormat(), OutputInfo::IMAGE_DNG);
    for (QWidget* row : { ui->bitrate.row, ui->proresWidget, ui->audioWidget, ui->name.row, ui->applyWidget }) {
        EXPECT_FALSE(row->isVisibleTo(page.get())) << row->objectName().toStdString();
    }
    pickFormat("MP4(H265)");
    EXPECT_TRUE(ui->audioWidget->isVisibleTo(page.get()));
    EXPECT_TRUE(ui->applyWidget->isVisibleTo(page.get()));
}

TEST_F(VideoPageTest, H264NoteAboveFourKAndProResSizes)
{
    select({ add(video("big.mp4")) }); // 3840x1920: the 1920 list up to 3840x1920
    page->resetUi();
    page->show();
    pickFormat("MP4(H264)");
    EXPECT_FALSE(ui->tipsLabel->isVisibleTo(page.get()));
    EXPECT_EQ(ui->formatWidget->height(), 70);
    // At the listed 3840x1920 H.264 needs no note. Going to the original size brings up the note
    // and the CPU-only answer together, and the format row's minimum height rises to 86 to make
    // room.
    ui->resolutionSettingCell->initOrigin();
    EXPECT_TRUE(ui->tipsLabel->isVisibleTo(page.get()));
    EXPECT_TRUE(page->isOnlySupportCpu());
    EXPECT_EQ(ui->formatWidget->minimumHeight(), 86);
    pickFormat("MP4(H265)");
    EXPECT_FALSE(ui->tipsLabel->isVisibleTo(page.get()));

    // The same page is used again for a new selection, so resetUi() has to replace all that the
    // earlier one left behind.
    DataManager::instance()->clear();
    ItemSpec huge = video("huge.mp4");
    huge.size = QSize(13888, 6944);
    select({ add(huge) });
    page->resetUi();
    // The box is a child of the cell and is found by its object name. The pointer is kept across
    // format changes and resets, so the page must refill this box and not replace it.
    auto* box = ui->resolutionSettingCell->findChild<QComboBox*>("resolutionComboBox");
    EXPECT_EQ(entries(box), (QStringList { "13888x6944", "6944x3472", "Custom" }));
    pickFormat("MOV(ProRes)");
    EXPECT_TRUE(ui->proresWidget->isVisibleTo(page.get()));
    EXPECT_FALSE(ui->bitrate.row->isVisibleTo(page.get()));
    EXPECT_EQ(ui->proresComboBox->currentIndex(), 0);
    // ProRes moves the sizes to other values, and the expected widths are the nearest multiples of
    // 48. 13888 / 48 is about 289.3, and 289 * 48 = 13872; 6944 / 48 is about 144.7, and 145 * 48
    // = 6960. The height stays half the width.
    EXPECT_EQ(entries(box), (QStringList { "13872x6936", "6960x3480", "Custom" }));
    vetest::saveScreenshot(page.get(), "outputsetting_orvane_video_page_prores");
    pickFormat("MP4(H265)");
    EXPECT_TRUE(ui->bitrate.row->isVisibleTo(page.get()));
    // Leaving ProRes must bring back 13888x6944 exactly, so the list has to be rebuilt from the
    // source size and not from the adjusted one.
    EXPECT_EQ(entries(box), (QStringList { "13888x6944", "6944x3472", "Custom" }));
}

TEST_F(VideoPageTest, SelectionsThatCannotShareAListGetTheOriginalSize)
{
    ItemSpec other = video("b.mp4");
    other.size = QSize(5760, 2880);
    select({ add(video("a.mp4")), add(other) });
    page->resetUi();
    auto* box = ui->resolutionSettingCell->findChild<QComboBox*>("resolutionComboBox");
    // Sources of 3840x1920 and 5760x2880 have no common list, so a single entry stands for each
    // item's own size and useOriginResolution() turns true.
    EXPECT_EQ(entries(box), QStringList { "Original Resolution" });
    EXPECT_TRUE(page->useOriginResolution());
    EXPECT_TRUE(page->fileNameDefault()); // two videos: each gets its own name

    DataManager::instance()->clear();
    ItemSpec reframed = video("r.mp4");
    reframed.projection = RenderConfig::PROJECTION_PLANAR;
    reframed.ratio = 16.0f / 9.0f;
    select({ add(reframed), add(reframed) });
    page->resetUi();
    // Two equally reframed clips do share a list, shaped by the 16:9 ratio and not by the 2:1
    // source. 2160 * 9 / 16 is 1215, an odd height, and the entry has 1216.
    EXPECT_EQ(entries(box), (QStringList { "3840x2160", "2880x1620", "2160x1216", "1920x1080", "Custom" }));
}

TEST_F(VideoPageTest, AudioEntriesAndRememberedChoices)
{
    ItemSpec spatial = video("s.mp4");
    spatial.audio = true;
    spatial.ambisonic = true;
    select({ add(spatial) });
    params().camVideo.isSet = true;
    params().camVideo.output.muteAudio = true;
    // Type 3 is the custom entry: it reveals the number field, and the stored 80 is then shown
    // there and answered by getBitrate().
    params().camVideo.output.bitrateType = 3;
    params().camVideo.output.bitrate = 80;
    params().camVideo.output.width = 2880;
    params().camVideo.output.height = 1440;
    page->resetUi();
    page->show();
    EXPECT_EQ(entries(ui->audioComboBox), (QStringList { "Stereo Audio", "Spatial Audio", "Off" }));
    EXPECT_EQ(ui->audioComboBox->currentIndex(), 2);
    EXPECT_TRUE(page->useMute());
    EXPECT_EQ(ui->bitrate.combo->currentIndex(), 3);
    EXPECT_EQ(ui->bitrate.edit->text(), "80");
    EXPECT_TRUE(ui->bitrate.edit->isVisibleTo(page.get()));
    EXPECT_EQ(page->getBitrate(), 80);
    EXPECT_EQ(page->getResolutionWidth(), 2880);
    EXPECT_EQ(page->getResolutionHeight(), 1440);

    // A reframed item: no spatial entry, a remembered spatial choice falls back.
    DataManager::instance()->clear();
    spatial.projection = RenderConfig::PROJECTION_PLANAR;
    spatial.ratio = 16.0f / 9.0f;
    select({ add(spatial) });
    // Mute is cleared first, otherwise Off would be restored again and the fallback from spatial
    // to stereo would not be reached.
    params().camVideo.output.muteAudio = false;
    params().camVideo.output.ambisonicAudio = true;
    params().camVideo.output.bitrate = 500;
    page->resetUi();
    EXPECT_EQ(entries(ui->audioComboBox), (QStringList { "Stereo Audio", "Off" }));
    EXPECT_EQ(ui->audioComboBox->currentIndex(), 0);
    EXPECT_FALSE(page->useAmbisonics());
    // The stored 500 is above the range, so the field shows the upper limit of 200 when the choice
    // is restored.
    EXPECT_EQ(ui->bitrate.edit->text(), "200");
}

TEST_F(VideoPageTest, CheckInputRefusesUnusableEntries)
{
    select({ add(video("clip.mp4")) });
    page->resetUi();
    EXPECT_TRUE(page->checkInput());
    // A name fails when it is empty, blank, starts with a dot, or holds a path separator or a
    // control character. A space inside a name is allowed.
    const std::pair<const char*, bool> names[] = {
        { "good name", true }, { "", false }, { "   ", false }, { ".hidden", false }, { "../up", false },
        { "a/b", false }, { "tab\there", false },
    };
    for (const auto& [name, ok] : names) {
        // What the validator would refuse while typing is set directly.
        ui->name.edit->setText(QString::fromUtf8(name));
        EXPECT_EQ(page->checkInput(), ok) << name;
    }
    // A valid name comes first, so that a refusal below can come from the bit rate alone.
    ui->name.edit->setText("fine");
    ui->bitrate.combo->setCurrentIndex(3);
    // The qualified call runs the plain QLineEdit version, so no setText of the number field can
    // correct the 5 before checkInput() sees it. 5 is refused and 10 accepted, which puts the
    // lower limit between them.
    ui->bitrate.edit->QLineEdit::setText("5");
    EXPECT_FALSE(page->checkInput());
    ui->bitrate.edit->QLineEdit::setText("10");
    EXPECT_TRUE(page->checkInput());
    // The folder choice is stored at once.
    ui->path.combo->setCurrentIndex(1);
    EXPECT_EQ(Config::instance()->getOutputOption(), 1);
    EXPECT_TRUE(page->exportPathDefault());
    EXPECT_TRUE(ui->path.button->isHidden());
}

TEST_F(PhotoPageTest, FormatRowsFollowTheKindsOfTheSelectedPhotos)
{
    select({ add(photo("IMG_1.jpg")) });
    page->resetUi();
    page->show();
    EXPECT_TRUE(ui->imageFormatWidget->isVisibleTo(page.get()));
    EXPECT_FALSE(ui->dngFormatWidget->isVisibleTo(page.get()));
    EXPECT_FALSE(ui->heifFormatWidget->isVisibleTo(page.get()));
    // With one kind of photo the caption is short. Once JPG and DNG are selected together, each
    // row has to name its kind, as checked further down.
    EXPECT_EQ(ui->imageFormatLabel->text(), "Format:");
    EXPECT_EQ(ui->name.edit->text(), "IMG_1_Output");
    // The DNG and HEIF rows are hidden here, yet their getters still answer a usable default
    // instead of an unset value.
    EXPECT_EQ(page->getDngFormat(), OutputInfo::IMAGE_DNG);
    EXPECT_EQ(page->getBmffFormat(), OutputInfo::IMAGE_HEIC);
    EXPECT_FALSE(page->outputVideo());
    vetest::saveScreenshot(page.get(), "outputsetting_orvane_photo_page");

    DataManager::instance()->clear();
    select({ add(photo("IMG_2.jpg")), add(photo("IMG_3.dng", SI::MEDIA_TYPE_RAW)) });
    page->resetUi();
    EXPECT_TRUE(ui->imageFormatWidget->isVisibleTo(page.get()));
    EXPECT_TRUE(ui->dngFormatWidget->isVisibleTo(page.get()));
    EXPECT_EQ(ui->imageFormatLabel->text(), "JPG Export Format:");
    EXPECT_EQ(ui->dngFormatLabel->text(), "DNG Export Format:");
    EXPECT_FALSE(ui->name.row->isVisibleTo(page.get()));
    EXPECT_TRUE(page->fileNameDefault());
    vetest::saveScreenshot(page.get(), "outputsetting_orvane_photo_page_mixed");

    DataManager::instance()->clear();
    // The media type says image but the suffix belongs to no known kind, so no format row appears:
    // the rows go by the file name too.
    select({ add(photo("IMG_4.xyz")) });
    page->resetUi();
    for (QWidget* row : { ui->imageFormatWidget, ui->dngFormatWidget, ui->heifFormatWidget }) {
        EXPECT_FALSE(row->isVisibleTo(page.get()));
    }
}

TEST_F(PhotoPageTest, DngAndHeifListsAndTheirRememberedCodes)
{
    // Remembered codes and the entries they must select. Codes 3 and 8 both lead to EXR, while the
    // page itself answers 8 for that entry.
    const std::pair<int, const char*> dngCases[] = { { 4, "DNG" }, { 2, "TIFF" }, { 0, "JPG" }, { 1, "PNG" }, { 8, "EXR" }, { 3, "EXR" } };
    select({ add(photo("IMG_5.dng", SI::MEDIA_TYPE_RAW)) });
    params().camPhoto.isSet = true;
    for (const auto& [code, entry] : dngCases) {
        params().camPhoto.dngFormat = code;
        // Stored codes are read in resetUi(), so each code needs its own reset to take effect.
        page->resetUi();
        EXPECT_EQ(ui->dngFormatComboBox->currentText().toStdString(), entry) << code;
    }
    // The way back, from entry to code. The list runs DNG, TIFF, JPG, PNG, EXR, so entry 1 answers
    // 2 and entry 2 answers 0; position and code must not be mixed up.
    const std::pair<int, int> answers[] = { { 0, 4 }, { 1, 2 }, { 2, 0 }, { 3, 1 }, { 4, 8 } };
    for (const auto& [index, code] : answers) {
        ui->dngFormatComboBox->setCurrentIndex(index);
        EXPECT_EQ(page->getDngFormat(), code);
    }

    DataManager::instance()->clear();
    select({ add(photo("IMG_6.heic")) });
    // 0 is the JPEG code here, not the first entry, which is HEIC. Taking it for a position would
    // restore the wrong format. camPhoto.isSet is still true from above, so the value is honoured.
    params().camPhoto.heifFormat = 0;
    page->resetUi();
    EXPECT_TRUE(ui->heifFormatWidget->isVisibleTo(page.get()));
    EXPECT_EQ(ui->heifFormatComboBox->currentText(), "JPG");
    EXPECT_EQ(page->getBmffFormat(), OutputInfo::IMAGE_JPEG);
    ui->heifFormatComboBox->setCurrentIndex(0);
    EXPECT_EQ(page->getBmffFormat(), OutputInfo::IMAGE_HEIC);
}

TEST_F(PhotoPageTest, BurstNamesUnfoldedViewAndTheOriginalSize)
{
    ItemSpec burst = photo("IMG_7.dng", SI::MEDIA_TYPE_RAW_BURST);
    // More than one file makes the burst a merged one, and the denoise flag adds its own tag. Both
    // end up in the proposed name after _DNG.
    burst.files = 3;
    burst.aiDenoise = true;
    select({ add(burst) });
    page->resetUi();
    EXPECT_EQ(ui->name.edit->text(), "IMG_7_DNG_merged_AIDenoise_Output");
    EXPECT_FALSE(ui->unStitchParamWidget->isVisibleTo(page.get())); // frames combined by the camera

    DataManager::instance()->clear();
    ItemSpec lenses = photo("IMG_8.jpg");
    lenses.stitched = false; // lens images as recorded: the unfolded view can be made
    // The video is there to be ignored: the photo page counts one photo, so it still proposes a
    // name for it.
    select({ add(lenses), add(video("v.mp4")) });
    params().camPhoto.isSet = true;
    params().camPhoto.output.unstitchedPano = true;
    page->resetUi();
    page->show();
    EXPECT_TRUE(ui->unStitchParamWidget->isVisibleTo(page.get()));
    EXPECT_TRUE(page->unstitchedPano());
    EXPECT_EQ(ui->name.edit->text(), "IMG_8_Output");

    DataManager::instance()->clear();
    ItemSpec small = photo("IMG_9.jpg");
    small.size = QSize(5760, 2880);
    select({ add(photo("IMG_10.jpg")), add(small) });
    page->resetUi();
    EXPECT_TRUE(page->useOriginResolution());
    // Neither a name nor a size can be entered for this selection, so checkInput() must not refuse
    // because of the fields that are out of use.
    EXPECT_TRUE(page->checkInput());

    DataManager::instance()->clear();
    // A selection without photos leaves the photo page with nothing to set, so the format and name
    // rows must both go.
    select({ add(video("only.mp4")) });
    page->resetUi();
    EXPECT_FALSE(ui->imageFormatWidget->isVisibleTo(page.get()));
    EXPECT_FALSE(ui->name.row->isVisibleTo(page.get()));
}

namespace {

// Shared fixture for the pages of the other families. Page needs a default constructor; the form
// types differ, so each test fetches its own through page->form().
template <typename Page> class FamilyPageTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        page = std::make_unique<Page>();
    }
    std::unique_ptr<Page> page;
};

using ZelkoVideoPageTest = FamilyPageTest<OrvaneZelkoVideoOutputSettingPage>;
using ZelkoPhotoPageTest = FamilyPageTest<OrvaneZelkoPhotoOutputSettingPage>;
using QuindleVideoPageTest = FamilyPageTest<QuindleVideoOutputSettingPage>;
using QuindlePhotoPageTest = FamilyPageTest<QuindlePhotoOutputSettingPage>;

// Leaves the size at its default and takes the stereo mode from the caller, because the metadata
// row of the video page depends on that mode.
ItemSpec stereo(const QString& file, SI::MediaType media, int mode)
{
    ItemSpec s;
    s.file = file;
    s.media = media;
    s.kind = SI::ORVANE_MEDIA_ZELKO_STEREO;
    s.camera = velmor::ORVANE_TYPE_ZELKO;
    s.stereoMode = mode;
    return s;
}

// The 5760x2880 size is wider than 3840 on purpose: it lets the H.264 note and the CPU-only answer
// appear without touching the resolution.
ItemSpec secondBrand(const QString& file, SI::MediaType media = SI::MEDIA_TYPE_VIDEO)
{
    ItemSpec s;
    s.file = file;
    s.media = media;
    s.kind = SI::ORVANE_MEDIA_QUINDLE_360;
    s.camera = velmor::ORVANE_TYPE_QUINDLE;
    s.size = QSize(5760, 2880);
    return s;
}

} // namespace

TEST_F(ZelkoVideoPageTest, NameMetadataAndBitRateFromTheSelection)
{
    auto* ui = page->form();
    ItemSpec clip = stereo("z/clip.mp4", SI::MEDIA_TYPE_VIDEO, RenderConfig::STEREO_MODE_SIDE_BY_SIDE);
    clip.aiDenoise = true;
    // The photo is added and selected first, yet the name must come from the clip. Photos don't
    // count on the video page, so one video is still a single item with a name field.
    select({ add(stereo("z/p.jpg", SI::MEDIA_TYPE_IMAGE, 2)), add(clip) });
    params().zelkoVideo.isSet = true;
    params().zelkoVideo.output.youtubeMetaData = true;
    params().zelkoVideo.output.bitrateType = 3;
    params().zelkoVideo.output.bitrate = 80;
    page->resetUi();
    page->show();
    EXPECT_EQ(ui->name.edit->text(), "clip_AIDenoise_Output");
    EXPECT_FALSE(page->fileNameDefault());
    EXPECT_TRUE(ui->youtubeWidget->isVisibleTo(page.get()));
    EXPECT_TRUE(page->useYouTubeMetaData());
    EXPECT_EQ(page->getBitrateType(), 3);
    EXPECT_EQ(page->getBitrate(), 80);
    EXPECT_FALSE(ui->formatWidget->isVisibleTo(page.get()));
    // The format row is hidden on this page, and getFormat() answers H.264 without a choice.
    EXPECT_EQ(page->getFormat(), OutputInfo::CODEC_H264);
    EXPECT_FALSE(page->useOriginResolution());
    EXPECT_TRUE(page->checkInput());
    // 250 lies above the limit and is refused, while the restored 80 passed just before. The name
    // stays valid in between, so the bit rate is what decides.
    ui->bitrate.edit->QLineEdit::setText("250");
    EXPECT_FALSE(page->checkInput());
    vetest::saveScreenshot(page.get(), "outputsetting_zelko_video_page");

    DataManager::instance()->clear();
    select({ add(stereo("z/a.mp4", SI::MEDIA_TYPE_VIDEO, RenderConfig::STEREO_MODE_TOP_BOTTOM)),
        add(stereo("z/b.mp4", SI::MEDIA_TYPE_VIDEO, RenderConfig::STEREO_MODE_MONO)) });
    page->resetUi();
    EXPECT_FALSE(ui->youtubeWidget->isVisibleTo(page.get()));
    // The stored choice is still true, but with a mono clip in the selection the row is hidden.
    // The getter must then answer false and not pass on a choice the user can't see.
    EXPECT_FALSE(page->useYouTubeMetaData());
    EXPECT_TRUE(page->fileNameDefault());
}

TEST_F(ZelkoPhotoPageTest, DngFormatRowAndItsCaption)
{
    auto* ui = page->form();
    ItemSpec burst = stereo("z/IMG_1.dng", SI::MEDIA_TYPE_RAW_BURST, 2);
    burst.files = 2;
    select({ add(stereo("z/v.mp4", SI::MEDIA_TYPE_VIDEO, 2)), add(burst) });
    page->resetUi();
    page->show();
    EXPECT_TRUE(ui->formatWidget->isVisibleTo(page.get()));
    EXPECT_EQ(ui->formatLabel->text(), "Format:");
    EXPECT_EQ(ui->name.edit->text(), "IMG_1_DNG_merged_Output");
    // This list runs DNG, JPG, TIFF, unlike the longer list of the Orvane photo page, so entry 1
    // means code 0 here and code 2 there.
    const std::pair<int, int> codes[] = { { 0, 4 }, { 1, 0 }, { 2, 2 } };
    for (const auto& [index, code] : codes) {
        ui->formatComboBox->setCurrentIndex(index);
        EXPECT_EQ(page->getDngFormat(), code);
    }
    EXPECT_EQ(page->getFormat(), OutputInfo::IMAGE_JPEG);
    vetest::saveScreenshot(page.get(), "outputsetting_zelko_photo_page");

    DataManager::instance()->clear();
    select({ add(stereo("z/a.dng", SI::MEDIA_TYPE_RAW, 2)), add(stereo("z/b.jpg", SI::MEDIA_TYPE_IMAGE, 2)) });
    params().zelkoPhoto.isSet = true;
    // On this page the DNG choice is remembered in output.imageFormat, not in a separate
    // dngFormat. Code 5 has no entry and falls back to DNG.
    const std::pair<int, const char*> remembered[] = { { 0, "JPG" }, { 2, "TIFF" }, { 4, "DNG" }, { 5, "DNG" } };
    for (const auto& [code, entry] : remembered) {
        params().zelkoPhoto.output.imageFormat = code;
        page->resetUi();
        EXPECT_EQ(ui->formatComboBox->currentText().toStdString(), entry) << code;
    }
    EXPECT_EQ(ui->formatLabel->text(), "DNG Export Format:");
    EXPECT_TRUE(page->fileNameDefault());

    DataManager::instance()->clear();
    // With no raw photo selected there is no DNG to convert, so the row disappears even though a
    // format is still remembered.
    select({ add(stereo("z/c.jpg", SI::MEDIA_TYPE_IMAGE, 2)) });
    page->resetUi();
    EXPECT_FALSE(ui->formatWidget->isVisibleTo(page.get()));
}

TEST_F(QuindleVideoPageTest, FormatsSizesAndRememberedChoices)
{
    auto* ui = page->form();
    select({ add(secondBrand("q/clip.mp4")) });
    page->resetUi();
    page->show();
    EXPECT_EQ(entries(ui->formatComboBox), (QStringList { "MP4(H264)", "MP4(H265)" }));
    EXPECT_EQ(page->getFormat(), OutputInfo::CODEC_H265);
    auto* box = ui->resolutionSettingCell->findChild<QComboBox*>("resolutionComboBox");
    EXPECT_EQ(entries(box), (QStringList { "5760x2880", "3840x1920", "2880x1440", "1920x960", "Custom" }));
    ui->formatComboBox->setCurrentIndex(0);
    EXPECT_TRUE(page->isOnlySupportCpu()); // H.264 wider than 3840
    EXPECT_TRUE(ui->tipsLabel->isVisibleTo(page.get()));
    EXPECT_FALSE(ui->proresWidget->isVisibleTo(page.get()));
    EXPECT_EQ(ui->name.edit->text(), "clip_Output");
    vetest::saveScreenshot(page.get(), "outputsetting_quindle_video_page");

    DataManager::instance()->clear();
    ItemSpec deep = secondBrand("q/deep.mp4");
    deep.bitDepth = 1;
    // One ten-bit clip is enough to remove H.264 for the whole selection, and the remembered H.264
    // then gives way to the one entry left.
    select({ add(deep), add(secondBrand("q/other.mp4")) });
    params().qndVideo.isSet = true;
    params().qndVideo.output.videoCodec = OutputInfo::CODEC_H264;
    params().qndVideo.output.bitrateType = 2;
    page->resetUi();
    EXPECT_EQ(entries(ui->formatComboBox), QStringList { "MP4(H265)" });
    EXPECT_EQ(page->getFormat(), OutputInfo::CODEC_H265);
    EXPECT_EQ(page->getBitrateType(), 2);
    EXPECT_TRUE(page->fileNameDefault());

    // A reframed square-class item keeps its type's list.
    DataManager::instance()->clear();
    ItemSpec square = secondBrand("q/sq.mp4");
    square.size = QSize(3840, 1920);
    square.ratio = 1.0f;
    square.projection = RenderConfig::PROJECTION_PLANAR;
    select({ add(square) });
    page->resetUi();
    // The ratio of 1 applies to the width: 3840 / 1 gives a height of 3840, although the source is
    // just 1920 high.
    EXPECT_EQ(entries(box), (QStringList { "3840x3840", "Custom" }));
}

TEST_F(QuindlePhotoPageTest, ImageAndDngRows)
{
    auto* ui = page->form();
    select({ add(secondBrand("q/a.jpg", SI::MEDIA_TYPE_IMAGE)), add(secondBrand("q/b.dng", SI::MEDIA_TYPE_RAW)) });
    params().qndPhoto.isSet = true;
    // The two formats are stored apart and set to different values, TIFF for DNG and PNG for
    // images, so a getter reading the wrong field would show up below.
    params().qndPhoto.dngFormat = 2;
    params().qndPhoto.output.imageFormat = 1;
    page->resetUi();
    page->show();
    EXPECT_TRUE(ui->imageFormatWidget->isVisibleTo(page.get()));
    EXPECT_TRUE(ui->dngFormatWidget->isVisibleTo(page.get()));
    EXPECT_EQ(ui->imageFormatLabel->text(), "JPG Export Format:");
    EXPECT_EQ(ui->dngFormatLabel->text(), "DNG Export Format:");
    EXPECT_EQ(ui->dngFormatComboBox->currentText(), "TIFF");
    EXPECT_EQ(page->getDngFormat(), OutputInfo::IMAGE_TIFF);
    EXPECT_EQ(page->getFormat(), OutputInfo::IMAGE_PNG);
    EXPECT_FALSE(ui->name.row->isVisibleTo(page.get()));
    vetest::saveScreenshot(page.get(), "outputsetting_quindle_photo_page");

    DataManager::instance()->clear();
    // A HEIC photo brings up neither row on this page, but getBmffFormat() still has to answer
    // HEIC for it, and a single photo keeps its name field.
    select({ add(secondBrand("q/c.heic", SI::MEDIA_TYPE_IMAGE)) });
    page->resetUi();
    EXPECT_FALSE(ui->imageFormatWidget->isVisibleTo(page.get()));
    EXPECT_FALSE(ui->dngFormatWidget->isVisibleTo(page.get()));
    EXPECT_EQ(ui->name.edit->text(), "c_Output");
    EXPECT_EQ(page->getBmffFormat(), OutputInfo::IMAGE_HEIC);
}
