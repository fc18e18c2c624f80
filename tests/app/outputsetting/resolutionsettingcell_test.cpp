// The output-size chooser: lists from the tables, the preselected size, the
// refused ratios, the free fields with their proportion lock, the ProRes
// sizes and the origin state.
#include "app/outputsetting/cell/resolutionsettingcell.h"
#include "external/qt_module/basewidget/combobox/combobox.h"
#include "external/qt_module/basewidget/lineedit/numberlineedit.h"
#include "outputsetting_fixtures.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QSignalSpy>
#include <QStringList>
#include <gtest/gtest.h>

using namespace outputsettingtest;

namespace {

class CellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        useEnglish();
        auto* layout = new QVBoxLayout(&window);
        cell = new ResolutionSettingCell(&window);
        other = new QLineEdit(&window);
        layout->addWidget(cell);
        layout->addWidget(other);
        window.resize(520, 90);
        box = cell->findChild<velmor::ComboBox*>("resolutionComboBox");
        widthEdit = cell->findChild<velmor::EvenNumberLineEdit*>("resolutionWidthLineEdit");
        heightEdit = cell->findChild<velmor::EvenNumberLineEdit*>("resolutionHightLineEdit");
        custom = cell->findChild<QWidget*>("resolutionCustomWidget");
        ASSERT_TRUE(box && widthEdit && heightEdit && custom);
    }
    QStringList entries() const
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i) {
            out << box->itemText(i);
        }
        return out;
    }
    bool activate()
    {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window, 20000);
    }
    void chooseCustom() { box->setCurrentIndex(box->count() - 1); }

    QWidget window;
    ResolutionSettingCell* cell = nullptr;
    QLineEdit* other = nullptr;
    velmor::ComboBox* box = nullptr;
    velmor::EvenNumberLineEdit* widthEdit = nullptr;
    velmor::EvenNumberLineEdit* heightEdit = nullptr;
    QWidget* custom = nullptr;
};

} // namespace

TEST_F(CellTest, UnclassedSourceOffersItsOwnSizeLongerSideFirst)
{
    cell->initEqui(RESOLUTION_NONE, QSize(1080, 1920), false, false);
    EXPECT_EQ(entries(), (QStringList { "1920x1080", "Custom" }));
    EXPECT_EQ(cell->getWidth(), 1920);
    EXPECT_EQ(cell->getHeight(), 1080);
    EXPECT_FALSE(cell->useOrigin());
}

TEST_F(CellTest, SixteenByNineReframeListOfAPhotoPage)
{
    QSignalSpy changes(cell, &ResolutionSettingCell::resolutionChange);
    cell->initReframe(RESOLUTION_7680, 16.0f / 9.0f, false, false, false, true);
    EXPECT_EQ(entries(), (QStringList { "7680x4320", "3840x2160", "2880x1620", "2160x1216", "1920x1080", "Custom" }));
    EXPECT_EQ(box->currentText(), "1920x1080");
    EXPECT_GT(changes.count(), 0);
    EXPECT_EQ(widthEdit->getMin(), 426);
    EXPECT_EQ(widthEdit->getMax(), 7680);
    EXPECT_EQ(heightEdit->getMin(), 240);
    EXPECT_EQ(heightEdit->getMax(), 4320);
    EXPECT_TRUE(custom->isHidden());

    // With keepTypeList a reframe list opens on its largest size; the square
    // class keeps its own list.
    cell->initReframe(RESOLUTION_SQUARE, 16.0f / 9.0f, true, false, false, true);
    EXPECT_EQ(entries(), (QStringList { "7680x4320", "3840x3840", "Custom" }));
    EXPECT_EQ(box->currentText(), "7680x4320");
    cell->initReframe(RESOLUTION_13824_16X9, 16.0f / 9.0f, true, false, false, true);
    EXPECT_EQ(entries(), (QStringList { "13824x7776", "Custom" }));
}

TEST_F(CellTest, StoredDefaultIsPreselectedElseTheFirstEntry)
{
    cell->setDefaultResolution(2880, 1440);
    cell->initEqui(RESOLUTION_7680, QSize(7680, 3840), false, false);
    EXPECT_EQ(box->currentText(), "2880x1440");
    EXPECT_EQ(cell->getWidth(), 2880);
    EXPECT_EQ(cell->getHeight(), 1440);

    cell->setDefaultResolution(0, 0);
    cell->initEqui(RESOLUTION_7680, QSize(7680, 3840), false, false);
    EXPECT_EQ(box->currentText(), "7680x3840");

    // A default missing from a reframe list: its smallest preset.
    cell->setDefaultResolution(2880, 1440);
    cell->initReframe(RESOLUTION_7680, 4.0f / 3.0f, false, false, false, false);
    EXPECT_EQ(box->currentText(), "1920x1440");
}

TEST_F(CellTest, TwoToOneOnlyWhenAllowedAndUnknownRatiosKeepTheList)
{
    cell->initEqui(RESOLUTION_1920, QSize(3840, 1920), false, false);
    const QStringList before = entries();
    cell->initReframe(RESOLUTION_1920, 2.0f, false, false, false, false);
    EXPECT_EQ(entries(), before);
    cell->initReframe(RESOLUTION_1920, 1.9f, false, false, true, false);
    EXPECT_EQ(entries(), before);
    cell->initReframe(RESOLUTION_1920, 2.0f, false, false, true, false);
    EXPECT_EQ(entries(), (QStringList { "7680x3840", "5760x2880", "4320x2160", "3840x1920", "Custom" }));
    EXPECT_EQ(box->currentText(), "3840x1920");
}

TEST_F(CellTest, EmptyListChangesNothing)
{
    cell->initEqui(RESOLUTION_960, QSize(960, 480), false, false);
    cell->initEqui(EM_RESOLUTION_TYPE(16), QSize(), false, false);
    EXPECT_EQ(entries(), (QStringList { "1920x960", "Custom" }));
}

TEST_F(CellTest, ProResStateShowsMultiplesOf48AndCustomStartsFromTheTableSize)
{
    cell->setProRes(true, false);
    cell->initEqui(RESOLUTION_13888, QSize(13888, 6944), false, false);
    EXPECT_EQ(entries(), (QStringList { "13872x6936", "6960x3480", "Custom" }));
    box->setCurrentIndex(1);
    EXPECT_EQ(cell->getWidth(), 6960);
    EXPECT_EQ(cell->getHeight(), 3480);
    EXPECT_EQ(widthEdit->getMin(), 480);
    EXPECT_EQ(widthEdit->getMax(), 13888);
    EXPECT_EQ(heightEdit->getMin(), 240);
    EXPECT_EQ(heightEdit->getMax(), 6944);
    chooseCustom();
    EXPECT_FALSE(custom->isHidden());
    // The free fields start from the preset that was current, within the
    // ranges of the table sizes.
    EXPECT_EQ(widthEdit->text(), "6960");
    EXPECT_EQ(heightEdit->text(), "3480");
    EXPECT_EQ(cell->getWidth(), 6960);

    // Back to the table sizes, reselecting the stored default.
    cell->setDefaultResolution(6944, 3472);
    cell->setProRes(false, true);
    EXPECT_EQ(entries(), (QStringList { "13888x6944", "6944x3472", "Custom" }));
    EXPECT_EQ(box->currentText(), "6944x3472");
}

TEST_F(CellTest, ProResInOriginStateOnlyStoresTheFlag)
{
    cell->initOrigin();
    EXPECT_EQ(entries(), (QStringList { "Original Resolution" }));
    EXPECT_TRUE(cell->useOrigin());
    EXPECT_EQ(cell->getWidth(), 0);
    EXPECT_EQ(cell->getHeight(), 0);
    cell->setProRes(true, false);
    EXPECT_EQ(entries(), (QStringList { "Original Resolution" }));
    cell->initReframe(RESOLUTION_7680, 0.5625f, false, false, false, false);
    EXPECT_EQ(entries(), (QStringList { "2160x3840", "1632x2902", "1200x2132", "1104x1964", "Custom" }));
}

TEST(ProResSize, WidthToMultipleOf48HeightScaledAndEven)
{
    const std::pair<const char*, const char*> cases[] = {
        { "13888x6944", "13872x6936" },
        { "6944x3472", "6960x3480" },
        // Heights stay even (a plain rounding would give 2901 and 1963).
        { "1620x2880", "1632x2902" },
        { "1216x2160", "1200x2132" },
        { "1080x1920", "1104x1964" },
        { "1620x2160", "1632x2176" },
        { "3840x2160", "3840x2160" },
        { "5760x2880", "5760x2880" },
        { "3000x1500", "3024x1512" },
        { "3840X2160", "" },
        { "1x2x3", "" },
    };
    for (const auto& [size, expected] : cases) {
        EXPECT_EQ(ResolutionSettingCell::getProResSize(QString(size)).toStdString(), expected) << size;
    }
    QList<QString> list { "1620x2880", "3840x2160" };
    ResolutionSettingCell::getProResSize(list);
    EXPECT_EQ(list, (QList<QString> { "1632x2902", "3840x2160" }));
    EXPECT_EQ(ResolutionSettingCell::getProResSize(QSize(3000, 1500)), QSize(3024, 1512));
}

TEST_F(CellTest, FreeFieldsKeepTheProportion)
{
    ASSERT_TRUE(activate());
    cell->initReframe(RESOLUTION_7680, 16.0f / 9.0f, false, false, false, false);
    chooseCustom();
    QSignalSpy changes(cell, &ResolutionSettingCell::resolutionChange);
    typeInto(widthEdit, other, "1000");
    EXPECT_EQ(widthEdit->text(), "1000");
    EXPECT_EQ(heightEdit->text(), "564");
    EXPECT_EQ(cell->getWidth(), 1000);
    EXPECT_EQ(cell->getHeight(), 564);
    EXPECT_GE(changes.count(), 1);
    typeInto(heightEdit, other, "1000");
    EXPECT_EQ(widthEdit->text(), "1778");
    vetest::saveScreenshot(&window, "resolutionsettingcell_custom");

    // An odd width above the range: made even, clamped, height follows.
    cell->initEqui(RESOLUTION_1920, QSize(3840, 1920), false, false);
    chooseCustom();
    typeInto(widthEdit, other, "3841");
    EXPECT_EQ(widthEdit->text(), "3840");
    EXPECT_EQ(heightEdit->text(), "1920");
}

TEST_F(CellTest, FreeFieldsInProResStateRoundTheWidthTo48)
{
    ASSERT_TRUE(activate());
    cell->setProRes(true, false);
    cell->initReframe(RESOLUTION_7680, 16.0f / 9.0f, false, false, false, false);
    chooseCustom();
    typeInto(widthEdit, other, "1000");
    EXPECT_EQ(widthEdit->text(), "1008");
    EXPECT_EQ(heightEdit->text(), "570"); // 564 x 1008 / 1000 = 568.5, rounded and kept even
    typeInto(heightEdit, other, "1000");
    EXPECT_EQ(widthEdit->text(), "1776");
    EXPECT_EQ(heightEdit->text(), "1000"); // 1000 x 1776 / 1778 = 998.9, rounded and kept even
    EXPECT_EQ(cell->getWidth(), 1776);
    EXPECT_EQ(cell->getHeight(), 1000);
}
