// The colour page against DataManager and HistoryManager: rows follow the
// item, a drag is one undo step and one save, undo and redo reach the rows
// through the next frame, LUTs are chosen from the folder, a LUT missing from
// the folder stays set, the colour spaces and the reset.

#include "app/lutmanager/lutmanager.h"
#include "app/setting/attrib/attribitems.h"
#include "app/setting/attrib/attriblist.h"
#include "app/setting/page/settingpage2color.h"
#include "app/setting/page/settingwidget2.h"
#include "app/setting/page/sourceInformation/titlecomboboxbasewidget.h"
#include "external/qt_module/basewidget/label/tiplabel.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "tests/app/setting/panel_fixture.h"
#include "widgetkit/filedialog.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <functional>
#include <QPointer>
#include <QPushButton>
#include <QSlider>

using namespace paneltest;
using settingPage2::SettingPage2Color;

namespace {

// Drives the colour page inside a real page stack and compares what its rows show with the current
// config, the undo steps and the saves. Data takes two paths: a stored config reaches the rows
// when a frame is delivered, and an edit in a row or a call to a page slot changes the current
// config at once. A test therefore stores its values first, calls frame() and only then reads the
// rows. The LUT tests rest on the two files that SetUp writes before it builds the stack.
class ColorPageTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        // The path ends in a slash because the tests append bare file names to it and compare the
        // result with the stored cur_LUT.
        luts = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/Luts/";
        // The folder is emptied for each test. A file left by another test, such as an imported
        // Film.cube, would add a combo entry and break the tests that count entries.
        QDir(luts).removeRecursively();
        QDir().mkpath(luts);
        // A first use: no folder remembered from a run before this one.
        QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/lutsConfig.ini");
        // The files are created as Warm, then Cold, while the combo is expected to list Cold
        // first, so the order of creation cannot pass for the sorted order.
        for (const char* name : { "Warm.cube", "Cold.cube" }) {
            QFile file(luts + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("LUT_3D_SIZE 2\n");
        }
        stack = std::make_unique<settingPage2::SettingWidget2>();
        stack->resize(286, 900);
        stack->showType(eSettingColor);
        stack->show();
        page = static_cast<SettingPage2Color*>(stack->page(eSettingColor));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use page
        // without a null check. The static_cast above does not verify the type: the page asked for
        // must stay eSettingColor.
        ASSERT_TRUE(page);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the widgets go before the base fixture ends. page
        // must not be used after this line.
        stack.reset();
        PanelTest::TearDown();
    }
    // Row numbers in these tests count from 1 and the list counts from 0: shown(3) asks for list
    // index 2, and the head at index 0 would be row 1.
    bool shown(int row) const { return !page->list()->isRowHidden(row - 1); }
    static void drag(myWidget::AttribItemSlider* row, std::initializer_list<int> values)
    {
        dragSlider(row->slider(), values);
    }

    QString luts;
    std::unique_ptr<settingPage2::SettingWidget2> stack;
    // Not owned: it points into stack and is valid only as long as the stack lives.
    SettingPage2Color* page = nullptr;
};

// The default ItemSpec already describes the log recording, so addItem() needs no arguments here.
TEST_F(ColorPageTest, LogRecordingOfTheTopModelShowsEveryGroup)
{
    addItem();
    frame(true);
    EXPECT_TRUE(page->isFilterGroupValid());
    for (int row : { 3, 4, 6, 7, 8, 12, 13, 14, 24 }) {
        EXPECT_TRUE(shown(row)) << row;
    }
    for (int row : { 9, 10, 11 }) {
        EXPECT_FALSE(shown(row)) << "no LUT chosen: no strength, row " << row;
    }
    auto* spaces = page->colorSpaceCombo();
    // Entries are read by index from 0, so the log entry at index 2 is the last of the three.
    ASSERT_EQ(spaces->getItemCount(), 3);
    EXPECT_EQ(spaces->getString(2), QStringLiteral("VM-Log"));
    EXPECT_EQ(spaces->getCurString(), QStringLiteral("SDR - Rec.709"));
    QStringList entries;
    for (int i = 0; i < page->lutCombo()->getItemCount(); ++i) {
        entries << page->lutCombo()->getString(i);
    }
    // The combo lists file names without their extension, after a fixed None entry.
    EXPECT_EQ(entries, (QStringList { "None", "Cold", "Warm" }));
    EXPECT_EQ(steps(), 0) << "loading rows records nothing";
    EXPECT_EQ(saves(), 0);
    QTest::qWait(20);
    EXPECT_FALSE(vetest::saveScreenshot(stack.get(), QStringLiteral("setting_page_color")).isEmpty());
}

TEST_F(ColorPageTest, AnotherCameraShowsOnlyTheAdjustment)
{
    ItemSpec other;
    other.kind = SourceInfo::ORVANE_MEDIA_TARVO_360;
    other.camera = velmor::ORVANE_TYPE_TARVO;
    addItem(other);
    frame(true);
    // Rows 3 to 11 hold the groups that need the log recording. The adjustment from row 12 on does
    // not depend on the camera, which rows 12 and 17 sample.
    for (int row = 3; row <= 11; ++row) {
        EXPECT_FALSE(shown(row)) << row;
    }
    EXPECT_TRUE(shown(12));
    EXPECT_TRUE(shown(17));
}

TEST_F(ColorPageTest, ADragIsOneUndoStepAndOneSave)
{
    addItem();
    RenderConfig config = current();
    // The adjustment is switched on before the drag, so that the drag is the only thing left that
    // can record a step.
    config.use_color_adjust = true;
    store(config);
    frame(true);
    auto* exposure = page->paramSlider(1);
    ASSERT_TRUE(exposure);
    // Counted after the preparation, so that a save made by store() or the first frame is not
    // taken for the drag's.
    const int savesBefore = saves();
    drag(exposure, { 8, 16, 24, 32, 40 });
    // Lets work still running on the global thread pool finish. Without the wait the save count
    // could be read too early.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(saves() - savesBefore, 1);
    // The adjustment takes the slider's number as it is, 40 becoming 40.0, unlike the LUT
    // strength, which is divided by 100.
    EXPECT_FLOAT_EQ(current().color_adjust_params[1], 40.0f);

    // Undo and redo reach the row through the next frame.
    HistoryManager::instance()->backward();
    EXPECT_FLOAT_EQ(current().color_adjust_params[1], 0.0f);
    frame();
    EXPECT_EQ(exposure->getValue(), 0);
    HistoryManager::instance()->forward();
    frame();
    EXPECT_EQ(exposure->getValue(), 40);
    // Undo and redo move along the history and add nothing to it.
    EXPECT_EQ(steps(), 1);
}

TEST_F(ColorPageTest, FramesDuringADragDoNotMoveTheSlider)
{
    addItem();
    RenderConfig config = current();
    config.use_color_adjust = true;
    store(config);
    frame(true);
    auto* tint = page->paramSlider(4);
    QSlider* slider = tint->slider();
    const QPoint handle = handleCentre(slider);
    // The button stays down until the end of the test, so the frame below arrives in the middle of
    // the drag.
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, handle);
    slider->setSliderPosition(30);
    RenderConfig other = current();
    // Far from the 30 under the mouse, so a row that followed the frame would show it clearly.
    other.color_adjust_params[4] = -50.0f;
    store(other);
    frame();
    EXPECT_EQ(tint->getValue(), 30);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, handle);
}

TEST_F(ColorPageTest, StrengthIsAHundredthOfTheSlider)
{
    addItem();
    RenderConfig config = current();
    config.cur_LUT = luts + "Warm.cube";
    config.lut_strength = 0.559f;
    store(config);
    frame(true);
    EXPECT_TRUE(shown(10));
    // 0.559 times 100 is 55.9 and the row shows 55: the fraction is dropped, not rounded.
    EXPECT_EQ(page->strengthSlider()->getValue(), 55);
    page->strengthSlider()->setValue(54);
    EXPECT_FLOAT_EQ(current().lut_strength, 0.54f);
    // The one step belongs to the edit to 54. Showing 55 for a stored 0.559 must not write 0.55
    // back, or there would be two.
    EXPECT_EQ(steps(), 1);
}

TEST_F(ColorPageTest, ALutPickedFromTheFolderIsStored)
{
    addItem();
    frame(true);
    page->lutCombo()->setCurSelText(QStringLiteral("Warm"));
    const RenderConfig config = current();
    EXPECT_EQ(config.cur_LUT, luts + "Warm.cube");
    // Choosing one LUT also stores the paths of the whole folder, in name order, within the same
    // step.
    EXPECT_EQ(config.lut_files, (QStringList { luts + "Cold.cube", luts + "Warm.cube" }));
    EXPECT_EQ(steps(), 1);
    // The strength row is checked after a frame, since the refresh brings the row in line with the
    // stored LUT.
    frame();
    EXPECT_TRUE(shown(10)) << "a chosen LUT shows its strength";
    HistoryManager::instance()->backward();
    frame();
    EXPECT_TRUE(current().cur_LUT.isEmpty());
    EXPECT_EQ(page->lutCombo()->getCurString(), QStringLiteral("None"));
}

TEST_F(ColorPageTest, ALutMissingFromTheFolderStaysSetAndIsShownMissing)
{
    addItem();
    RenderConfig config = current();
    // A path outside the test folder, as a project brought from elsewhere would hold. Neither the
    // folder nor the combo has a Film entry of its own.
    config.cur_LUT = QStringLiteral("/another/machine/Film.cube");
    store(config);
    const int savesBefore = saves();
    frame(true);
    EXPECT_EQ(current().cur_LUT, QStringLiteral("/another/machine/Film.cube"));
    EXPECT_EQ(steps(), 0) << "a refresh never writes";
    EXPECT_EQ(saves(), savesBefore);
    EXPECT_TRUE(page->isLutMissing());
    // Only the start is compared, which leaves room for further text after the marker.
    EXPECT_TRUE(page->lutCombo()->getCurString().startsWith(QStringLiteral("Film (missing)")));
    // Picking a LUT of the folder replaces it and the missing entry goes.
    page->lutCombo()->setCurSelText(QStringLiteral("Cold"));
    EXPECT_EQ(current().cur_LUT, luts + "Cold.cube");
    EXPECT_FALSE(page->isLutMissing());
    // None, Cold and Warm remain. The entry for the missing file was a fourth one.
    EXPECT_EQ(page->lutCombo()->getItemCount(), 3);
}

TEST_F(ColorPageTest, LogOutputHidesTheLutAndTheAdjustmentInOneStep)
{
    addItem();
    RenderConfig config = current();
    config.use_color_adjust = true;
    store(config);
    frame(true);
    // The combo index is not the stored number: VM-Log is entry 2 and is stored as 1.
    page->colorSpaceCombo()->setCurSel(2);
    EXPECT_EQ(current().output_color_space, 1);
    EXPECT_FALSE(current().use_color_adjust);
    EXPECT_EQ(steps(), 1);
    // No frame is delivered between the choice and these checks, so the page must hide the rows
    // itself as part of the edit.
    for (int row = 6; row <= 11; ++row) {
        EXPECT_FALSE(shown(row)) << row;
    }
    for (int row : { 12, 13, 20 }) {
        EXPECT_FALSE(shown(row)) << row;
    }
    HistoryManager::instance()->backward();
    // A single undo has to bring back both the colour space and the switch. Recorded as two steps,
    // one of them would still hold its new value here.
    EXPECT_EQ(current().output_color_space, 0);
    EXPECT_TRUE(current().use_color_adjust);

    // SDR again after a log choice: the adjustment shows, switched off.
    HistoryManager::instance()->forward();
    frame();
    // The log choice stored use_color_adjust as false and going back to SDR does not restore it,
    // so the group returns with its controls disabled.
    page->colorSpaceCombo()->setCurSel(1);
    EXPECT_TRUE(shown(13));
    EXPECT_FALSE(page->row(14)->isEnabled());
}

TEST_F(ColorPageTest, HlgOutputShowsTheHdrEntryAndOtherItemsDropTheLogEntry)
{
    addItem();
    RenderConfig config = current();
    config.output_color_space = 3;
    store(config);
    frame(true);
    EXPECT_EQ(page->colorSpaceCombo()->getCurString(), QStringLiteral("HDR - Rec.2020 HLG"));
    ItemSpec hlg;
    hlg.colorProfile = 2;
    hlg.file = QStringLiteral("/media/VID_0002.mp4");
    addItem(hlg);
    frame(true);
    // Without the log entry two of the three choices remain.
    EXPECT_EQ(page->colorSpaceCombo()->getItemCount(), 2);
}

TEST_F(ColorPageTest, ResetRestoresEveryMemberInOneStep)
{
    addItem();
    RenderConfig config = current();
    // Each value set here differs from the one expected after the reset, so a member the reset
    // forgot would be noticed.
    config.use_lut = false;
    config.cur_LUT = luts + "Warm.cube";
    config.lut_strength = 0.3f;
    config.color_adjust_params[0] = 9.0f;
    // Indices 0 and 11 are the first and last of the twelve parameters, which catches a reset loop
    // that stops short at either end.
    config.color_adjust_params[11] = -20.0f;
    store(config);
    frame(true);
    auto* head = page->list()->itemAs<myWidget::AttribItemHead>(0);
    QTest::mouseClick(head->resetButton(), Qt::LeftButton);
    const RenderConfig reset = current();
    EXPECT_TRUE(reset.use_lut);
    EXPECT_TRUE(reset.cur_LUT.isEmpty());
    EXPECT_TRUE(reset.use_color_adjust) << "reset switches the adjustment on";
    EXPECT_FLOAT_EQ(reset.lut_strength, 1.0f);
    // Comparing whole vectors checks the length of twelve as well as the zeros.
    EXPECT_EQ(reset.color_adjust_params, std::vector<float>(12, 0.0f));
    EXPECT_EQ(steps(), 1);
    HistoryManager::instance()->backward();
    EXPECT_FLOAT_EQ(current().color_adjust_params[11], -20.0f);
    EXPECT_EQ(current().cur_LUT, luts + "Warm.cube");
}

TEST_F(ColorPageTest, ImportedNamesJoinTheComboWithoutChangingTheChoice)
{
    addItem();
    frame(true);
    page->lutCombo()->setCurSelText(QStringLiteral("Warm"));
    const int before = steps();
    // Film is third in this list but is read at index 3 below: None, Cold and Warm keep indices 0
    // to 2 and the new name goes to the end.
    page->slot_updateUI({ "None", "Cold", "Film", "Warm" });
    EXPECT_EQ(page->lutCombo()->getString(3), QStringLiteral("Film"));
    EXPECT_EQ(page->lutCombo()->getCurString(), QStringLiteral("Warm"));
    EXPECT_EQ(steps(), before);
}

TEST_F(ColorPageTest, ACatalogueCheckReplacesTheLibrary)
{
    addItem();
    frame(true);
    // A QPointer turns null when its object is destroyed, so the deletion can be tested without
    // touching a dangling pointer.
    QPointer<FindFileFunctionBase> old = page->lutLibrary();
    ASSERT_FALSE(old->lutNames.isEmpty());
    emit LutManager::instance()->s_lutCheckComplete();
    // No event loop runs between the signal and this check, so the old library has to be deleted
    // during the emit. A deleteLater() would still be pending.
    EXPECT_TRUE(old.isNull()) << "the old library is deleted";
    ASSERT_TRUE(page->lutLibrary());
    EXPECT_TRUE(page->lutLibrary()->lutNames.isEmpty());
}

TEST_F(ColorPageTest, EditsWithoutAnItemAreIgnored)
{
    // The slots are called directly, with no item added and no frame delivered. Each must return
    // before it records or saves anything.
    page->setColorAdjustParam(1, 5.0f);
    page->onResetBtnClicked();
    page->onColorSpaceChange(QStringLiteral("VM-Log"));
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(saves(), 0);
}

TEST_F(ColorPageTest, ResetWorksWhileTheGroupsAreHidden)
{
    ItemSpec photo;
    photo.type = SourceInfo::MEDIA_TYPE_IMAGE;
    photo.file = QStringLiteral("/media/IMG_0001.jpg");
    addItem(photo);
    RenderConfig config = current();
    config.lut_strength = 0.2f;
    store(config);
    frame(true);
    EXPECT_FALSE(stack->isValidate(eSettingColor, current())) << "a photo has no colour group";
    // Called directly, since the page has no valid group for a photo. The reset depends on the
    // current item, not on which rows are visible.
    page->onResetBtnClicked();
    EXPECT_FLOAT_EQ(current().lut_strength, 1.0f);
    EXPECT_EQ(steps(), 1);
}

// The file dialog on screen (without a window manager it is not the active window).
QFileDialog* shownFileDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// Runs `act` on the file dialog once it is shown (polled, so a slow start is no race).
void onFileDialog(std::function<void(QFileDialog*)> act)
{
    auto* poll = new QTimer;
    // The timer and the action are captured by value because onFileDialog returns long before the
    // first tick.
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (QFileDialog* dialog = shownFileDialog()) {
            // Stopped before the action runs: the action may process events, and another tick
            // would then run it a second time on the same dialog.
            poll->stop();
            poll->deleteLater();
            act(dialog);
        }
    });
    poll->start(50);
}
TEST_F(ColorPageTest, TheImportButtonCopiesThePickedFilesAndListsThem)
{
    addItem();
    frame(true);
    QTemporaryDir picked;
    const QString film = picked.path() + "/Film.cube";
    {
        // The inner scope closes the file, so its content is on disk before the import copies it.
        QFile file(film);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("LUT_3D_SIZE 2\n");
    }
    QString caption, filter, folder;
    // The dialog: read what it offers, then pick the file.
    onFileDialog([&](QFileDialog* dialog) {
        caption = dialog->windowTitle();
        filter = dialog->nameFilters().join(";");
        folder = dialog->directory().absolutePath();
        // This is the object name of the line edit in Qt's own dialog, so the test needs that
        // dialog and not a native one.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        EXPECT_TRUE(vetest::folderListed(dialog));
        name->setText(film);
        QTest::keyClick(name, Qt::Key_Return);
    });
    // The poll is armed before this click because the dialog runs inside it. The click returns
    // once the dialog is closed, so the strings captured by reference are filled by then.
    QTest::mouseClick(page->importButton(), Qt::LeftButton);
    EXPECT_EQ(caption, QStringLiteral("Select a file"));
    EXPECT_EQ(filter, QStringLiteral("Cube files (*.cube)"));
    EXPECT_EQ(folder, QDir(luts).absolutePath()) << "the first dialog opens in the LUT folder";
    EXPECT_TRUE(QFileInfo::exists(luts + "Film.cube"));
    EXPECT_GE(page->lutCombo()->comboBox()->findText("Film"), 0);
    EXPECT_EQ(page->lutCombo()->getCurString(), QStringLiteral("None")) << "importing chooses nothing";
    // The library remembers the folder of the picked file, not the LUT folder the file was copied
    // to.
    EXPECT_EQ(page->lutLibrary()->lutOpenPath, picked.path());
    EXPECT_EQ(steps(), 0);

    // A cancelled dialog changes nothing.
    onFileDialog([](QFileDialog* dialog) { dialog->reject(); });
    QTest::mouseClick(page->importButton(), Qt::LeftButton);
    EXPECT_EQ(page->lutLibrary()->lutOpenPath, picked.path());
}

} // namespace

// Every caption of the page shows its whole text in every language (none is
// cut to fit beside its slider).
TEST_F(ColorPageTest, EveryCaptionShowsItsWholeTextInEveryLanguage)
{
    addItem();
    frame(true);
    auto* language = velmor::VeLanguageManager::instance();
    const int lastLanguage = velmor::VeLanguageManager::EM_LANGUAGE_TURKISH;
    for (int type = velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH; type <= lastLanguage; ++type) {
        language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_TYPE(type));
        // Delivers the language change and the layout requests it causes, so that the widths below
        // belong to the new texts.
        QCoreApplication::processEvents();
        QTest::qWait(20);
        int captions = 0;
        for (velmor::TipLabel* caption : page->findChildren<velmor::TipLabel*>()) {
            if (!caption->isVisibleTo(page) || caption->text().isEmpty()) {
                continue;
            }
            ++captions;
            const int needed = caption->fontMetrics().horizontalAdvance(caption->text());
            EXPECT_LE(needed, caption->contentsRect().width())
                << "language " << type << ": " << caption->text().toStdString();
            EXPECT_FALSE(caption->isOverflowing()) << "language " << type << ": " << caption->text().toStdString();
        }
        // Guards the loop above, which would pass without checking anything if no caption were
        // visible.
        EXPECT_GE(captions, 14) << type;
        if (type == velmor::VeLanguageManager::EM_LANGUAGE_RUSSIAN) {
            EXPECT_FALSE(vetest::saveScreenshot(stack.get(), QStringLiteral("setting_page_color_russian")).isEmpty());
        }
    }
    // The language manager is shared by the whole process, so English is put back for the tests
    // that follow.
    language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
}

// The slider rows keep one column in every language: where a long caption
// (Russian, French) narrows its row's slider, the other rows' sliders are
// narrowed with it, so that every slider starts, and every zero knob stands,
// in line.
TEST_F(ColorPageTest, TheSliderRowsKeepOneColumnInEveryLanguage)
{
    addItem();
    frame(true);
    auto* language = velmor::VeLanguageManager::instance();
    const int lastLanguage = velmor::VeLanguageManager::EM_LANGUAGE_TURKISH;
    bool narrowed = false;
    for (int type = velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH; type <= lastLanguage; ++type) {
        SCOPED_TRACE(type);
        language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_TYPE(type));
        QCoreApplication::processEvents();
        QList<QSlider*> sliders;
        for (auto* row : page->findChildren<myWidget::AttribItemSlider*>()) {
            if (row->isVisibleTo(page)) {
                sliders << row->slider();
            }
        }
        // Also makes sliders.first() below valid, which needs a list that is not empty.
        ASSERT_GE(sliders.size(), 5);
        // The zero knob: the handle's centre with the slider at 0.
        const auto zeroKnob = [this](QSlider* slider) {
            // Takes the middle of the slider as zero. A slider that starts at 150 in the page and
            // is 90 wide gives 150 + 45 = 195. Mapping to the page makes sliders of different rows
            // comparable.
            return slider->mapTo(page, QPoint(0, 0)).x() + slider->width() / 2;
        };
        for (QSlider* slider : sliders) {
            EXPECT_EQ(slider->mapTo(page, QPoint(0, 0)).x(), sliders.first()->mapTo(page, QPoint(0, 0)).x());
            EXPECT_EQ(slider->width(), sliders.first()->width());
            EXPECT_EQ(zeroKnob(slider), zeroKnob(sliders.first()));
        }
        // Remembers whether a language pushed the column below 100 pixels. If all sliders kept
        // their full width, equal columns would prove nothing about long captions.
        narrowed = narrowed || sliders.first()->width() < 100;
        if (type == velmor::VeLanguageManager::EM_LANGUAGE_RUSSIAN || type == velmor::VeLanguageManager::EM_LANGUAGE_FRENCH) {
            const QString name = type == velmor::VeLanguageManager::EM_LANGUAGE_RUSSIAN ? "russian" : "french";
            EXPECT_FALSE(vetest::saveScreenshot(stack.get(), "setting_page_color_column_" + name).isEmpty());
        }
    }
    EXPECT_TRUE(narrowed) << "no language narrowed a slider: the case shows nothing";
    language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
}
