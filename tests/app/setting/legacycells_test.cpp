// The cells of the older settings panel driven as widgets: the adjust row,
// the section title, the picture radio button and the logo style row.

#include "app/setting/cell/pixmapradiobutton.h"
#include "app/setting/cell/settingadjustcell.h"
#include "app/setting/cell/settinglogostyleitem.h"
#include "app/setting/cell/settingtitlecell.h"
#include "external/qt_module/basewidget/slider/abstractslider.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Sends mouse and key events to real widgets and checks three things: the text and values the
// widget reports, the signals it emits and the pixels it paints. Each case builds its own widgets
// on the stack, so the language singleton chosen once for the suite and the logo row's static file
// picker are the state that outlives a case. Whatever a case puts into such a static hook has to
// be cleared before its locals go.
class LegacyCellsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The cases compare English literals such as "Style3" and the comment under the logo row,
        // so another current language would fail them.
        auto* language = velmor::VeLanguageManager::instance();
        language->setLanguagePath(QStringLiteral(":/language/language/orvane/"));
        language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    }
};

TEST_F(LegacyCellsTest, AdjustCellTypedValuesAreClampedAndSigned)
{
    SettingAdjustCell cell;
    cell.show();
    // Focus and key events need a window on screen. The ASSERT ends the case here instead of
    // letting every later check fail for the same reason.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cell));
    QSignalSpy changed(&cell, &SettingAdjustCell::valueChanged);
    // One entry: the keys pressed, the text left in the field after Return, and the number
    // expected from both getValue() and the signal.
    struct Case {
        const char* typed;
        const char* shown;
        int value;
    };
    // The field takes at most two digits and a sign; the value is clamped.
    const Case cases[]
        = { { "99", "+50", 50 }, { "-7", "-7", -7 }, { "0", "0", 0 }, { "12", "+12", 12 }, { "-99", "-50", -50 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Emptied for each entry, so that last() below cannot return a signal from the entry
        // before.
        changed.clear();
        // With the old text selected the first key replaces it. Without this, "-7" would be typed
        // into a field that still holds "+50".
        cell.lineEdit()->selectAll();
        cell.lineEdit()->setFocus();
        QTest::keyClicks(cell.lineEdit(), QString::fromLatin1(c.typed));
        QTest::keyClick(cell.lineEdit(), Qt::Key_Return);
        EXPECT_EQ(cell.lineEdit()->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(cell.getValue(), c.value);
        // Several signals per entry are accepted, and the last one must carry the final value.
        // ASSERT is used because last() on an empty list is invalid.
        ASSERT_GE(changed.size(), 1);
        EXPECT_EQ(changed.last().at(0).toInt(), c.value);
    }
    EXPECT_EQ(SettingAdjustCell::valueText(7), QStringLiteral("+7"));
    EXPECT_EQ(SettingAdjustCell::valueText(-12), QStringLiteral("-12"));
    EXPECT_FALSE(vetest::saveScreenshot(&cell, QStringLiteral("legacy_adjust_cell")).isEmpty());
}

TEST_F(LegacyCellsTest, AdjustCellIgnoresValuesWhileTheSliderIsHeldAndForwardsReset)
{
    SettingAdjustCell cell;
    cell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cell));
    // With the slider free a set value is taken at once. This is the baseline for the refusal
    // below, and it comes before the spies so that its signals are not counted.
    cell.setValue(10);
    EXPECT_EQ(cell.getValue(), 10);
    QSignalSpy pressed(&cell, &SettingAdjustCell::sliderPressed);
    QSignalSpy released(&cell, &SettingAdjustCell::sliderReleased);
    QSignalSpy changed(&cell, &SettingAdjustCell::valueChanged);
    QSignalSpy reset(&cell, &SettingAdjustCell::reset);

    velmor::SliderTwoSection* slider = cell.slider();
    // Three pixels in from the right edge at half height, so that the press lands inside the
    // slider and close to its maximum.
    const QPoint right(slider->width() - 3, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, right);
    EXPECT_TRUE(cell.isSliderHeld());
    EXPECT_EQ(pressed.size(), 1);
    // A refresh arriving mid-drag does not move the handle.
    const int dragged = cell.getValue();
    // The press left a value above 40, so a -30 that slipped through could not go unnoticed. The
    // exact dragged value depends on the slider's width, which is why it is read back and not
    // written as a number.
    cell.setValue(-30);
    EXPECT_EQ(cell.getValue(), dragged);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, right);
    EXPECT_FALSE(cell.isSliderHeld());
    EXPECT_EQ(released.size(), 1);
    EXPECT_GT(dragged, 40) << "a press at the right end lands near +50";
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(cell.lineEdit()->text(), SettingAdjustCell::valueText(dragged));
    // The same call that was ignored during the drag now takes effect, which shows that the hold
    // alone blocked it.
    cell.setValue(-30);
    EXPECT_EQ(cell.getValue(), -30);
    EXPECT_EQ(cell.lineEdit()->text(), QStringLiteral("-30"));

    QTest::mouseClick(cell.resetButton(), Qt::LeftButton);
    EXPECT_EQ(reset.size(), 1);
}

TEST_F(LegacyCellsTest, TitleCellFoldsItsSectionAndShowsResetOnDemand)
{
    QWidget host;
    // The layout, title and content are children of the stack-held host and are deleted with it.
    auto* layout = new QVBoxLayout(&host);
    auto* title = new SettingTitleCell(&host);
    auto* content = new QLabel(QStringLiteral("section"), &host);
    layout->addWidget(title);
    layout->addWidget(content);
    title->setTitleText(QStringLiteral("Stitching"));
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    EXPECT_TRUE(title->isSwitched()) << "a section starts open";
    EXPECT_FALSE(title->resetButton()->isVisible()) << "reset is hidden until a page shows it";
    QSignalSpy switched(title, &SettingTitleCell::switchBtnClicked);
    QSignalSpy reset(title, &SettingTitleCell::resetBtnClicked);
    // The cell only announces the click, and this connection does the folding. It uses isHidden(),
    // which reports the widget's own state, where isVisible() would also depend on the host being
    // shown.
    QObject::connect(
        title, &SettingTitleCell::switchBtnClicked, content, [content] { content->setVisible(content->isHidden()); });

    QTest::mouseClick(title->switchButton(), Qt::LeftButton);
    EXPECT_FALSE(title->isSwitched());
    EXPECT_TRUE(content->isHidden());
    QTest::mouseClick(title->switchButton(), Qt::LeftButton);
    EXPECT_TRUE(title->isSwitched());
    EXPECT_FALSE(content->isHidden());
    EXPECT_EQ(switched.size(), 2);

    title->setResetBtnVisible(true);
    EXPECT_TRUE(title->resetButton()->isVisible());
    QTest::mouseClick(title->resetButton(), Qt::LeftButton);
    EXPECT_EQ(reset.size(), 1);
    // The count of 1 below is the click made while the button was enabled, so the click on the
    // disabled button must add nothing.
    title->setResetBtnEnable(false);
    QTest::mouseClick(title->resetButton(), Qt::LeftButton);
    EXPECT_EQ(reset.size(), 1) << "a disabled reset button does nothing";
    EXPECT_EQ(title->titleText(), QStringLiteral("Stitching"));
    EXPECT_FALSE(vetest::saveScreenshot(&host, QStringLiteral("legacy_title_cell")).isEmpty());
}

TEST_F(LegacyCellsTest, PixmapRadioButtonPaintsCircleRingAndPictureCrop)
{
    myWidget::PixmapRadioButton button;
    // The fixed size gives the pixel checks their coordinates: the middle is (36, 36), and a
    // centred 24 by 24 picture covers 24 to 47 on both axes.
    button.setFixedSize(72, 72);
    button.setBackgroundColor(QColor(40, 40, 40));
    button.setBorderColor(QColor(255, 0, 0));
    const QImage empty = vetest::renderAlone(&button);
    // Filled circle, corners untouched, no ring while unchecked.
    EXPECT_EQ(empty.pixelColor(36, 36), QColor(40, 40, 40));
    EXPECT_EQ(empty.pixelColor(1, 1).alpha(), 0);
    // The background has a red value of 40 and the border 255, so a limit of 100 in the top four
    // rows tells a bare circle from a ringed one.
    for (int y = 0; y < 4; ++y) {
        EXPECT_LT(empty.pixelColor(35, y).red(), 100);
    }

    button.setChecked(true);
    const QImage ringed = vetest::renderAlone(&button);
    // The brightest of the four rows counts, so the check does not depend on the exact row of the
    // ring or on how its edge is smoothed.
    int ring = 0;
    for (int y = 0; y < 4; ++y) {
        ring = std::max(ring, ringed.pixelColor(35, y).red());
    }
    EXPECT_GT(ring, 150) << "the ring lies just inside the outline";
    EXPECT_EQ(ringed.pixelColor(36, 36), QColor(40, 40, 40));

    // Blue sides around a green middle square show how the picture is fitted. Squeezing the whole
    // 200 by 100 picture into the target would leave blue near the left edge at (25, 25), while a
    // centred crop is green there.
    QPixmap picture(200, 100);
    picture.fill(Qt::blue);
    {
        // The inner scope ends the painter before the pixmap is handed to the button.
        QPainter p(&picture);
        p.fillRect(50, 0, 100, 100, Qt::green); // the centred square
    }
    button.setPixmap(picture, QSize(24, 24));
    const QImage withPicture = vetest::renderAlone(&button);
    EXPECT_EQ(withPicture.pixelColor(36, 36), QColor(Qt::green));
    EXPECT_EQ(withPicture.pixelColor(25, 25), QColor(Qt::green)) << "only the centred part is drawn";
    EXPECT_EQ(withPicture.pixelColor(20, 36), QColor(40, 40, 40)) << "the picture keeps to its rectangle";
    // The crop is the largest centred square for a square target. For 200x100 the side is 100 and
    // the left edge (200 - 100) / 2 = 50; for 100x300 the top edge is (300 - 100) / 2 = 100.
    EXPECT_EQ(myWidget::PixmapRadioButton::sourceRect(QSize(200, 100), QSize(24, 24)), QRect(50, 0, 100, 100));
    EXPECT_EQ(myWidget::PixmapRadioButton::sourceRect(QSize(100, 300), QSize(72, 72)), QRect(0, 100, 100, 100));
}

TEST_F(LegacyCellsTest, LogoStyleRowChoosesStylesAndCustomPictures)
{
    QTemporaryDir dir;
    const QString logo = dir.filePath(QStringLiteral("logo.png"));
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(logo));

    SettingLogoStyleItem row;
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    QSignalSpy chosen(&row, &myWidget::AttribItemBase::s_attribChanged);
    EXPECT_EQ(row.findChild<QLabel*>(QStringLiteral("style3Label"))->text(), QStringLiteral("Style3"));
    EXPECT_EQ(row.findChild<QLabel*>(QStringLiteral("commentLabel"))->text(),
        QStringLiteral("*Prefer 500x500 PNG format for the logo"));

    QTest::mouseClick(row.radio(2), Qt::LeftButton, Qt::NoModifier, QPoint(36, 36));
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.last().at(0).toInt(), 0);
    EXPECT_EQ(chosen.last().at(1).toInt(), 2);
    EXPECT_EQ(row.getCurrentFile(), QStringLiteral(":/images/images/setting/Orvane/icon_style1.svg"));

    // Cancelling before any custom picture was taken keeps style 2 and says nothing.
    QString answer;
    // The picker reads `answer` by reference, so changing the string changes the next reply
    // without setting a new picker. An empty reply stands for a cancelled dialog.
    SettingLogoStyleItem::setFilePicker([&answer](QWidget*) { return answer; });
    QTest::mouseClick(row.radio(5), Qt::LeftButton, Qt::NoModifier, QPoint(36, 36));
    EXPECT_EQ(chosen.size(), 1);
    EXPECT_TRUE(row.radio(2)->isChecked());
    EXPECT_EQ(row.currentIndex(), 2);

    answer = logo;
    QTest::mouseClick(row.radio(5), Qt::LeftButton, Qt::NoModifier, QPoint(36, 36));
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen.last().at(1).toInt(), 5);
    EXPECT_EQ(row.getCurrentFile(), logo);
    EXPECT_EQ(row.radio(5)->pixmapSize(), QSize(72, 72));

    // Once a custom picture exists, cancelling selects it again.
    QTest::mouseClick(row.radio(0), Qt::LeftButton, Qt::NoModifier, QPoint(36, 36));
    // Style 0 has just been chosen, so index 5 in the next signal has to come from the cancelled
    // pick and not from the earlier one.
    answer.clear();
    QTest::mouseClick(row.radio(5), Qt::LeftButton, Qt::NoModifier, QPoint(36, 36));
    EXPECT_EQ(chosen.last().at(1).toInt(), 5);
    EXPECT_FALSE(vetest::saveScreenshot(&row, QStringLiteral("legacy_logo_style_row")).isEmpty());

    // A stored name: empty is none, the style file is style 1, a missing file
    // is the custom choice with its picture unchanged.
    row.setCurrentFile(QString());
    EXPECT_EQ(row.currentIndex(), 0);
    row.setCurrentFile(QStringLiteral(":/images/images/setting/Orvane/icon_style1.svg"));
    EXPECT_EQ(row.currentIndex(), 1);
    // A pixmap's cache key changes when its contents are replaced, so equal keys show that the
    // missing file left the picture alone.
    const qint64 before = row.radio(5)->pixmap().cacheKey();
    row.setCurrentFile(dir.filePath(QStringLiteral("gone.png")));
    EXPECT_EQ(row.currentIndex(), 5);
    EXPECT_TRUE(row.radio(5)->isChecked());
    EXPECT_EQ(row.radio(5)->pixmap().cacheKey(), before);
    EXPECT_EQ(row.customFile(), logo);
    // The picker is static and still refers to the local `answer`. It has to be cleared before
    // that string goes out of scope.
    SettingLogoStyleItem::setFilePicker({});
}

} // namespace
