// The attribute-list kit driven through its real widgets: relayed signals and
// the notification switches, slider, number field and reset, check, caption
// and radio rows, labels, combo data, row lookups and a picture of every kind.

#include "app/setting/attrib/attribitems.h"
#include "app/setting/attrib/attriblist.h"
#include "external/qt_module/basewidget/lineedit/framenumedit.h"
#include "widgetkit/mouse.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

using namespace myWidget;

namespace {

// Each test starts with an empty, visible list, adds rows through add() and drives them with
// setters or with mouse and key events sent to the real widgets. What happened is read back from
// the rows' getters and from signal spies on the list, which relays what its rows report. In the
// change signal, argument 0 is the row and argument 2 the new value. Spies count from their
// creation, so where a test creates its spy relative to the set-up calls decides which counts are
// right.
class AttribListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        list.resize(286, 600);
        list.show();
        // A fatal failure in SetUp keeps the test body from running, so no test clicks on a window
        // that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    }
    template <typename Row> Row* add(_eAttribItemType kind, const QString& caption = QString())
    {
        // The cast is unchecked: Row must be the class the list creates for this kind. A
        // mismatched pair compiles and is undefined behaviour at run time.
        return static_cast<Row*>(list.addAttribItem(kind, caption));
    }

    AttribList list;
};

TEST_F(AttribListTest, EveryKindHasItsHeightAndThePictureIsSaved)
{
    const struct {
        _eAttribItemType kind;
        int height;
    } kinds[] = { { eAttribItemHead, 64 }, { eAttribItemCaption, 37 }, { eAttribItemLabel, 33 },
        { eAttribItemRadio, 33 }, { eAttribItemCheck, 33 }, { eAttribItemButton, 32 }, { eAttribItemSlider, 36 },
        { eAttribItemCombo, 29 }, { eAttribItemLine, 25 } };
    for (const auto& k : kinds) {
        AttribItemBase* row = list.addAttribItem(k.kind, QStringLiteral("Row %1").arg(int(k.kind)));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->height(), k.height) << int(k.kind);
        // The list view lays out its rows by the item's size hint, not by the widget's height, so
        // the two must agree or rows overlap or leave gaps.
        EXPECT_EQ(list.itemFromWidget(row)->sizeHint().height(), k.height) << int(k.kind);
    }
    auto* labels = add<AttribItemLabels>(eAttribItemLabels);
    labels->setTexts({ "first line", "second line" });
    // This kind has no fixed height in the table above; two paragraphs must make it taller than
    // the 33 of a single label row.
    EXPECT_GT(labels->height(), 33);
    EXPECT_EQ(list.property("type").toString(), QStringLiteral("attrib"));
    EXPECT_EQ(list.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Runs the event loop briefly so that pending layout and painting are done before the picture
    // is taken.
    QTest::qWait(20);
    EXPECT_FALSE(vetest::saveScreenshot(&list, QStringLiteral("setting_attriblist_kinds")).isEmpty());
}

TEST_F(AttribListTest, SliderWithNotificationOffStillReportsPressAndRelease)
{
    auto* row = add<AttribItemSlider>(eAttribItemSlider, QStringLiteral("Exposure"));
    QSignalSpy changed(&list, &AttribList::s_attribChanged);
    QSignalSpy started(&list, &AttribList::s_attribStartChange);
    QSignalSpy ended(&list, &AttribList::s_attribEndChange);

    row->setValue(12);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<AttribItemBase*>(), row);
    EXPECT_EQ(changed.at(0).at(2).toInt(), 12);

    list.enableNotifyAttribChange(false);
    QSlider* slider = row->slider();
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 2, slider->height() / 2));
    slider->setValue(40);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 2, slider->height() / 2));
    EXPECT_EQ(changed.count(), 1) << "no value change passes the list's switch";
    // The list's switch silences only the outgoing change signal; the row still keeps its number
    // field in step with the slider.
    EXPECT_EQ(row->numberField()->button()->text(), QStringLiteral("40"));
    ASSERT_EQ(started.count(), 1);
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.at(0).at(3).toInt(), slider->value());
    // The end report repeats the start report's value in argument 2 and adds the final one in
    // argument 3, so a receiver gets the whole change from one signal. The start is not compared
    // with 12, as the press itself may move the handle.
    EXPECT_EQ(ended.at(0).at(2).toInt(), started.at(0).at(2).toInt());
}

TEST_F(AttribListTest, NumberFieldClampsAndResetReturnsToTheDefault)
{
    auto* row = add<AttribItemSlider>(eAttribItemSlider);
    QSignalSpy changed(&list, &AttribList::s_attribChanged);
    velmor::FrameNumEdit* field = row->numberField();
    QTest::mouseClick(field->button(), Qt::LeftButton);
    // A new slider row runs from -100 to 100. The typed 250 is committed by Return and becomes
    // 100, in the value and in the button's text; -250 below becomes -100.
    field->edit()->setText(QStringLiteral("250"));
    QTest::keyClick(field->edit(), Qt::Key_Return);
    EXPECT_EQ(row->getValue(), 100);
    EXPECT_EQ(field->button()->text(), QStringLiteral("100"));

    QTest::mouseClick(field->button(), Qt::LeftButton);
    field->edit()->setText(QStringLiteral("-250"));
    QTest::keyClick(field->edit(), Qt::Key_Return);
    EXPECT_EQ(row->getValue(), -100);

    row->setDefaultValue(7);
    QTest::mouseClick(row->resetButton(), Qt::LeftButton);
    EXPECT_EQ(row->getValue(), 7);
    // The spy also holds the reports of the two typed entries, so only the last one belongs to the
    // reset.
    EXPECT_EQ(changed.last().at(2).toInt(), 7);

    row->setRange(0, 100);
    EXPECT_EQ(row->slider()->property("type").toString(), QStringLiteral("normal"));
    // A second row is needed here, because the first already carries the property set by its range
    // of 0 to 100. A range symmetric about zero leaves the property unset.
    auto* centred = add<AttribItemSlider>(eAttribItemSlider);
    centred->setRange(-180, 180);
    EXPECT_FALSE(centred->slider()->property("type").isValid());
}

TEST_F(AttribListTest, RowSwitchesAndCaptionCheckBox)
{
    auto* check = add<AttribItemCheck>(eAttribItemCheck, QStringLiteral("Switch"));
    auto* caption = add<AttribItemCaption>(eAttribItemCaption, QStringLiteral("Style"));
    caption->showCheckBox(true);
    EXPECT_TRUE(caption->getChecked()) << "the caption's switch starts checked";
    QSignalSpy changed(&list, &AttribList::s_attribChanged);

    check->enableNotifyAttribChange(false);
    // Without a position the click goes to the centre of the row, not to the check box itself.
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_TRUE(check->isChecked()) << "a release inside the row clicks its check box";
    EXPECT_EQ(changed.count(), 0) << "the row's own switch is off";

    caption->enableNotifyAttribChange(false);
    QTest::mouseClick(caption, Qt::LeftButton);
    ASSERT_EQ(changed.count(), 1) << "the caption's check box ignores the row's switch";
    // The box started checked, so the first click turns it off and the report carries false. The
    // next click turns it on again unreported, which is why the count stays at 1.
    EXPECT_FALSE(changed.at(0).at(2).toBool());

    list.enableNotifyAttribChange(false);
    QTest::mouseClick(caption, Qt::LeftButton);
    EXPECT_EQ(changed.count(), 1) << "but not the list's switch";
    EXPECT_TRUE(caption->getChecked());

    caption->showCheckBox(false);
    QTest::mouseClick(caption, Qt::LeftButton);
    EXPECT_TRUE(caption->getChecked()) << "a hidden check box is not clicked";
    auto* plain = add<AttribItemCaption>(eAttribItemCaption, QStringLiteral("No box"));
    EXPECT_FALSE(plain->getChecked());
    plain->setChecked(true);
    EXPECT_FALSE(plain->getChecked());
}

TEST_F(AttribListTest, RadioRowsOfOneGroupExcludeEachOther)
{
    AttribItemRadio* rows[3];
    for (int i = 0; i < 3; ++i) {
        rows[i] = add<AttribItemRadio>(eAttribItemRadio, QStringLiteral("Level %1").arg(i));
    }
    // Rows 1 and 2 are never joined to each other directly; they exclude each other because both
    // share the group of row 0.
    rows[0]->setGroup(rows[1]);
    rows[0]->setGroup(rows[2]);
    QSignalSpy changed(&list, &AttribList::s_attribChanged);
    QTest::mouseClick(rows[1], Qt::LeftButton);
    QTest::mouseClick(rows[2], Qt::LeftButton);
    EXPECT_FALSE(rows[1]->isChecked());
    EXPECT_TRUE(rows[2]->isChecked());
    // On, then off and on: three reports, the row in front.
    ASSERT_EQ(changed.count(), 3);
    // The row that loses the selection reports false before the new one reports true, so a
    // receiver must check the value and not take each report as a selection.
    EXPECT_EQ(changed.at(1).at(0).value<AttribItemBase*>(), rows[1]);
    EXPECT_FALSE(changed.at(1).at(2).toBool());
    rows[0]->setChecked(true);
    EXPECT_TRUE(rows[0]->getRadioButton()->isChecked());
    EXPECT_FALSE(rows[2]->isChecked());
}

TEST_F(AttribListTest, LabelElidesAndLinks)
{
    auto* label = add<AttribItemLabel>(eAttribItemLabel);
    const QString text = QStringLiteral("/a/very/long/folder/name/that/does/not/fit/into/the/label/VID_0001.mp4");
    label->setCaption(text, 12);
    EXPECT_TRUE(label->getContent().endsWith(QChar(0x2026))) << label->getContent().toStdString();
    label->enableLink(true, QString());
    // An empty address becomes 'blank'. Only the opening tag is compared, since the elided text
    // after it depends on the font.
    EXPECT_TRUE(label->getContent().startsWith(QStringLiteral("<a style='color:#45A4A1' href='blank'>")));
    label->enableLink(true, QStringLiteral("file:///a"));
    EXPECT_TRUE(label->getContent().startsWith(QStringLiteral("<a style='color:#45A4A1' href='file:///a'>")));
    label->setText(QStringLiteral("short"));
    label->enableLink(false, QString());
    EXPECT_EQ(label->getContent(), QStringLiteral("short"));
}

TEST_F(AttribListTest, LabelsJoinParagraphs)
{
    auto* labels = add<AttribItemLabels>(eAttribItemLabels);
    labels->addText(QStringLiteral("one"));
    EXPECT_EQ(labels->label()->text(), QStringLiteral("<p style='line-height:10px'>one</p>"));
    // Text after a NUL character is dropped, so only "two" forms the second paragraph.
    labels->addText(QStringLiteral("two") + QChar(0) + QStringLiteral("garbage"));
    EXPECT_EQ(labels->label()->text(),
        QStringLiteral("<p style='line-height:10px'>one</p>\r\n<p style='line-height:10px'>two</p>"));
    labels->setText(QStringLiteral("a\r\n\nb"));
    // The new text replaces the earlier paragraphs and gives "a", an empty part and "b"; the
    // carriage return adds no fourth part.
    EXPECT_EQ(labels->label()->text().count(QStringLiteral("<p ")), 3) << "empty parts are kept";
}

TEST_F(AttribListTest, ComboEntriesByData)
{
    auto* combo = add<AttribItemCombo>(eAttribItemCombo, QStringLiteral("Position"));
    EXPECT_EQ(combo->comboBox()->width(), 166);
    combo->addString(QStringLiteral("Top"), 10);
    combo->addString(QStringLiteral("Bottom"), 20);
    combo->insertString(QStringLiteral("Middle"), 1, 15);
    // Created after filling, since a combo box selects its first entry by itself and a report of
    // that would spoil the count.
    QSignalSpy changed(&list, &AttribList::s_attribChanged);
    combo->setCurSelData(20);
    EXPECT_EQ(combo->getCurSel(), 2);
    ASSERT_EQ(changed.count(), 1);
    // The signal carries the index, not the data: the insertion at 1 moved "Bottom" with data 20
    // to index 2.
    EXPECT_EQ(changed.at(0).at(2).toInt(), 2);
    EXPECT_EQ(combo->getItemByData(15), 1);
    combo->setItemStringByData(15, QStringLiteral("Centre"));
    EXPECT_EQ(combo->getString(1), QStringLiteral("Centre"));
    combo->setCurSelData(99);
    // Data that no entry has clears the selection instead of keeping the old one.
    EXPECT_EQ(combo->getCurSel(), -1);
    combo->removeString(QStringLiteral("top"));
    EXPECT_EQ(combo->getItemCount(), 3) << "removal compares case-sensitively";
    combo->removeString(QStringLiteral("Top"));
    EXPECT_EQ(combo->getItemCount(), 2);
}

TEST_F(AttribListTest, LookupsOutsideTheListDoNothing)
{
    auto* head = add<AttribItemHead>(eAttribItemHead, QStringLiteral("Colour"));
    EXPECT_EQ(list.getItem(5), nullptr);
    EXPECT_EQ(list.itemFromWidget(nullptr), nullptr);
    AttribItemBase stranger;
    list.setItemVisible(&stranger, false);
    // The stranger was never added to the list; a lookup that fell back to the first row would
    // have hidden the head.
    EXPECT_FALSE(list.isRowHidden(0));
    list.setItemVisible(head, false);
    EXPECT_TRUE(list.isRowHidden(0));
    // A layout index that does not exist gives -1; otherwise the result is the widget's position
    // in its layout, 0 for the first one below. The label has a parent, so it is freed even when
    // it is not placed.
    EXPECT_EQ(head->addWidget(5, new QLabel(head), false), -1);
    auto* plain = list.addAttribItem(eAttribItemBase);
    plain->initLayout(2, 4, 4, 2);
    // Two layouts were asked for, so 0 and 1 are valid and 2 gives null.
    EXPECT_NE(plain->getLayout(1), nullptr);
    EXPECT_EQ(plain->getLayout(2), nullptr);
    EXPECT_EQ(plain->addWidget(1, new QLabel(plain), false), 0);
    EXPECT_EQ(plain->getWidget(1, 1), nullptr);
}

TEST_F(AttribListTest, HeadButtonsClickEvenWithNotificationOff)
{
    auto* head = add<AttribItemHead>(eAttribItemHead, QStringLiteral("Audio"));
    list.enableNotifyAttribChange(false);
    QSignalSpy clicked(&list, &AttribList::s_attribClicked);
    QTest::mouseClick(head->closeButton(), Qt::LeftButton);
    QTest::mouseClick(head->resetButton(), Qt::LeftButton);
    ASSERT_EQ(clicked.count(), 2);
    EXPECT_EQ(clicked.at(0).at(0).value<AttribItemBase*>(), head);
    // Argument 1 tells the buttons apart: 1 for close, 0 for reset. Clicks use a signal of their
    // own, which the change switch does not hold back.
    EXPECT_EQ(clicked.at(0).at(1).toInt(), 1);
    EXPECT_EQ(clicked.at(1).at(1).toInt(), 0);
}

} // namespace
