// The parameter sync dialog and its tree, driven through their widgets over a
// store of items of several camera families: the rows offered per family,
// the three-level check boxes, the value texts, and the paste, which copies
// exactly the checked rows' members to the selected items and saves them.
#include "app/project/data/projectdatadeserialize.h"
#include "app/project/data/projectdataserialize.h"
#include "app/setting/bar/settingbar.h"
#include "app/setting/paramsync/paramsyncdialog.h"
#include "app/setting/paramsync/paramsynctree.h"
#include "app/setting/settingparammanager.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "tests/app/setting/panel_fixture.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QCheckBox>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <map>
#include <vector>

using namespace paneltest;

namespace {

using T = ParamSyncTreeItem;

// The match is case-sensitive: LogoStyleTexts expects a path that spells the folder in lower case
// to be shown whole. The dialog shortens a path that starts with this prefix to its style name.
const char* kLogoPrefix = ":/images/images/setting/Orvane/logo_style";

// The camera families the tests put into the store.
ItemSpec tarvoMaxVideo()
{
    ItemSpec spec;
    spec.kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_360;
    spec.camera = velmor::ORVANE_TYPE_TARVO_MAX;
    spec.layout = velmor::EM_LAYOUT_PANORAMA_360;
    spec.fourMics = true;
    return spec;
}

ItemSpec stereoVideo()
{
    ItemSpec spec;
    spec.kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
    spec.camera = velmor::ORVANE_TYPE_ZELKO;
    spec.layout = velmor::EM_LAYOUT_STEREO_180;
    spec.file = QStringLiteral("/media/ZELKO_0001.mp4");
    return spec;
}

ItemSpec vr180Video()
{
    ItemSpec spec;
    spec.kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_VR180;
    spec.camera = velmor::ORVANE_TYPE_TARVO_MAX;
    spec.layout = velmor::EM_LAYOUT_STEREO_180;
    spec.file = QStringLiteral("/media/VR180_0001.mp4");
    return spec;
}

ItemSpec panoramaPhoto()
{
    // The layout is left at the panorama default. The image type also means that makeItem attaches
    // no video stream.
    ItemSpec spec;
    spec.kind = SourceInfo::ORVANE_MEDIA_TARVO_360;
    spec.camera = velmor::ORVANE_TYPE_TARVO;
    spec.type = SourceInfo::MEDIA_TYPE_IMAGE;
    spec.file = QStringLiteral("/media/IMG_0001.jpg");
    return spec;
}

ItemSpec singleLensVideo()
{
    ItemSpec spec;
    spec.kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_SINGLE;
    spec.camera = velmor::ORVANE_TYPE_TARVO_MAX;
    spec.layout = velmor::EM_LAYOUT_OTHER;
    spec.file = QStringLiteral("/media/SINGLE_0001.mp4");
    return spec;
}

ItemSpec dngPhoto()
{
    // Starts as the panorama photo and replaces what differs, so a change to that helper's layout
    // or microphones reaches the RAW item too.
    ItemSpec spec = panoramaPhoto();
    spec.kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_360;
    spec.camera = velmor::ORVANE_TYPE_TARVO_MAX;
    spec.type = SourceInfo::MEDIA_TYPE_RAW;
    spec.file = QStringLiteral("/media/IMG_0002.dng");
    return spec;
}

ItemSpec quindleVr180Photo()
{
    ItemSpec spec;
    spec.kind = SourceInfo::ORVANE_MEDIA_QUINDLE_VR180;
    spec.camera = velmor::ORVANE_TYPE_QUINDLE;
    spec.layout = velmor::EM_LAYOUT_STEREO_180;
    spec.type = SourceInfo::MEDIA_TYPE_IMAGE;
    spec.file = QStringLiteral("/media/QIMG_0001.jpg");
    return spec;
}

// The tree as "group[child,child]" lines, top-level rows in order.
std::vector<std::pair<int, std::vector<int>>> shape(ParamSyncTree* tree)
{
    // Two levels are read, which is as deep as the rows go. A row without children gives an empty
    // list, so a group of type 2 with rows 3 and 4 comes out as { 2, { 3, 4 } }, and a lone row 7
    // as { 7, {} }.
    std::vector<std::pair<int, std::vector<int>>> rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree->topLevelItem(i);
        std::vector<int> children;
        for (int c = 0; c < top->childCount(); ++c) {
            children.push_back(tree->getItemType(top->child(c)));
        }
        rows.emplace_back(tree->getItemType(top), children);
    }
    return rows;
}

QTreeWidgetItem* findRow(ParamSyncTree* tree, T::eItemType type)
{
    // Walks parents before their children and stops at the first match. The null result for an
    // absent row is used on purpose by tests that expect a row not to be offered.
    QTreeWidgetItemIterator it(tree);
    for (; *it; ++it) {
        if (tree->getItemType(*it) == type) {
            return *it;
        }
    }
    return nullptr;
}

// A click on the row's check box as the user makes it.
void clickRow(ParamSyncTree* tree, QTreeWidgetItem* item)
{
    // A fatal assertion in a helper leaves just the helper. The calling test is marked failed but
    // goes on, so its later checks may fail as a consequence of the missing row.
    ASSERT_NE(item, nullptr);
    // A row below the visible part of the tree has to be scrolled in, and the pending layout
    // applied, before a mouse event at its box stands for a real click.
    tree->scrollToItem(item);
    QApplication::processEvents();
    QCheckBox* box = tree->getWidget(item)->checkBox();
    // The click lands near the left edge at half height, where the indicator is drawn. The middle
    // of a wide box could lie outside the area that reacts.
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
}

// The serialized form lets a test compare a whole item at once, so an unexpected change in any
// written member shows up. A member that is not written, such as ai_denoise, needs its own check.
QJsonObject saved(RenderConfig config)
{
    ProjectDataSerialize writer;
    return writer.serialRenderConfig(config);
}

class ParamSyncTest : public PanelTest {
protected:
    void SetUp() override
    {
        // The base version installs a hook that merely counts, so it has to run before the
        // replacement below; the other way round, no file would be written and fromFile() would
        // find nothing.
        PanelTest::SetUp();
        // Saves write the real project files, so that the test reads them back.
        auto saves = m_saves;
        DataManager::setProjectSaveHook([saves](velmor::PbMutexList<RenderConfig>& list) {
            ++*saves;
            ProjectManager::instance()->saveCurProjData(list);
        });
    }

    // Each item gets a fresh uuid, which addItem() of the base fixture does not give. The uuid
    // names the item's file, so two items without one would share a file name.
    int add(const ItemSpec& spec)
    {
        const int index = DataManager::instance()->getRenderConfigCount();
        RenderConfig config = makeItem(spec, index);
        config.source_info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        DataManager::instance()->addRenderConfig(config, false);
        return index;
    }
    // Returns a copy. A test changes an item by reading it here, editing the copy and writing it
    // back with put().
    static RenderConfig at(int index) { return DataManager::instance()->getRenderConfigByIndex(index); }
    static void put(const RenderConfig& config, int index)
    {
        DataManager::instance()->updateRenderConfig(config, index, false);
    }
    static void select(QList<int> indices) { DataManager::instance()->setSelectedIndex(indices); }

    // The item's configuration as its file in the project folder holds it.
    static RenderConfig fromFile(int index)
    {
        EXPECT_TRUE(ProjectManager::waitForSaves(60000)); // saves are written by the project's writer thread
        const QString folder = ProjectManager::instance()->curProjFolder() + QStringLiteral("/renderconfig/");
        QJsonObject json;
        ProjectDataDeserialize reader;
        RenderConfig config;
        // A missing or unreadable file is a non-fatal failure, so a configuration is still
        // returned, and the comparisons that follow may then fail because of it.
        EXPECT_TRUE(reader.readJsonFromFile(json, folder, at(index).source_info.uuid + QStringLiteral(".json")))
            << "item " << index << " was saved";
        EXPECT_TRUE(reader.deserialRenderConfig(config, json));
        return config;
    }

    // The default of -1 makes the current item the source, while any other number is taken as an
    // index into the store. The dialog is shown without its own event loop, so the test keeps
    // control and can click in it, and the caller owns it.
    std::unique_ptr<ParamSyncDialog> open(int source = -1)
    {
        auto dialog = std::make_unique<ParamSyncDialog>();
        dialog->enterPage(source);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }
};

// ---- The tree on its own ----

class ParamSyncTreeTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        tree = std::make_unique<ParamSyncTree>();
        tree->setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(QStringLiteral("ParamSyncDialog.qss")));
        tree->resize(460, 500);
        tree->show();
        // A fatal failure in SetUp keeps the test body from running, so no test clicks on a tree
        // that is not on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tree.get()));
        // The order of the top-level rows is fixed: select-all 0, media 1, audio 2, stabilisation
        // 3. The level test addresses the media group by its model row, so a row inserted before
        // it would shift that lookup.
        all = tree->addItem(nullptr, T::eItemSelectAll, false, QVariant());
        media = tree->addItem(nullptr, T::eItemMediaProcess, false, QVariant());
        for (T::eItemType type : { T::eItemDefringe, T::eItemMask, T::eItemFrameRate }) {
            mediaRows.push_back(tree->addItem(media, type, false, 0));
        }
        audio = tree->addItem(nullptr, T::eItemAudio, false, QVariant());
        noise = tree->addItem(audio, T::eItemNoiseLevel, false, 1);
        wind = tree->addItem(audio, T::eItemWindNoise, false, true);
        stab = tree->addItem(nullptr, T::eItemStabilization, false, 1);
        tree->expandAll();
        // Each test relies on this start: with every box checked, the first click on a row
        // unchecks it.
        tree->setAllChecked(true);
    }
    void TearDown() override
    {
        // The tree owns its items, so the raw row pointers of the fixture are invalid from here
        // on. It goes before the base clears the store and the history.
        tree.reset();
        PanelTest::TearDown();
    }
    // Checked, and the look of the box.
    std::pair<bool, QString> state(QTreeWidgetItem* item) const
    {
        // The look is kept twice, in the row and as a property of its box that a style sheet can
        // select on. Comparing them at each reading catches a box left with an old look after its
        // row changed.
        ParamSyncTreeItem* row = tree->getWidget(item);
        EXPECT_EQ(row->checkBox()->property("type").toString(), row->getCheckType());
        return { row->isChecked(), row->getCheckType() };
    }
    using S = std::pair<bool, QString>;
    // A partly checked box counts as not checked, so it differs from an unchecked one by its look
    // alone. Fully checked and unchecked boxes share one look and differ by the flag. Comparing
    // the pair tells all three states apart.
    const S on { true, QStringLiteral("new") };
    const S off { false, QStringLiteral("new") };
    const S mixed { false, QStringLiteral("mixed") };

    std::unique_ptr<ParamSyncTree> tree;
    QTreeWidgetItem* all = nullptr;
    QTreeWidgetItem* media = nullptr;
    std::vector<QTreeWidgetItem*> mediaRows;
    QTreeWidgetItem* audio = nullptr;
    QTreeWidgetItem* noise = nullptr;
    QTreeWidgetItem* wind = nullptr;
    QTreeWidgetItem* stab = nullptr;
};

// Runs as one sequence in which each step starts from the state the last one left, so steps cannot
// be moved or removed on their own. The middle row of the media group goes off and on again, then
// whole groups go off until nothing is checked.
TEST_F(ParamSyncTreeTest, ChecksFollowChildrenGroupsAndSelectAll)
{
    // One of three children unchecked: its group and select-all turn partial.
    clickRow(tree.get(), mediaRows[1]);
    EXPECT_EQ(state(mediaRows[1]), off);
    EXPECT_EQ(state(media), mixed);
    EXPECT_EQ(state(all), mixed);
    // The change goes up from the clicked row to its parent and to select-all. A neighbouring
    // group must not be touched by it.
    EXPECT_EQ(state(audio), on);

    // Checking the last unchecked child makes the group and select-all full.
    clickRow(tree.get(), mediaRows[1]);
    EXPECT_EQ(state(media), on);
    EXPECT_EQ(state(all), on);

    // Every child unchecked: the group is a plain unchecked box; with the other
    // group and the stabilisation row still full, select-all is partial.
    for (QTreeWidgetItem* row : mediaRows) {
        // All three children are checked at this point, so one click each clears them one by one.
        // The group passes through the partial state and ends plain.
        clickRow(tree.get(), row);
    }
    EXPECT_EQ(state(media), off);
    EXPECT_EQ(state(all), mixed);

    // A checked stabilisation row counts as full; unchecking it and the audio
    // group leaves nothing full or partial: select-all plain unchecked.
    clickRow(tree.get(), stab);
    EXPECT_EQ(state(all), mixed) << "audio is still full";
    // Clicking a group acts downwards as well: the audio group was full, so this unchecks both of
    // its children. The media group and the stabilisation row are off already, which leaves
    // nothing for select-all to count.
    clickRow(tree.get(), audio);
    EXPECT_EQ(state(noise), off);
    EXPECT_EQ(state(wind), off);
    EXPECT_EQ(state(all), off);

    // Stabilisation alone checked again: partial.
    clickRow(tree.get(), stab);
    EXPECT_EQ(state(all), mixed);

    // Clicking a partly checked group box checks it and all its children.
    clickRow(tree.get(), noise);
    // Both audio rows are off here, so this checks one of two and makes the group partial.
    EXPECT_EQ(state(audio), mixed);
    clickRow(tree.get(), audio);
    EXPECT_EQ(state(audio), on);
    EXPECT_EQ(state(noise), on);
    EXPECT_EQ(state(wind), on);
}

// Covers select-all acting on the rows, against the other test, where the rows act on select-all.
// Its three ways in are a click on the partial box, a click on the full box and the call from
// code.
TEST_F(ParamSyncTreeTest, SelectAllSetsEveryRowAndKeepsItsOwnState)
{
    clickRow(tree.get(), mediaRows[0]);
    ASSERT_EQ(state(all), mixed);
    // The partial select-all box is unchecked: the click checks everything.
    clickRow(tree.get(), all);
    EXPECT_EQ(state(all), on);
    for (QTreeWidgetItem* row : { media, mediaRows[0], mediaRows[1], mediaRows[2], audio, noise, wind, stab }) {
        EXPECT_EQ(state(row), on);
    }
    // The box is full after the previous click, so this one clears every row, groups and children
    // alike.
    clickRow(tree.get(), all);
    EXPECT_EQ(state(all), off);
    for (QTreeWidgetItem* row : { media, mediaRows[0], mediaRows[1], mediaRows[2], audio, noise, wind, stab }) {
        EXPECT_EQ(state(row), off);
    }
    // The call from code must leave the same state as the click, select-all's own box included;
    // SetUp depends on that.
    tree->setAllChecked(true);
    EXPECT_EQ(state(all), on);
    EXPECT_EQ(state(mediaRows[2]), on);
}

TEST_F(ParamSyncTreeTest, GroupRowsExpandAndCollapseThroughTheirButton)
{
    ParamSyncTreeItem* group = tree->getWidget(media);
    EXPECT_TRUE(group->expandButton()->isVisible());
    EXPECT_FALSE(tree->getWidget(all)->expandButton()->isVisible()) << "select-all has no button";
    EXPECT_FALSE(tree->getWidget(stab)->expandButton()->isVisible()) << "stabilisation has no children";
    EXPECT_FALSE(tree->getWidget(mediaRows[0])->expandButton()->isVisible());
    // The property names what a click will do, not the present state: an open group carries
    // "collapse", and once it is closed the button reads "expand".
    EXPECT_EQ(group->expandButton()->property("type").toString(), QStringLiteral("collapse"));

    QTest::mouseClick(group->expandButton(), Qt::LeftButton);
    EXPECT_FALSE(media->isExpanded());
    EXPECT_EQ(group->expandButton()->property("type").toString(), QStringLiteral("expand"));
    QTest::mouseClick(group->expandButton(), Qt::LeftButton);
    EXPECT_TRUE(media->isExpanded());
    EXPECT_EQ(group->expandButton()->property("type").toString(), QStringLiteral("collapse"));

    // Levels count from 1 at the top, and -1 stands for no row. The null and invalid arguments
    // below have defined answers: no type, not checked and an empty comment. Tests use this to
    // look up a row and read it without checking for null first.
    EXPECT_EQ(tree->getLevel(static_cast<QTreeWidgetItem*>(nullptr)), -1);
    EXPECT_EQ(tree->getLevel(media), 1);
    EXPECT_EQ(tree->getLevel(mediaRows[2]), 2);
    // The same answer has to come through the model: row 1 at the top is the media group, and its
    // child row 2 is the last of its three rows, so the level is 2.
    EXPECT_EQ(tree->getLevel(tree->model()->index(2, 0, tree->model()->index(1, 0))), 2);
    EXPECT_EQ(tree->getLevel(QModelIndex()), -1);
    EXPECT_EQ(tree->getItemType(nullptr), T::eItemNone);
    EXPECT_FALSE(tree->isChecked(static_cast<QTreeWidgetItem*>(nullptr)));
    EXPECT_TRUE(tree->getComment(static_cast<QTreeWidgetItem*>(nullptr)).isEmpty());
    vetest::saveScreenshot(tree.get(), QStringLiteral("setting_paramsync_tree"));
}

TEST_F(ParamSyncTreeTest, ValuesReadThroughTheirTypesTable)
{
    // The photo and VR180 flags are part of a case because the same value can read differently.
    // Stabilisation 2 is "Horizon Steady" for a video and "On" for a photo, and edit mode 3 is
    // "Panorama" or, with the VR180 flag, "VR180".
    struct Case {
        T::eItemType type;
        bool photo;
        bool vr180;
        QVariant value;
        const char* text;
    };
    // Includes values that have no name of their own. An aspect ratio of 1.5 and a stitch mode of
    // 3 fall back to their number, while a stitch mode of -1 reads "Normal". Two values may also
    // share a text, as colour spaces 2 and 3 do.
    const Case cases[] = {
        { T::eItemEditMode, false, false, 3, "Panorama" },
        { T::eItemEditMode, false, true, 3, "VR180" },
        { T::eItemEditMode, false, false, 4, "Reframe" },
        { T::eItemAspectRatio, false, false, 16.0f / 9.0f, "16:9" },
        { T::eItemAspectRatio, false, false, 2.35f, "2.35:1" },
        { T::eItemAspectRatio, false, false, 1.5f, "1.5" },
        { T::eItemStabilization, false, false, 2, "Horizon Steady" },
        { T::eItemStabilization, true, false, 2, "On" },
        { T::eItemStabilization, false, false, 3, "View Lock Steady" },
        { T::eItemDefringe, false, false, 2, "Manual" },
        { T::eItemFrameRate, false, false, 11, "3" },
        { T::eItemFrameRate, false, false, 4, "29.97" },
        { T::eItemFrameRate, false, false, 0, "Original" },
        { T::eItemStereoMode, false, true, 0, "Left Eye" },
        { T::eItemStereoMode, false, false, 0, "Monocular" },
        { T::eItemStereoMode, false, false, 1, "Monocular" },
        { T::eItemStereoMode, false, false, 5, "Parallel view" },
        { T::eItemStitchMode, false, false, -1, "Normal" },
        { T::eItemStitchMode, false, false, 2, "Lens Protector" },
        { T::eItemStitchMode, false, false, 3, "3" },
        { T::eItemStitchEnhancement, false, false, 1, "Optical Flow" },
        { T::eItemColorSpace, false, false, 2, "HDR - Rec.2020 HLG" },
        { T::eItemColorSpace, false, false, 3, "HDR - Rec.2020 HLG" },
        { T::eItemColorSpace, false, false, 1, "VM-Log" },
        { T::eItemColorStrength, false, false, 55, "55" },
        { T::eItemNoiseLevel, false, false, 3, "High" },
        { T::eItemLogoPosition, false, false, true, "Top" },
        { T::eItemLogoPosition, false, false, false, "Bottom" },
        { T::eItemInvert, false, true, true, "On" },
        { T::eItemDashboardSlope, false, false, false, "Off" },
        { T::eItemConvergence, false, true, -12, "-12" },
        { T::eItemColorStyle, false, false, QStringLiteral("Film"), "Film" },
    };
    for (const Case& c : cases) {
        // This flag belongs to the tree and is not an argument of addItem, so it has to be set
        // before the row is added. It stays set afterwards, which is why each case sets it, false
        // included.
        tree->setVr180(c.vr180);
        QTreeWidgetItem* item = tree->addItem(audio, c.type, c.photo, c.value);
        EXPECT_EQ(tree->getComment(item), QString::fromUtf8(c.text))
            << "type " << c.type << " value " << c.value.toString().toStdString();
        // The row keeps the value it was given beside the text made from it, so turning it into
        // words loses nothing.
        EXPECT_EQ(tree->getWidget(item)->getValue(), c.value);
    }
    // No value: no comment.
    EXPECT_TRUE(tree->getComment(audio).isEmpty());

    // Captions: from the language, line breaks removed; none outside the types.
    EXPECT_EQ(T::getItemTypeCaption(T::eItemSelectAll), QStringLiteral("Select All"));
    EXPECT_EQ(T::getItemTypeCaption(T::eItemDefringe), QStringLiteral("Defringe"));
    // Two row types stand for the colour correction, one of them within stitching, and they must
    // read alike.
    EXPECT_EQ(T::getItemTypeCaption(T::eItemStitchColorCorrection), T::getItemTypeCaption(T::eItemColorCorrection));
    EXPECT_FALSE(T::getItemTypeCaption(T::eItemWindNoise).contains(QLatin1Char('\n')));
    // Goes through the type numbers one by one, so the types between these two must stay without
    // gaps. A type added in between fails here until it has a caption.
    for (int type = T::eItemSelectAll; type <= T::eItemLogoPosition; ++type) {
        const QString caption = T::getItemTypeCaption(T::eItemType(type));
        EXPECT_FALSE(caption.isEmpty()) << "type " << type << " has its text";
        EXPECT_FALSE(caption.contains(QLatin1Char('_'))) << caption.toStdString();
    }
    EXPECT_TRUE(T::getItemTypeCaption(T::eItemNone).isEmpty());
    EXPECT_TRUE(T::getItemTypeCaption(T::eItemType(53)).isEmpty());

    // A caption row has no type and no value.
    QTreeWidgetItem* plain = tree->addItem(nullptr, QStringLiteral("Plain"));
    EXPECT_EQ(tree->getItemType(plain), T::eItemNone);
    EXPECT_EQ(tree->getWidget(plain)->checkBox()->text(), QStringLiteral("Plain"));
}

TEST_F(ParamSyncTreeTest, LongValuesAreElidedToTheRowsRoom)
{
    const QString path = QStringLiteral("/home/user/very/long/folder/name/for/a/custom/logo/that/does/not/fit/"
                                        "into/the/row/of/the/tree/at/all/logo.png");
    QTreeWidgetItem* item = tree->addItem(audio, T::eItemLogoStyle, false, path);
    ParamSyncTreeItem* row = tree->getWidget(item);
    const QString shown = tree->getComment(item);
    // getComment gives the text as the row shows it, which for a long value is not the value
    // itself.
    EXPECT_NE(shown, path);
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home"))) << "elided in the middle";
    EXPECT_TRUE(shown.endsWith(QStringLiteral("logo.png")));
    // The width is measured in the label's own font, as another font would give another length.
    // The room is the row's width less its offset from the left, so a text that just fits without
    // that offset would still be too long.
    EXPECT_LE(row->commentLabel()->fontMetrics().horizontalAdvance(shown), row->width() - row->x());
}

// ---- The dialog over the store ----

TEST_F(ParamSyncTest, RowsOfferedPerFamily)
{
    using Shape = std::vector<std::pair<int, std::vector<int>>>;
    // The edit runs on the stored item after it was added, so one camera family can be tested in
    // several states. The rows are in the form that shape() returns.
    struct Case {
        const char* name;
        ItemSpec spec;
        std::function<void(RenderConfig&)> edit;
        Shape rows;
    };
    // The order is part of the expectation: 34 stands before 33 because the rows are compared in
    // the order shown, not sorted by number.
    const std::vector<int> dash { 30, 31, 32, 34, 33, 35, 36, 37, 38, 39 };
    const std::vector<int> logo { 49, 50, 51, 52 };
    const auto keep = [](RenderConfig&) {};
    // AI denoise of a lone RAW still is offered as the build's edition decides.
    const bool aiDenoise = SettingParamManager::isMediaProcGroupValidate(makeItem(dngPhoto(), 0), 5);
#ifdef VE_TEST_MAKER_EDITION
    EXPECT_TRUE(aiDenoise);
#endif
    // Reading the cases against each other shows the rules. The photo cases lack rows 7, 29 and
    // 40, which the video cases all have, and they alone have row 6. Row 5 appears just for the
    // single-lens video with key frames. The stereo video loses row 19 when its stereo mode is 1.
    const std::vector<Case> cases = {
        { "two-lens video", tarvoMaxVideo(), keep,
            { { 1, {} }, { 2, { 3, 4 } }, { 7, {} }, { 8, { 10, 16 } }, { 22, { 23, 24, 25, 26, 28 } }, { 29, dash },
                { 40, { 41, 42, 43, 44 } }, { 45, { 46, 47 } }, { 48, logo } } },
        { "two-lens video, defringe on, no optical flow, dashboard off", tarvoMaxVideo(),
            [](RenderConfig& c) {
                // Three switches change three groups against the case above. Defringe on adds rows
                // 11 and 12 after row 10, optical flow off removes row 26, and the dashboard off
                // leaves its group with the switch, row 30, alone.
                c.defringe_on = true;
                c.optical_flow_on = false;
                c.gps_switch.is_enable = false;
            },
            { { 1, {} }, { 2, { 3, 4 } }, { 7, {} }, { 8, { 10, 11, 12, 16 } }, { 22, { 23, 24, 25, 28 } },
                { 29, { 30 } }, { 40, { 41, 42, 43, 44 } }, { 45, { 46, 47 } }, { 48, logo } } },
        { "stereo video", stereoVideo(), keep,
            { { 1, {} }, { 7, {} }, { 8, { 17, 18, 19 } }, { 29, dash }, { 40, { 44 } } } },
        { "stereo video, monocular", stereoVideo(), [](RenderConfig& c) { c.stereo_mode = 1; },
            { { 1, {} }, { 7, {} }, { 8, { 17, 18 } }, { 29, dash }, { 40, { 44 } } } },
        { "VR180 video", vr180Video(), keep,
            { { 1, {} }, { 2, { 3, 4 } }, { 7, {} }, { 8, { 10, 20, 13, 16, 17, 19 } }, { 22, { 23, 24, 28 } },
                { 29, dash }, { 40, { 41, 42, 43, 44 } } } },
        { "panorama photo", panoramaPhoto(), keep,
            { { 1, {} }, { 2, { 3, 4, 6 } }, { 8, { 10 } }, { 22, { 23, 24, 25, 26, 27, 28 } }, { 48, logo } } },
        { "single-lens video with key frames", singleLensVideo(), keep,
            { { 1, {} }, { 2, { 3, 4, 5 } }, { 7, {} }, { 8, { 10, 16 } }, { 22, { 23, 24 } }, { 29, dash },
                { 40, { 41, 42, 43, 44 } } } },
        { "single-lens video without key frames", singleLensVideo(), [](RenderConfig& c) { c.use_key_frames = false; },
            { { 1, {} }, { 2, { 3, 4 } }, { 7, {} }, { 8, { 10, 16 } }, { 22, { 23, 24 } }, { 29, dash },
                { 40, { 41, 42, 43, 44 } } } },
        { "RAW photo", dngPhoto(), keep,
            { { 1, {} }, { 2, { 3, 4, 6 } }, { 8, aiDenoise ? std::vector<int> { 10, 21 } : std::vector<int> { 10 } },
                { 22, { 23, 24, 25, 26, 27, 28 } }, { 48, logo } } },
        { "second brand's VR180 photo, monocular", quindleVr180Photo(), [](RenderConfig& c) { c.stereo_mode = 0; },
            { { 1, {} }, { 2, { 3, 4, 6 } }, { 8, { 10, 20, 13, 17 } }, { 22, { 23, 24, 27, 28 } } } },
        { "second brand's VR180 photo, side by side", quindleVr180Photo(), keep,
            { { 1, {} }, { 2, { 3, 4, 6 } }, { 8, { 10, 20, 13, 17, 19 } }, { 22, { 23, 24, 28 } } } },
    };
    for (const Case& c : cases) {
        // Emptying the store makes the added item the current one, which is what the dialog opens
        // on by default. Without it, items of earlier cases would pile up.
        DataManager::instance()->clear();
        const int index = add(c.spec);
        RenderConfig config = at(index);
        c.edit(config);
        // The edited copy has to be stored before the dialog opens, because the rows are built
        // from the stored item when the dialog enters its page.
        put(config, index);
        auto dialog = open();
        EXPECT_EQ(shape(dialog->tree()), c.rows) << c.name;
        // Everything starts checked and expanded.
        QTreeWidgetItemIterator it(dialog->tree());
        for (; *it; ++it) {
            EXPECT_TRUE(dialog->tree()->isChecked(*it)) << c.name;
            EXPECT_TRUE((*it)->childCount() == 0 || (*it)->isExpanded()) << c.name;
        }
        if (QString::fromLatin1(c.name) == QLatin1String("VR180 video")) {
            vetest::saveScreenshot(dialog.get(), QStringLiteral("setting_paramsync_dialog_vr180"));
        }
    }
}

TEST_F(ParamSyncTest, TheSourcesValuesAreShown)
{
    const int index = add(tarvoMaxVideo());
    RenderConfig c = at(index);
    // A cylindrical projection is shown as "Reframe", not by a name of its own. The planar
    // projection that makeItem sets reads the same in a later test.
    c.proj_mode = RenderConfig::PROJECTION_CYLINDRICAL;
    c.aspect_ratio = 0.75f;
    // The mode and the horizon switch are set together because one row stands for both; with both
    // set, it reads "Horizon Steady".
    c.stab_mode = RenderConfig::STAB_ANTI_SHAKE;
    c.gravity_correction = true;
    c.defringe_on = true;
    c.defringe_manual_mode = true;
    c.em_videoType = 10;
    c.lens_cover_mode = 1;
    // Both stitching switches are on, and the row can show just one name. Dynamic stitching wins
    // over optical flow.
    c.optical_flow_on = true;
    c.use_dynamic_stitch = true;
    c.output_color_space = 3;
    // The colour style shows the file's name without folder and extension, so this path reads
    // "Warm Film".
    c.cur_LUT = QStringLiteral("/luts/Warm Film.cube");
    // The strength is shown in whole percent, cut and not rounded: 0.559 is 55.9 percent and reads
    // 55, where rounding would give 56.
    c.lut_strength = 0.559f;
    c.noise_reduction_level = 2;
    c.logo_path = std::string(kLogoPrefix) + "2.png";
    c.logo_fov = 45.5f;
    put(c, index);
    auto dialog = open();
    ParamSyncTree* tree = dialog->tree();
    const std::map<T::eItemType, QString> want = {
        { T::eItemEditMode, QStringLiteral("Reframe") },
        { T::eItemAspectRatio, QStringLiteral("3:4") },
        { T::eItemStabilization, QStringLiteral("Horizon Steady") },
        { T::eItemDefringe, QStringLiteral("Manual") },
        { T::eItemFrameRate, QStringLiteral("120") },
        { T::eItemStitchMode, QStringLiteral("Dive Mode") },
        { T::eItemStitchEnhancement, QStringLiteral("Dynamic Stitching") },
        { T::eItemColorSpace, QStringLiteral("HDR - Rec.2020 HLG") },
        { T::eItemColorStyle, QStringLiteral("Warm Film") },
        { T::eItemColorStrength, QStringLiteral("55") },
        { T::eItemNoiseLevel, QStringLiteral("Medium") },
        { T::eItemLogoStyle, QStringLiteral("Style2") },
        { T::eItemLogoSize, QStringLiteral("45.5") },
        { T::eItemDashboardSwitch, QStringLiteral("On") },
    };
    for (const auto& [type, text] : want) {
        // A row that is not offered does not crash this lookup: the null item gives an empty text,
        // which fails against the expected one and names the type.
        EXPECT_EQ(tree->getComment(findRow(tree, type)), text) << "type " << type;
    }
    EXPECT_TRUE(tree->getComment(findRow(tree, T::eItemSelectAll)).isEmpty());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Sync to Selected"));
    EXPECT_EQ(dialog->noticeLabel()->text(), QStringLiteral("Synchronize batch settings to selected files"));
    EXPECT_EQ(dialog->pasteButton()->text(), QStringLiteral("Paste"));
    EXPECT_EQ(dialog->size(), QSize(482, 598));
    EXPECT_EQ(dialog->pasteButton()->size(), QSize(92, 32));
    EXPECT_FALSE(dialog->findChild<QWidget*>(QStringLiteral("titleBar"))->isVisible());
    EXPECT_TRUE(dialog->styleSheet().contains(QLatin1String("#pasteBtn"))) << "the dialog's style sheet";
    EXPECT_EQ(dialog->pasteButton()->property("type").toString(), QStringLiteral("green"));
    vetest::saveScreenshot(dialog.get(), QStringLiteral("setting_paramsync_dialog"));

    // No LUT reads "None".
    c.cur_LUT.clear();
    put(c, index);
    // The open dialog does not follow the store, so it has to enter its page again to show the
    // change. Rows are looked up afresh afterwards, as pointers to the earlier ones may no longer
    // be valid.
    dialog->enterPage(-1);
    EXPECT_EQ(tree->getComment(findRow(tree, T::eItemColorStyle)), QStringLiteral("None"));
}

TEST_F(ParamSyncTest, LogoStyleTexts)
{
    const std::string prefix = kLogoPrefix;
    // Behind the prefix, the text runs up to the first dot, so "12.x.png" gives "Style12". Without
    // a dot all of the rest is used, as for "7", and when the dot comes first the rest is kept
    // whole, which gives "Style.png". An empty path reads "None", and a path without the prefix is
    // shown as it is.
    const std::pair<std::string, QString> cases[] = {
        { "", QStringLiteral("None") },
        { prefix + "2.png", QStringLiteral("Style2") },
        { prefix + ".png", QStringLiteral("Style.png") },
        { prefix + "7", QStringLiteral("Style7") },
        { prefix + "12.x.png", QStringLiteral("Style12") },
        { "/home/u/my.logo.png", QStringLiteral("/home/u/my.logo.png") },
        { ":/images/images/setting/orvane/logo_style2.png", QStringLiteral(":/images/images/setting/orvane/logo_style2.png") },
    };
    for (const auto& [path, text] : cases) {
        EXPECT_EQ(ParamSyncDialog::logoStyleText(path), text) << path;
    }
}

// Each copy rule against a source whose every member differs from the
// target's: the target's saved form changes in exactly the named members.
TEST_F(ParamSyncTest, EachRowCopiesExactlyItsMembers)
{
    RenderConfig source;
    source.source_info.media_type = SourceInfo::MEDIA_TYPE_IMAGE; // the view records stay out of row 3
    // The values need no meaning beyond differing from a default configuration. One that equalled
    // its default would let a forgotten copy pass unnoticed, so a new member must get a
    // non-default value here too.
    source.proj_mode = 4;
    source.use_cylinder_projection_mode = true;
    source.aspect_ratio = 1.0f;
    source.mainview_params_equi = { 1, 2, 3, 4, -0.1f, 5, 6 };
    source.mainview_params_reframe = { 7, 8, 9, 10, -0.2f, 11, 12 };
    source.use_key_frames = false;
    source.stab_mode = 2;
    source.gravity_correction = false;
    source.defringe_on = true;
    source.defringe_manual_mode = true;
    source.defringe_fill_color_neighbourhood = true;
    source.defringe_use_chroma_similarity = true;
    source.use_mask = true;
    source.do_flip = true;
    source.em_videoType = 7;
    source.stereo_mode = 4;
    source.color_correction_on = true;
    source.parallax_adjust = 33;
    source.lens_cover_mode = 2;
    source.use_advanced_stitch_options = true;
    source.seam_width = 9;
    source.use_shell_optimization = false;
    source.optical_flow_on = false;
    source.use_dynamic_stitch = true;
    source.use_closeup_optimization = true;
    source.gps_switch.is_enable = false;
    // Pointers into the source let one loop fill all ten cells. The compass is filled although no
    // row copies it, so a copy that took the whole dashboard would show up as an extra change.
    RenderConfig::GpsCellInfo* cells[] = { &source.gps_switch.logoIcon, &source.gps_switch.date,
        &source.gps_switch.timer, &source.gps_switch.speedometer, &source.gps_switch.gpsRoute,
        &source.gps_switch.latAndLon, &source.gps_switch.distance, &source.gps_switch.elevation,
        &source.gps_switch.slope, &source.gps_switch.compass };
    // Each cell gets its own x, 0.1 for the date and 0.2 for the timer. A row that copied the
    // wrong cell would therefore not match.
    for (int i = 0; i < 10; ++i) {
        *cells[i] = { true, 0.1f * i, 0.2f, 0.3f, 4, 32 };
    }
    source.output_color_space = 2;
    source.use_lut = false;
    source.cur_LUT = QStringLiteral("/luts/a.cube");
    source.lut_strength = 0.4f;
    source.use_color_adjust = true;
    for (int i = 0; i < 12; ++i) {
        source.color_adjust_params[i] = 100.0f + i;
    }
    source.noise_reduction_level = 3;
    source.wind_noise_reduction = true;
    source.logo_path = "/l.png";
    source.logo_fov = 50;
    source.logo_rotation = 90;
    source.logo_is_top = true;

    // The untouched default configuration is the target of each rule. Its saved form is the
    // starting point, and the source's saved form supplies the values that a rule should bring
    // over.
    const RenderConfig base;
    const QJsonObject before = saved(base);
    const QJsonObject from = saved(source);
    using Keys = std::vector<const char*>;
    // Some members belong to more than one row: the gravity correction goes with stabilisation and
    // with its own row, and the colour correction with two rows. The entries with an empty list
    // copy nothing themselves; for select-all and the media group, the rows below them do the
    // work.
    const std::vector<std::pair<T::eItemType, Keys>> cases = {
        { T::eItemEditMode, { "proj_mode", "use_cylinder_projection_mode" } },
        { T::eItemAspectRatio, { "aspect_ratio" } },
        { T::eItemFov, { "mainview_params_reframe", "use_key_frames" } },
        { T::eItemStabilization, { "stab_mode", "gravity_correction" } },
        { T::eItemDefringe, { "defringe_on", "defringe_manual_mode" } },
        { T::eItemColorCompensation, { "defringe_fill_color_neighbourhood" } },
        { T::eItemEdgeColorProtection, { "defringe_use_chroma_similarity" } },
        { T::eItemMask, { "use_mask" } },
        { T::eItemInvert, { "do_flip" } },
        { T::eItemFrameRate, { "em_videoType" } },
        { T::eItemStereoMode, { "stereo_mode" } },
        { T::eItemColorCorrection, { "color_correction_on" } },
        { T::eItemStitchColorCorrection, { "color_correction_on" } },
        { T::eItemConvergence, { "parallax_adjust" } },
        { T::eItemStitchMode, { "lens_cover_mode" } },
        { T::eItemCustomStitch, { "use_advanced_stitch_options", "seam_width", "use_shell_optimization" } },
        { T::eItemStitchEnhancement, { "use_dynamic_stitch", "optical_flow_on" } },
        { T::eItemCloseUp, { "use_closeup_optimization" } },
        { T::eItemGravityCorrection, { "gravity_correction" } },
        { T::eItemColorSpace, { "output_color_space" } },
        { T::eItemColorStyle, { "use_lut", "cur_LUT" } },
        { T::eItemColorStrength, { "lut_strength" } },
        { T::eItemNoiseLevel, { "noise_reduction_level" } },
        { T::eItemWindNoise, { "wind_noise_reduction" } },
        { T::eItemLogoStyle, { "logo_path" } },
        { T::eItemLogoSize, { "logo_fov" } },
        { T::eItemLogoRotation, { "logo_rotation" } },
        { T::eItemLogoPosition, { "logo_is_top" } },
        { T::eItemSelectAll, {} },
        { T::eItemMediaProcess, {} },
        { T::eItemDenoise, {} },
        { T::eItemSharpen, {} },
        { T::eItemProjection, {} },
    };
    for (const auto& [type, keys] : cases) {
        // A fresh target for each rule keeps the effect of one row apart from that of the row
        // before.
        RenderConfig target = base;
        ParamSyncDialog::syncItem(type, source, target);
        // Starting from the unchanged form and replacing just the named keys makes one comparison
        // catch both errors, a member left out and a member copied that does not belong to the
        // row.
        QJsonObject want = before;
        for (const char* key : keys) {
            // A misspelt key would read as undefined and quietly spoil the expected object, so the
            // key must exist in the source's form first.
            ASSERT_TRUE(from.contains(QLatin1String(key))) << key;
            want[QLatin1String(key)] = from[QLatin1String(key)];
        }
        EXPECT_EQ(saved(target), want) << "type " << type;
    }

    // Composition: the reframed view whole, only the angles of the other.
    RenderConfig target;
    ParamSyncDialog::syncItem(T::eItemComposition, source, target);
    EXPECT_EQ(saved(target)["mainview_params_reframe"], from["mainview_params_reframe"]);
    // The view record starts with roll, pitch, yaw and fov, so the source's { 1, 2, 3, 4, ... }
    // brings 1, 2 and 3 across while its fov of 4 must stay behind.
    EXPECT_EQ(target.mainview_params_equi.roll, 1);
    EXPECT_EQ(target.mainview_params_equi.pitch, 2);
    EXPECT_EQ(target.mainview_params_equi.yaw, 3);
    EXPECT_EQ(target.mainview_params_equi.fov, base.mainview_params_equi.fov);

    // AI denoise is not in the file.
    source.ai_denoise = true;
    target = base;
    // Because the saved form cannot show this member, it is read directly, and the saved form must
    // come out unchanged.
    ParamSyncDialog::syncItem(T::eItemAiDenoise, source, target);
    EXPECT_TRUE(target.ai_denoise);
    EXPECT_EQ(saved(target), before);

    // The colour adjustment: entries 0 and 9 stay the target's.
    target = base;
    // The target is filled with a value the source does not hold, so an entry that was left alone
    // can be told from one that was copied: entry 1 becomes 101, while entries 0 and 9 stay -1.
    target.color_adjust_params.assign(12, -1.0f);
    ParamSyncDialog::syncItem(T::eItemColorAdjustment, source, target);
    EXPECT_TRUE(target.use_color_adjust);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(target.color_adjust_params[i], i == 0 || i == 9 ? -1.0f : 100.0f + i) << i;
    }

    // Dashboard: the switch alone, or one whole cell per row; the compass has none.
    target = base;
    ParamSyncDialog::syncItem(T::eItemDashboardSwitch, source, target);
    EXPECT_FALSE(target.gps_switch.is_enable);
    // The source's date cell is enabled, so a false here proves that the switch did not take the
    // cells along.
    EXPECT_FALSE(target.gps_switch.date.enable);
    // Pointers to members pair each row with its cell, so one loop can copy, read and compare any
    // of them. A new dashboard row needs one more line here.
    const std::pair<T::eItemType, RenderConfig::GpsCellInfo RenderConfig::GpsSwitch::*> cellRows[] = {
        { T::eItemDashboardLogo, &RenderConfig::GpsSwitch::logoIcon },
        { T::eItemDashboardDate, &RenderConfig::GpsSwitch::date },
        { T::eItemDashboardTimer, &RenderConfig::GpsSwitch::timer },
        { T::eItemDashboardSpeedometer, &RenderConfig::GpsSwitch::speedometer },
        { T::eItemDashboardRoute, &RenderConfig::GpsSwitch::gpsRoute },
        { T::eItemDashboardLatLon, &RenderConfig::GpsSwitch::latAndLon },
        { T::eItemDashboardDistance, &RenderConfig::GpsSwitch::distance },
        { T::eItemDashboardElevation, &RenderConfig::GpsSwitch::elevation },
        { T::eItemDashboardSlope, &RenderConfig::GpsSwitch::slope },
    };
    ProjectDataSerialize writer;
    for (const auto& [type, member] : cellRows) {
        target = base;
        ParamSyncDialog::syncItem(type, source, target);
        RenderConfig expect = base;
        expect.gps_switch.*member = source.gps_switch.*member;
        // The whole dashboard is compared, not just the one cell, so a row that also changed the
        // main switch or another cell would fail.
        EXPECT_EQ(writer.serialGpsParams(target.gps_switch), writer.serialGpsParams(expect.gps_switch))
            << "type " << type;
        // Read directly as well, because two equal saved forms alone would not prove that the
        // enabled cell arrived.
        EXPECT_TRUE((target.gps_switch.*member).enable);
    }
}

// The whole paste over mixed families: checked rows reach every selected
// item but the source, unchecked ones do not, and the saved files agree.
TEST_F(ParamSyncTest, PasteCopiesTheCheckedRowsToTheSelectedItems)
{
    // The order of adding matters: the item added last is the current one and so becomes the
    // source of the paste. The stereo video is left out of the selection later and serves as the
    // control.
    const int vr180 = add(vr180Video());
    const int photo = add(panoramaPhoto());
    const int stereo = add(stereoVideo());
    const int video = add(tarvoMaxVideo());
    const int source = add(tarvoMaxVideo()); // current
    ASSERT_EQ(DataManager::instance()->getCurSourceInfoIndex(), source);

    for (int target : { vr180, photo, stereo, video }) {
        RenderConfig c = at(target);
        // The targets get values that neither the defaults nor the source have. That makes the
        // kept entries 0 and 9 visible, and a yaw going from -30 to 40 shows that the view was
        // really copied.
        c.color_adjust_params.assign(12, -5.0f);
        c.mainview_params_equi.yaw = -30;
        put(c, target);
    }
    RenderConfig s = at(source);
    s.proj_mode = RenderConfig::PROJECTION_CYLINDRICAL;
    s.use_cylinder_projection_mode = true;
    s.aspect_ratio = 1.0f;
    s.mainview_params_equi.yaw = 40;
    s.mainview_params_reframe.fov = 80;
    s.stab_mode = RenderConfig::STAB_ANTI_SHAKE;
    s.gravity_correction = true;
    s.defringe_on = true;
    s.defringe_fill_color_neighbourhood = true;
    s.em_videoType = 5;
    s.color_correction_on = true;
    s.lens_cover_mode = 1;
    s.use_advanced_stitch_options = true;
    s.seam_width = 7;
    s.use_dynamic_stitch = true;
    s.use_closeup_optimization = true;
    s.gps_switch.date = { true, 0.25f, 0.5f, 0.2f, 1, 32 };
    s.output_color_space = 1;
    s.cur_LUT = QStringLiteral("Film.cube"); // the file keeps a name in the LUT folder
    s.lut_strength = 0.55f;
    s.use_color_adjust = true;
    for (int i = 0; i < 12; ++i) {
        // Entry i holds i + 1, so after the paste entry 1 must be 2 and entry 11 must be 12, while
        // entries 0 and 9 keep the target's -5.
        s.color_adjust_params[i] = float(i + 1);
    }
    s.noise_reduction_level = 2;
    s.wind_noise_reduction = true;
    s.logo_path = std::string(kLogoPrefix) + "2.png";
    s.logo_fov = 45;
    s.logo_rotation = 12;
    s.logo_is_top = true;
    put(s, source);
    // Taken after the last edit of the source and before the dialog opens, so any later difference
    // comes from the dialog or the paste.
    const QJsonObject sourceBefore = saved(at(source));
    const QJsonObject stereoBefore = saved(at(stereo));
    std::map<int, RenderConfig> before;
    for (int target : { vr180, photo, video }) {
        before[target] = at(target);
    }

    auto dialog = open();
    ParamSyncTree* tree = dialog->tree();
    // The user unchecks the stitching group and the logo size.
    clickRow(tree, findRow(tree, T::eItemStitch));
    // One child of the logo group goes off while its other rows stay on, which makes the group
    // partial. A partial group must still copy its checked rows.
    clickRow(tree, findRow(tree, T::eItemLogoSize));
    EXPECT_EQ(tree->getWidget(findRow(tree, T::eItemLogo))->getCheckType(), QStringLiteral("mixed"));
    EXPECT_EQ(tree->getWidget(findRow(tree, T::eItemSelectAll))->getCheckType(), QStringLiteral("mixed"));
    vetest::saveScreenshot(dialog.get(), QStringLiteral("setting_paramsync_dialog_unchecked"));

    // The selection of the moment of the paste counts; 99 is no item.
    select({ vr180, photo, video, source, 99 });
    const int savesBefore = saves();
    QTest::mouseClick(dialog->pasteButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // Five indices are selected. The source and the index without an item drop out, which leaves
    // three stored items and three saves.
    EXPECT_EQ(saves() - savesBefore, 3) << "one save per stored item";
    EXPECT_EQ(steps(), 0) << "no undo step";
    EXPECT_EQ(DataManager::instance()->getRenderConfigCount(), 5);

    EXPECT_EQ(saved(at(source)), sourceBefore) << "the source is not written";
    EXPECT_EQ(saved(at(stereo)), stereoBefore) << "an item not selected is not written";

    for (int target : { vr180, photo, video }) {
        SCOPED_TRACE(target);
        // Each check runs on the item in the store and on the one read back from its file, so a
        // paste that changed memory but saved an older state would fail.
        for (const RenderConfig& t : { at(target), fromFile(target) }) {
            // Checked rows, whatever the target's family.
            EXPECT_EQ(t.proj_mode, RenderConfig::PROJECTION_CYLINDRICAL);
            EXPECT_TRUE(t.use_cylinder_projection_mode);
            EXPECT_EQ(t.aspect_ratio, 1.0f);
            EXPECT_EQ(t.mainview_params_equi.yaw, 40) << "the views go with the edit mode";
            EXPECT_EQ(t.mainview_params_reframe.fov, 80);
            EXPECT_EQ(t.stab_mode, RenderConfig::STAB_ANTI_SHAKE);
            EXPECT_TRUE(t.gravity_correction);
            EXPECT_TRUE(t.defringe_on);
            EXPECT_TRUE(t.defringe_fill_color_neighbourhood);
            EXPECT_EQ(t.em_videoType, 5);
            EXPECT_TRUE(t.gps_switch.date.enable);
            // Compared with a tolerance, since the number may have gone through the file's text
            // form and back.
            EXPECT_FLOAT_EQ(t.gps_switch.date.x, 0.25f);
            EXPECT_EQ(t.gps_switch.date.alignVert, 32);
            EXPECT_EQ(t.output_color_space, 1);
            EXPECT_EQ(t.cur_LUT, QStringLiteral("Film.cube"));
            EXPECT_FLOAT_EQ(t.lut_strength, 0.55f);
            EXPECT_TRUE(t.use_color_adjust);
            for (int i = 0; i < 12; ++i) {
                EXPECT_EQ(t.color_adjust_params[i], i == 0 || i == 9 ? -5.0f : float(i + 1)) << i;
            }
            EXPECT_EQ(t.noise_reduction_level, 2);
            EXPECT_TRUE(t.wind_noise_reduction);
            EXPECT_EQ(t.logo_path, s.logo_path);
            EXPECT_EQ(t.logo_rotation, 12);
            EXPECT_TRUE(t.logo_is_top);
            // Unchecked rows: the stitching group and the logo size.
            EXPECT_EQ(t.lens_cover_mode, before[target].lens_cover_mode);
            // The targets were not given values for these stitching members, so their defaults are
            // what must be found. The stitch mode above and the logo size below are compared with
            // the copy taken before the paste.
            EXPECT_FALSE(t.use_advanced_stitch_options);
            EXPECT_EQ(t.seam_width, 0);
            EXPECT_FALSE(t.use_dynamic_stitch);
            EXPECT_FALSE(t.use_closeup_optimization);
            EXPECT_FALSE(t.color_correction_on);
            EXPECT_EQ(t.logo_fov, before[target].logo_fov);
        }
        // The item stays itself.
        EXPECT_EQ(at(target).source_info.uuid, before[target].source_info.uuid);
        // The paste writes settings into an item that keeps its own source information. A
        // whole-item copy would turn the target into a second item with the source's uuid, and
        // both would then save to one file.
        EXPECT_EQ(at(target).source_info.media_kind, before[target].source_info.media_kind);
    }
}

TEST_F(ParamSyncTest, CancelChangesNothing)
{
    const int target = add(vr180Video());
    const int source = add(tarvoMaxVideo());
    RenderConfig s = at(source);
    // Values other than the defaults give the paste something to change. With two equal items, a
    // cancel that pasted by mistake would go unseen.
    s.aspect_ratio = 1.0f;
    s.noise_reduction_level = 3;
    put(s, source);
    const QJsonObject targetBefore = saved(at(target));
    select({ target, source });

    auto dialog = open();
    // A box is changed first, to show that choices made in the dialog are dropped with it and
    // reach neither the store nor a file.
    clickRow(dialog->tree(), findRow(dialog->tree(), T::eItemAudio));
    const int savesBefore = saves();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(saved(at(target)), targetBefore);
    EXPECT_EQ(saves(), savesBefore);

    // The second way out is closing the window. The new dialog is opened before the assignment
    // destroys the old one.
    dialog = open();
    dialog->close();
    EXPECT_EQ(saved(at(target)), targetBefore);
    EXPECT_EQ(saves(), savesBefore);
}

TEST_F(ParamSyncTest, UncheckedGroupsAndEditModeLeaveTheirMembers)
{
    const int target = add(tarvoMaxVideo());
    const int source = add(tarvoMaxVideo());
    RenderConfig s = at(source);
    s.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    s.mainview_params_equi.pitch = 20;
    s.mainview_params_reframe.yaw = 50;
    s.aspect_ratio = 2.0f;
    // Every group that is unchecked below has at least one member changed here, so a value that
    // leaked through would differ from the target's.
    s.stab_mode = RenderConfig::STAB_FULL_LOCK;
    s.gravity_correction = false;
    s.noise_reduction_level = 3;
    s.wind_noise_reduction = true;
    s.logo_rotation = 33;
    put(s, source);
    const RenderConfig t0 = at(target);
    select({ target });

    auto dialog = open();
    ParamSyncTree* tree = dialog->tree();
    // Equirectangular: no dashboard group.
    EXPECT_EQ(findRow(tree, T::eItemDashboard), nullptr);
    // Four clicks, two kinds of row: edit mode and stabilisation are single rows, while audio and
    // logo are groups whose click clears all of their children.
    clickRow(tree, findRow(tree, T::eItemEditMode));
    clickRow(tree, findRow(tree, T::eItemStabilization));
    clickRow(tree, findRow(tree, T::eItemAudio));
    clickRow(tree, findRow(tree, T::eItemLogo));
    QTest::mouseClick(dialog->pasteButton(), Qt::LeftButton);

    // Reading the file also shows that the paste was saved. The aspect ratio is the positive check
    // that it ran at all; without it, the unchanged members would prove nothing.
    const RenderConfig t = fromFile(target);
    EXPECT_EQ(t.aspect_ratio, 2.0f) << "the rest of the group still copies";
    EXPECT_EQ(t.proj_mode, t0.proj_mode);
    EXPECT_EQ(t.mainview_params_equi.pitch, t0.mainview_params_equi.pitch) << "views stay with the edit mode";
    EXPECT_EQ(t.mainview_params_reframe.yaw, t0.mainview_params_reframe.yaw);
    EXPECT_EQ(t.stab_mode, t0.stab_mode);
    EXPECT_EQ(t.gravity_correction, t0.gravity_correction);
    EXPECT_EQ(t.noise_reduction_level, t0.noise_reduction_level);
    EXPECT_EQ(t.wind_noise_reduction, t0.wind_noise_reduction);
    EXPECT_EQ(t.logo_rotation, t0.logo_rotation);
}

TEST_F(ParamSyncTest, AGivenSourceIndexIsReadAndSkippedAndItsInversionCopies)
{
    const int source = add(vr180Video());
    const int target = add(vr180Video());
    // Added last, so this one is the current item. It is of another family than the source, which
    // makes it visible whose rows the dialog builds.
    const int current = add(tarvoMaxVideo());
    RenderConfig s = at(source);
    s.do_flip = true;
    s.use_mask = true;
    s.parallax_adjust = -20;
    s.mainview_params_equi.roll = 15;
    put(s, source);
    const QJsonObject currentBefore = saved(at(current));
    const QJsonObject sourceBefore = saved(at(source));

    auto dialog = open(source);
    ParamSyncTree* tree = dialog->tree();
    EXPECT_EQ(dialog->sourceIndex(), source);
    // Fatal, because the text checks below would say little without the row, and this one proves
    // that the given index was used.
    ASSERT_NE(findRow(tree, T::eItemInvert), nullptr) << "the source's rows, not the current item's";
    EXPECT_EQ(tree->getComment(findRow(tree, T::eItemInvert)), QStringLiteral("On"));
    EXPECT_EQ(tree->getComment(findRow(tree, T::eItemConvergence)), QStringLiteral("-20"));
    // makeItem sets a planar projection, which reads as "Reframe" for a VR180 item as well.
    EXPECT_EQ(tree->getComment(findRow(tree, T::eItemEditMode)), QStringLiteral("Reframe"));

    // The source is selected too and has to be skipped by its given index, not because it is
    // current. The current item is not selected, so it must stay as it is.
    select({ source, target });
    QTest::mouseClick(dialog->pasteButton(), Qt::LeftButton);
    const RenderConfig t = fromFile(target);
    EXPECT_TRUE(t.do_flip);
    EXPECT_TRUE(t.use_mask);
    EXPECT_EQ(t.parallax_adjust, -20);
    // The source is a video, so its views go along with the checked edit mode row.
    EXPECT_EQ(t.mainview_params_equi.roll, 15);
    EXPECT_EQ(saved(at(source)), sourceBefore);
    EXPECT_EQ(saved(at(current)), currentBefore);
}

TEST_F(ParamSyncTest, FromAPhotoOnlyTheCompositionRowMovesTheViews)
{
    const int target = add(panoramaPhoto());
    const int source = add(panoramaPhoto());
    RenderConfig s = at(source);
    // Read as roll 5, pitch 6, yaw 7 and fov 90. After the paste the target must have the yaw of 7
    // but not the fov of 90, while the reframed view arrives complete with its fov of 70.
    s.mainview_params_equi = { 5, 6, 7, 90, -0.3f, 0, 20 };
    s.mainview_params_reframe = { 1, 2, 3, 70, -0.5f, 0, 20 };
    put(s, source);
    const RenderConfig t0 = at(target);
    select({ target, source });

    auto dialog = open();
    QTest::mouseClick(dialog->pasteButton(), Qt::LeftButton);
    RenderConfig t = fromFile(target);
    EXPECT_EQ(t.mainview_params_reframe.fov, 70);
    EXPECT_EQ(t.mainview_params_reframe.roll, 1);
    EXPECT_EQ(t.mainview_params_equi.yaw, 7);
    EXPECT_EQ(t.mainview_params_equi.fov, t0.mainview_params_equi.fov) << "a photo's equirectangular zoom stays";

    // Without the composition row neither view moves.
    put(t0, target);
    dialog = open();
    // Edit mode stays checked, so this shows that for a photo that row does not carry the views,
    // as it does for a video.
    clickRow(dialog->tree(), findRow(dialog->tree(), T::eItemComposition));
    QTest::mouseClick(dialog->pasteButton(), Qt::LeftButton);
    t = fromFile(target);
    EXPECT_EQ(t.mainview_params_reframe.fov, t0.mainview_params_reframe.fov);
    EXPECT_EQ(t.mainview_params_equi.yaw, t0.mainview_params_equi.yaw);
}

TEST_F(ParamSyncTest, WithoutACurrentItemTheTreeIsEmptyAndThePasteWritesNothing)
{
    // The store is empty after SetUp, so there is no current item to read rows from.
    auto dialog = open();
    EXPECT_EQ(dialog->tree()->topLevelItemCount(), 0);
    // Indices that belong to no item, so the paste has to cope with a missing source and missing
    // targets at once. It still closes the dialog.
    select({ 0, 1 });
    const int savesBefore = saves();
    QTest::mouseClick(dialog->pasteButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(saves(), savesBefore);
    EXPECT_EQ(DataManager::instance()->getRenderConfigCount(), 0);
}

TEST_F(ParamSyncTest, ASourceIndexOutsideTheListOffersAndWritesNothing)
{
    const int target = add(tarvoMaxVideo());
    RenderConfig t = at(target);
    // Both values differ from the defaults, so the comparison at the end would notice a default
    // configuration written over the item.
    t.aspect_ratio = 1.0f;
    t.noise_reduction_level = 2;
    put(t, target);
    const QJsonObject before = saved(at(target));
    select({ target });
    // The store holds one item, so 7 is past its end. Such an index does not fall back to the
    // current item: no rows are offered.
    auto dialog = open(7);
    EXPECT_EQ(dialog->tree()->topLevelItemCount(), 0);
    const int savesBefore = saves();
    QTest::mouseClick(dialog->pasteButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(saves(), savesBefore);
    EXPECT_EQ(saved(at(target)), before) << "no default configuration pasted over the item";
}

TEST_F(ParamSyncTest, AnEmptySelectionOrTheSourceAloneWritesNothing)
{
    add(tarvoMaxVideo());
    add(tarvoMaxVideo());
    // The second item added is the current one, so index 1 is the source itself. In both rounds no
    // target remains, and the dialog closes without a save.
    for (QList<int> selection : { QList<int>(), QList<int> { 1 } }) {
        select(selection);
        auto dialog = open();
        const int savesBefore = saves();
        QTest::mouseClick(dialog->pasteButton(), Qt::LeftButton);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(saves(), savesBefore);
    }
}

// The setting bar's sync opens this dialog, modally, on the current item.
TEST_F(ParamSyncTest, TheSettingBarsSyncOpensTheDialog)
{
    const int target = add(panoramaPhoto());
    const int source = add(tarvoMaxVideo());
    RenderConfig s = at(source);
    s.logo_rotation = 77;
    put(s, source);
    select({ target, source });

    // The bar creates the dialog through a maker that has to be registered first. It is shared by
    // all bars, so the test takes it out again at the end.
    ParamSyncDialog::registerInSettingBar();
    SettingBar bar;
    bar.show();
    QPointer<ParamSyncDialog> seen;
    bool modal = false;
    // The call to sync() blocks in the dialog's own event loop, so the checks must be queued
    // beforehand. The timer fires inside that loop, and the captured locals are still alive
    // because sync() has not returned.
    QTimer::singleShot(0, [&] {
        seen = qobject_cast<ParamSyncDialog*>(QApplication::activeModalWidget());
        // Nothing is clicked when no such dialog is up. The modal flag then stays false and fails
        // the test below, which the check for a null pointer alone would not do.
        if (!seen) {
            return;
        }
        modal = seen->isModal();
        EXPECT_EQ(seen->parentWidget(), &bar);
        EXPECT_NE(findRow(seen->tree(), T::eItemLogo), nullptr);
        vetest::saveScreenshot(seen, QStringLiteral("setting_paramsync_from_bar"));
        // The paste closes the dialog and so ends the blocking call. It has to be the last step
        // here, since nothing else would let sync() return.
        QTest::mouseClick(seen->pasteButton(), Qt::LeftButton);
    });
    bar.sync();
    // The maker is static and would outlive this test, so it is removed before another test
    // creates a bar.
    SettingBar::setSyncDialogMaker(nullptr);
    EXPECT_TRUE(modal);
    // The guarded pointer turns null when its object is destroyed, so this shows that the dialog
    // is deleted and not merely hidden.
    EXPECT_TRUE(seen.isNull()) << "the bar drops the dialog once it closes";
    EXPECT_EQ(fromFile(target).logo_rotation, 77);
}

} // namespace
