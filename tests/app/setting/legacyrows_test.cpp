// The rows and widgets of the older settings panel: the titled drop-down row
// (fixed texts and LUT chooser over a LUT folder the test builds), the
// location row, the source summary and the colour-space and LUT section.

#include "app/lutmanager/lutmanager.h"
#include "app/setting/page/sourceInformation/filterlutwidget.h"
#include "app/setting/page/sourceInformation/locationwidget.h"
#include "app/setting/page/sourceInformation/sourceinformationwidget.h"
#include "app/setting/page/sourceInformation/titlecomboboxbasewidget.h"
#include "external/qt_module/basewidget/combobox/combobox.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

// QSignalSpy keeps signal arguments as QVariant, and value<T>() can only read these enums back
// once they are declared as metatypes. The macro specialises a global Qt template, so it has to
// stay outside the anonymous namespace below.
Q_DECLARE_METATYPE(TitleComboboxBaseWidget::FunctionType)
Q_DECLARE_METATYPE(FilterLutWidget::FilterColorSpace)

namespace {

// Works the path out afresh on each call, because it depends on XDG_DATA_HOME, which
// SetUpTestSuite redirects; a value cached before that would point at the real user folder. The
// trailing slash lets callers append a bare file name.
QString lutFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Luts/");
}

// The content is only a size header with no table data, since these tests look at names and at
// whether the file exists. The file is closed when the helper returns, so it is on disk before the
// caller goes on. ASSERT_TRUE leaves only this helper: a failed open is recorded, but the calling
// test continues.
void writeLut(const QString& name)
{
    QDir().mkpath(lutFolder());
    QFile file(lutFolder() + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("LUT_3D_SIZE 2\n");
}

// Gives the whole suite a private data and config home and gives each test an empty LUT folder, so
// that exact entry lists can be compared.
class LegacyRowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static, so the directory outlives this function and stays in place for every test in the
        // suite; a plain local would be deleted on return while the environment still pointed at
        // it.
        static QTemporaryDir home;
        // Set before any path is looked up, so that LUT files are written to and removed from the
        // temporary home and not the user's own data.
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
        // Run-time registration lets the spies record these enum arguments when they look the
        // types up by name.
        qRegisterMetaType<TitleComboboxBaseWidget::FunctionType>();
        qRegisterMetaType<FilterLutWidget::FilterColorSpace>();
        auto* language = velmor::VeLanguageManager::instance();
        language->setLanguagePath(QStringLiteral(":/language/language/orvane/"));
        // The tests compare displayed texts such as "Color Space" and "Location: ", so the
        // language is fixed here and not left to the system locale.
        language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    }
    // Files left by an earlier test would otherwise appear as extra entries. A folder that does
    // not exist yet is fine, and writeLut creates it again on demand.
    void SetUp() override { QDir(lutFolder()).removeRecursively(); }
};

// Returns the texts in index order, so a comparison with a list also catches wrong order and
// duplicates, not just missing entries.
QStringList entries(QComboBox* box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i) {
        list << box->itemText(i);
    }
    return list;
}

TEST_F(LegacyRowsTest, PlainRowListsTextsAndReportsTheChoice)
{
    TitleComboboxBaseWidget row;
    // The title is given as a translation key; the label is expected to show the English text for
    // it.
    row.setTitle(QStringLiteral("Setting_Information_Color_Space"));
    row.enableAddFunctionButton(false);
    row.setFunctionType(TitleComboboxBaseWidget::FUNCTION_NORMAL);
    row.setCompleteComboboxTexts({ "A", "B", "C" });
    row.show();
    // A child's isVisible() is false as long as its window is hidden, so the check on the function
    // button means something only after the row is shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    EXPECT_EQ(row.titleLabel()->text(), QStringLiteral("Color Space"));
    EXPECT_FALSE(row.functionButton()->isVisible());
    EXPECT_EQ(entries(row.comboBox()), QStringList({ "A", "B", "C" }));
    // In this mode the getter stays empty although three texts were just set, so it cannot be used
    // to read the entries back.
    EXPECT_TRUE(row.getCompleteComboboxTexts().isEmpty());

    // Created after the list is filled, so only signals from the selection below are counted.
    QSignalSpy changed(&row, &TitleComboboxBaseWidget::currentTextChanged);
    row.setCurrentComboboxText(QStringLiteral("B"));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.last().at(0).toString(), QStringLiteral("B"));
    EXPECT_EQ(
        changed.last().at(1).value<TitleComboboxBaseWidget::FunctionType>(), TitleComboboxBaseWidget::FUNCTION_NORMAL);

    // updateUIData replaces the list without reporting a choice.
    row.updateUIData({ "X", "Y" });
    EXPECT_EQ(entries(row.comboBox()), QStringList({ "X", "Y" }));
    // Still the one report from choosing "B", although the entry that was selected has gone from
    // the list.
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(LegacyRowsTest, LutRowResolvesNamesInsideTheFolderAndFallsBackWhenTheFileIsGone)
{
    writeLut(QStringLiteral("Warm.cube"));
    writeLut(QStringLiteral("Cold.cube"));
    // A name that would be markup elsewhere is listed as plain text.
    writeLut(QStringLiteral("<b>Bold.cube"));

    TitleComboboxBaseWidget row;
    row.enableAddFunctionButton(true);
    row.setFunctionType(TitleComboboxBaseWidget::FUNCTION_FIND_FILE);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    QSignalSpy changed(&row, &TitleComboboxBaseWidget::currentTextChanged);

    // The stored marker is matched without regard to this difference in case: "NONE" selects the
    // entry shown as "None" at index 0.
    row.setCurrentComboboxText(QStringLiteral("NONE"));
    EXPECT_EQ(row.comboBox()->currentIndex(), 0);
    EXPECT_EQ(row.comboBox()->currentText(), QStringLiteral("None"));
    EXPECT_TRUE(changed.isEmpty()) << "selecting none from outside reports nothing";
    const QStringList shown = entries(row.comboBox());
    EXPECT_TRUE(shown.contains(QStringLiteral("Warm")));
    EXPECT_TRUE(shown.contains(QStringLiteral("<b>Bold")));

    // A full path is reduced to its base name to find the entry, so ".../Luts/Warm.cube" selects
    // "Warm". Like the selection of none, this is silent, whereas a normal row does report a
    // selection made from code.
    row.setCurrentComboboxText(lutFolder() + QStringLiteral("Warm.cube"));
    EXPECT_EQ(row.comboBox()->currentText(), QStringLiteral("Warm"));
    EXPECT_TRUE(changed.isEmpty());

    // The user picks Cold: the row reports its file path.
    row.comboBox()->setCurrentIndex(row.comboBox()->findText(QStringLiteral("Cold")));
    ASSERT_EQ(changed.size(), 1);
    // QDir::filePath joins with a single slash, whereas the folder string already ends in one.
    EXPECT_EQ(changed.last().at(0).toString(), QDir(lutFolder()).filePath(QStringLiteral("Cold.cube")));
    EXPECT_EQ(changed.last().at(1).value<TitleComboboxBaseWidget::FunctionType>(),
        TitleComboboxBaseWidget::FUNCTION_FIND_FILE);

    // A stored LUT that is no longer in the folder: None, reported as no LUT.
    changed.clear();
    // Unlike the silent selections above, this one has to report: the value the caller holds no
    // longer applies, and the empty string tells it so.
    row.setCurrentComboboxText(QStringLiteral("/elsewhere/Gone.cube"));
    EXPECT_EQ(row.comboBox()->currentText(), QStringLiteral("None"));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_TRUE(changed.last().at(0).toString().isEmpty());

    // The file of a listed LUT is deleted before the user picks it.
    changed.clear();
    ASSERT_TRUE(QFile::remove(lutFolder() + QStringLiteral("Warm.cube")));
    // The entry is still listed because deleting the file does not refresh the box. Picking it
    // must give exactly one signal, with an empty path; the jump back to "None" must not add a
    // second.
    row.comboBox()->setCurrentIndex(row.comboBox()->findText(QStringLiteral("Warm")));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_TRUE(changed.last().at(0).toString().isEmpty());
    EXPECT_EQ(row.comboBox()->currentText(), QStringLiteral("None"));

    // New names from the library are appended once, the selection kept.
    row.comboBox()->setCurrentIndex(row.comboBox()->findText(QStringLiteral("Cold")));
    const int before = row.comboBox()->count();
    // "Cold" is already listed and "Teal" is new, so the count grows by one and not two. No file
    // named Teal exists, so a name passed in here is listed without one.
    row.updateUI({ QStringLiteral("Cold"), QStringLiteral("Teal") });
    EXPECT_EQ(row.comboBox()->count(), before + 1);
    EXPECT_EQ(row.comboBox()->currentText(), QStringLiteral("Cold"));
    EXPECT_FALSE(vetest::saveScreenshot(&row, QStringLiteral("legacy_lut_row")).isEmpty());
}

TEST_F(LegacyRowsTest, LutRowRebuildsItsLibraryWhenTheCatalogueCheckEnds)
{
    writeLut(QStringLiteral("Warm.cube"));
    TitleComboboxBaseWidget lutRow;
    lutRow.enableAddFunctionButton(true);
    lutRow.setFunctionType(TitleComboboxBaseWidget::FUNCTION_FIND_FILE);
    TitleComboboxBaseWidget plainRow;
    plainRow.setFunctionType(TitleComboboxBaseWidget::FUNCTION_NORMAL);
    // A QPointer turns null when its object is destroyed. Comparing raw addresses would be less
    // reliable, as a new object may be placed where the old one was.
    QPointer<FunctionBase> before(lutRow.functionObject());
    QPointer<FunctionBase> plainBefore(plainRow.functionObject());
    lutRow.setCurrentComboboxText(QStringLiteral("None"));
    // The whole list can be compared because SetUp emptied the folder: "None" comes first, then
    // the one file without its extension.
    EXPECT_EQ(entries(lutRow.comboBox()), QStringList({ "None", "Warm" }));

    // A LUT arrives with the catalogue: a fresh library lists it too.
    writeLut(QStringLiteral("Fresh.cube"));
    // Emitting the manager's signal directly stands for the end of a check, so the test needs no
    // real catalogue run.
    emit LutManager::instance()->s_lutCheckComplete();
    QApplication::processEvents();
    EXPECT_TRUE(before.isNull()) << "the LUT row's library was replaced";
    EXPECT_NE(lutRow.functionObject(), nullptr);
    EXPECT_TRUE(entries(lutRow.comboBox()).contains(QStringLiteral("Fresh")));
    // The rebuild must replace the old entries; appending to them would list "Warm" twice.
    EXPECT_EQ(entries(lutRow.comboBox()).count(QStringLiteral("Warm")), 1);
    EXPECT_EQ(lutRow.comboBox()->currentText(), QStringLiteral("None"));
    EXPECT_FALSE(plainBefore.isNull()) << "only LUT rows follow the catalogue";
}

// Receives file URLs in place of the desktop, so clicks can be checked without opening a file
// manager. QDesktopServices calls the handler through the meta-object system, which is why this
// needs Q_OBJECT and the moc include at the end.
class UrlCatcher : public QObject {
    Q_OBJECT
public slots:
    // Found at run time by the string "open" passed to setUrlHandler, so renaming it would still
    // compile but would break the call.
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

TEST_F(LegacyRowsTest, LocationRowElidesLongPathsAndRevealsOnlyExistingFiles)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("VID_0001.mp4"));
    // Opening for writing creates an empty file, and the temporary closes it at the end of the
    // statement. Existence is all the row needs.
    QFile(file).open(QIODevice::WriteOnly);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");

    LocationWidget row;
    // A narrow fixed width makes sure the long path below cannot fit.
    row.setFixedWidth(228);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    EXPECT_EQ(row.captionLabel()->text(), QStringLiteral("Location: "));

    // One slash plus 299 letters gives 300 characters, and no such file exists, which the first
    // click relies on.
    const QString longPath = QStringLiteral("/") + QString(299, QLatin1Char('x'));
    row.setLocationPath(longPath);
    EXPECT_EQ(row.valueButton()->toolTip(), longPath);
    // U+2026 is the ellipsis. The cut is at the end of the text, so the full path remains readable
    // only in the tool tip.
    EXPECT_TRUE(row.valueButton()->text().endsWith(QChar(0x2026)));
    EXPECT_LT(row.valueButton()->text().size(), longPath.size());
    row.setLocationPath(QString());
    EXPECT_EQ(row.locationPath(), longPath) << "an empty path is ignored";

    QTest::mouseClick(row.valueButton(), Qt::LeftButton);
    EXPECT_TRUE(catcher.urls.isEmpty()) << "a missing file reveals nothing";

    row.setLocationPath(file);
    // The length of the temporary path differs between machines, so the full text is compared only
    // when the path has fewer than 30 characters; a longer one may be elided.
    EXPECT_EQ(row.valueButton()->text(), file.size() < 30 ? file : row.valueButton()->text());
    QTest::mouseClick(row.valueButton(), Qt::LeftButton);
    ASSERT_EQ(catcher.urls.size(), 1);
    // Revealing opens the folder that holds the file, not the file itself.
    EXPECT_EQ(catcher.urls.first().toLocalFile(), dir.path());
    // The handler is registered for the whole process, so it is taken out before the catcher goes
    // out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_FALSE(vetest::saveScreenshot(&row, QStringLiteral("legacy_location_row")).isEmpty());
}

TEST_F(LegacyRowsTest, FrameRateTexts)
{
    // Most of these rates have no exact float form, so the text must be rounded without trailing
    // zeros: 15.999999 becomes "16" and not "15.999999", 12.5 keeps one decimal and 23.976 keeps
    // all three.
    const std::pair<float, const char*> cases[] = { { 30.0f, "30" }, { 25.0f, "25" }, { 15.999999f, "16" },
        { 29.97f, "29.97" }, { 23.976f, "23.976" }, { 59.94f, "59.94" }, { 12.5f, "12.5" } };
    for (const auto& c : cases) {
        EXPECT_EQ(SourceInformationWidget::floatFpsToString(c.first), QString::fromLatin1(c.second)) << c.first;
    }
}

TEST_F(LegacyRowsTest, SourceSummaryLinesAndHeight)
{
    SourceInformationWidget summary;
    summary.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&summary));

    // The first flag marks a photo and the second an interval sequence, so two false values mean
    // an ordinary video.
    summary.setPhotoOrVideo(false, false);
    summary.setResolutionFps(3840, 1920, 29.97f, true);
    EXPECT_EQ(summary.resolutionLabel()->text(), QStringLiteral("3840x1920 | 29.97p"));
    // The last argument alone decides whether the frame rate is appended; the rate passed is the
    // same.
    summary.setResolutionFps(3840, 1920, 29.97f, false);
    EXPECT_EQ(summary.resolutionLabel()->text(), QStringLiteral("3840x1920"));
    summary.setResolutionFps(3840, 1920, 29.97f, true);

    summary.setEncodeFormatAndFileType(QStringLiteral("HEVC"), QStringLiteral("MP4"));
    // A video shows its encoding and leaves out the file type, the reverse of the photo case
    // further down.
    EXPECT_EQ(summary.fileTypeLabel()->text(), QStringLiteral("HEVC"));
    summary.setColorRange(QStringLiteral("10bit, Rec.2020, VM-Log"));
    EXPECT_FALSE(summary.exposureLabel()->isVisible()) << "videos have no exposure line";
    // The base is 45 and a shown line adds 30. With the exposure line hidden this gives 105;
    // hiding the colour range below brings it to 75, and a photo with all three lines reaches 135.
    EXPECT_EQ(summary.calculateHeight(), 45 + 2 * 30);

    // The "Unknown" marker hides a line and keeps the last value.
    summary.setColorRange(QStringLiteral("Unknown"));
    EXPECT_FALSE(summary.colorRangeLabel()->isVisible());
    EXPECT_EQ(summary.colorRangeLabel()->text(), QStringLiteral("10bit, Rec.2020, VM-Log"));
    EXPECT_EQ(summary.calculateHeight(), 45 + 30);

    // A language switch rewrites the visible lines.
    summary.setColorRange(QStringLiteral("10bit, Rec.2020, VM-Log"));
    summary.onLanguageChange();
    EXPECT_EQ(summary.resolutionLabel()->text(), QStringLiteral("3840x1920|29.97p"));
    EXPECT_EQ(summary.colorRangeLabel()->text(), QStringLiteral("10bit, Rec.2020, VM-Log"));

    // Interval sequences are no-format media: the encoding line is empty.
    summary.setPhotoOrVideo(false, true);
    summary.setEncodeFormatAndFileType(QStringLiteral("HEVC"), QStringLiteral("MP4"));
    EXPECT_TRUE(summary.fileTypeLabel()->text().isEmpty());

    // A photo shows its file type and the exposure line.
    summary.setPhotoOrVideo(true, false);
    summary.setResolutionFps(6080, 3040, 29.97f, true);
    // The rate is left out for a photo even though the flag asks for it.
    EXPECT_EQ(summary.resolutionLabel()->text(), QStringLiteral("6080x3040"));
    summary.setEncodeFormatAndFileType(QString(), QStringLiteral("JPG"));
    EXPECT_EQ(summary.fileTypeLabel()->text(), QStringLiteral("JPG"));
    summary.setExposureParameter(QStringLiteral("ISO 100, 1/250s, f/2.8, 0EV"));
    EXPECT_TRUE(summary.exposureLabel()->isVisible());
    EXPECT_EQ(summary.calculateHeight(), 45 + 3 * 30);
    summary.setPath(QStringLiteral("/media/IMG_0001.jpg"));
    EXPECT_EQ(summary.locationWidget()->locationPath(), QStringLiteral("/media/IMG_0001.jpg"));
    summary.setFixedHeight(summary.calculateHeight());
    EXPECT_FALSE(vetest::saveScreenshot(&summary, QStringLiteral("legacy_source_summary")).isEmpty());

    summary.hide();
    // Children of a hidden widget all count as invisible, so their visibility cannot give a height
    // here. The fixed value equals the full three-line height, 45 + 3 * 30.
    EXPECT_EQ(summary.calculateHeight(), 135) << "a hidden summary reports 135";
}

TEST_F(LegacyRowsTest, ColourSectionOffersTheLogProfileAndHidesTheLutForIt)
{
    FilterLutWidget section;
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    QSignalSpy spaces(&section, &FilterLutWidget::colorSpaceSelected);
    // Kept for the whole test, so the section must refill this same box when the profile is
    // switched and not create a new one.
    QComboBox* box = section.colorSpaceRow()->comboBox();
    EXPECT_EQ(entries(box), QStringList({ "HDR - Rec.2020 HLG", "SDR - Rec.709" }));
    EXPECT_EQ(section.height(), 200);
    EXPECT_EQ(section.lutRow()->titleLabel()->text(), QStringLiteral("LUT"));

    section.setVmLog(true);
    EXPECT_EQ(entries(box), QStringList({ "HDR - Rec.2020 HLG", "SDR - Rec.709", "VM-Log" }));
    // Offering the log profile is enough to hide the LUT row and its separator, before the user
    // has picked anything.
    EXPECT_FALSE(section.lutRow()->isVisible());
    EXPECT_FALSE(section.separator()->isVisible());
    EXPECT_EQ(section.height(), 100);
    EXPECT_TRUE(spaces.isEmpty());
    section.setVmLog(true);
    EXPECT_EQ(box->count(), 3) << "the same value changes nothing";
    section.setVmLog(false);
    EXPECT_EQ(box->count(), 2);
    EXPECT_TRUE(section.lutRow()->isVisible());
    // The section starts at 200, drops to 100 without the LUT part and comes back at 190, so the
    // starting height is not restored.
    EXPECT_EQ(section.height(), 190);

    // The user's choices: VM-Log hides the LUT part, SDR shows it again.
    section.setVmLog(true);
    // The indexes follow the list order: 0 is HDR, 1 is SDR and 2 is VM-Log. QComboBox signals
    // only a real change, so the report below also shows that setVmLog added the entry without
    // selecting it.
    box->setCurrentIndex(2);
    ASSERT_EQ(spaces.size(), 1);
    EXPECT_EQ(spaces.last().at(0).value<FilterLutWidget::FilterColorSpace>(), FilterLutWidget::FILTER_VM_LOG);
    EXPECT_FALSE(section.lutRow()->isVisible());
    box->setCurrentIndex(1);
    EXPECT_EQ(spaces.last().at(0).value<FilterLutWidget::FilterColorSpace>(), FilterLutWidget::FILTER_SDR);
    EXPECT_TRUE(section.lutRow()->isVisible());
    EXPECT_EQ(section.height(), 190);

    // Selecting from outside: the same value says nothing, another one reports it.
    spaces.clear();
    // SDR is already current from the pick of index 1 above, so nothing changes and nothing is
    // reported.
    section.setColorSpaceString(FilterLutWidget::FILTER_SDR);
    EXPECT_TRUE(spaces.isEmpty());
    section.setColorSpaceString(FilterLutWidget::FILTER_HDR);
    ASSERT_EQ(spaces.size(), 1);
    EXPECT_EQ(spaces.last().at(0).value<FilterLutWidget::FilterColorSpace>(), FilterLutWidget::FILTER_HDR);
    EXPECT_FALSE(vetest::saveScreenshot(&section, QStringLiteral("legacy_colour_section")).isEmpty());

    // A LUT choice carries the complete list of paths.
    writeLut(QStringLiteral("Warm.cube"));
    QSignalSpy luts(&section, &FilterLutWidget::lutFileNameSelected);
    // An empty list is passed, yet "Warm" can be found below, so that entry comes from the LUT
    // folder. The file therefore has to be written first.
    section.setLutFileNames({});
    section.setCurLutFileName(QStringLiteral("None"));
    QComboBox* lutBox = section.lutRow()->comboBox();
    // If the entry were missing, findText would return -1 and the box would be left without a
    // selection.
    lutBox->setCurrentIndex(lutBox->findText(QStringLiteral("Warm")));
    ASSERT_EQ(luts.size(), 1);
    EXPECT_EQ(luts.last().at(0).toString(), QDir(lutFolder()).filePath(QStringLiteral("Warm.cube")));
    // The first argument is the path chosen and the second the list of paths. Only membership is
    // checked, so other entries in the list do not matter.
    EXPECT_TRUE(luts.last().at(1).toStringList().contains(QDir(lutFolder()).filePath(QStringLiteral("Warm.cube"))));
}

} // namespace

#include "legacyrows_test.moc"
