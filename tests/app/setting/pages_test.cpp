// The audio, dashboard and logo pages and the page stack against
// DataManager and HistoryManager, through their real widgets.

#include "app/setting/attrib/attribitems.h"
#include "app/setting/attrib/attriblist.h"
#include "app/setting/page/settinggpsitem.h"
#include "app/setting/page/settinglogostyleitem2.h"
#include "app/setting/page/settingpage2audio.h"
#include "app/setting/page/settingpage2dash.h"
#include "app/setting/page/settingpage2logo.h"
#include "app/setting/page/settingwidget2.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/label/tiplabel.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/widget/filedialogs.h"
#include "support/log_capture.h"
#include "tests/app/setting/panel_fixture.h"
#include "support/pictures/picturebombs.h"
#include "tests/support/pictures/hostilepictures.h"
#include "tests/support/pictures/largepictures.h"
#include "widgetkit/filedialog.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QCheckBox>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QThreadPool>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <thread>

using namespace paneltest;
using namespace settingPage2;

namespace {

// Fixture that gives each test its own SettingWidget2 and works it as a user would: clicks go to
// the real widgets, and results are read back from the stored config and the history. The pages
// fill their rows from a delivered frame and not from store(), so a test that changes the config
// by hand has to call frame() before it looks at a row.
class PagesTest : public PanelTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, so that what it sets up is there before the stack builds
        // its pages.
        PanelTest::SetUp();
        stack = std::make_unique<SettingWidget2>();
        // The stack has no parent that would size it, and the clicks and pixel checks need rows
        // with real geometry.
        stack->resize(286, 900);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the widgets go while what the base fixture set up still stands.
        stack.reset();
        PanelTest::TearDown();
    }
    // Shows the page of the type and returns it as Page. The cast is unchecked, so the caller must
    // name the class that belongs to the type; a wrong pair still compiles.
    template <typename Page> Page* open(eSettingType type)
    {
        stack->showType(type);
        stack->show();
        // Clicks and grabs need a window that is really on screen. A timeout fails the test but
        // the page is still returned, so the body goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(stack.get()));
        return static_cast<Page*>(stack->page(type));
    }
    void screenshot(const char* name)
    {
        // Runs the event loop briefly, so that pending layout and paint events are done before the
        // grab.
        QTest::qWait(20);
        EXPECT_FALSE(vetest::saveScreenshot(stack.get(), QString::fromLatin1(name)).isEmpty());
    }
    // Row 0 of a page's list is its head, which carries the reset and close buttons.
    static myWidget::AttribItemHead* head(myWidget::AttribList* list)
    {
        return list->itemAs<myWidget::AttribItemHead>(0);
    }
    // Reads the step at count - 1, so it needs a history with at least one step; tests call it
    // right after an edit that records.
    static _HistoryAction lastStep()
    {
        return HistoryManager::instance()->stepAt(HistoryManager::instance()->count() - 1);
    }

    std::unique_ptr<SettingWidget2> stack;
};

// ------------------------------------------------------------------ stack

TEST_F(PagesTest, StackAnswersEachTypeFromItsPage)
{
    // The item for which all four page types answer yes; eSettingNone has no page and answers no
    // for the same item.
    ItemSpec video;
    video.fourMics = true;
    const RenderConfig config = makeItem(video, 0);
    EXPECT_TRUE(stack->isValidate(eSettingDash, config));
    EXPECT_TRUE(stack->isValidate(eSettingColor, config));
    EXPECT_TRUE(stack->isValidate(eSettingAudio, config));
    EXPECT_TRUE(stack->isValidate(eSettingLogo, config));
    EXPECT_FALSE(stack->isValidate(eSettingNone, config));
    // The opposite case: a stereo photo, refused by the same four types. The answer therefore
    // depends on the item and not on the type alone.
    ItemSpec stereo;
    stereo.kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
    stereo.camera = velmor::ORVANE_TYPE_ZELKO;
    stereo.type = SourceInfo::MEDIA_TYPE_IMAGE;
    stereo.file = QStringLiteral("/media/IMG_1.jpg");
    const RenderConfig photo = makeItem(stereo, 0);
    for (eSettingType type : { eSettingDash, eSettingColor, eSettingAudio, eSettingLogo }) {
        EXPECT_FALSE(stack->isValidate(type, photo)) << type;
    }
    // A page's index in the stacked widget is the value of its eSettingType, which the next checks
    // rely on. A type added or moved changes both this count and those indexes.
    EXPECT_EQ(stack->stackedWidget()->count(), 8);
    EXPECT_EQ(stack->stackedWidget()->widget(eSettingLogo)->objectName(), QStringLiteral("pageLogo"));
    stack->showType(eSettingAudio);
    stack->showType(eSettingNone);
    EXPECT_EQ(stack->stackedWidget()->currentIndex(), int(eSettingAudio)) << "no type keeps the page";

    // The close button sits in the head of a page, but users of the stack listen to the stack's
    // own s_close; one click must arrive there once.
    QSignalSpy closed(stack.get(), &SettingWidget2::s_close);
    auto* audio = static_cast<SettingPage2Audio*>(stack->page(eSettingAudio));
    QTest::mouseClick(head(audio->list())->closeButton(), Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);
    // Config and type are those that got a yes at the top, so only the closing can turn the answer
    // into a no.
    stack->close();
    EXPECT_FALSE(stack->isValidate(eSettingAudio, config)) << "a closed stack answers no";
}

TEST_F(PagesTest, ExportFramesAndOtherItemsLeaveThePagesAlone)
{
    // The stored level serves as a probe here: radio 0 stays checked as long as a frame is
    // ignored, and radio 3 becomes checked once one is taken.
    ItemSpec spec;
    spec.fourMics = true;
    addItem(spec);
    auto* audio = open<SettingPage2Audio>(eSettingAudio);
    frame(true);
    EXPECT_TRUE(audio->levelRow(0)->isChecked());
    RenderConfig config = current();
    config.noise_reduction_level = 3;
    store(config);
    frame(false, RenderJob::JOB_EXPORT);
    EXPECT_TRUE(audio->levelRow(0)->isChecked());
    // Only one item was added, so source index 5 names another one. The job is built from the
    // current config with level 3 and handed straight to the subject; the page must not load it.
    auto job = QSharedPointer<RenderJob>::create(current(), OutputInfo());
    job->renderConfig.source_info.source_index = 5;
    DataManagerSubject::instance()->onStitchFrameFinished(job);
    EXPECT_TRUE(audio->levelRow(0)->isChecked());
    // An ordinary frame of the current item now shows level 3, which proves that the store had
    // worked and that the two frames before were really passed over.
    frame();
    EXPECT_TRUE(audio->levelRow(3)->isChecked());
}

// ------------------------------------------------------------------ audio

TEST_F(PagesTest, AudioRowsStoreTheirMembersWithUndo)
{
    ItemSpec spec;
    spec.fourMics = true;
    addItem(spec);
    auto* audio = open<SettingPage2Audio>(eSettingAudio);
    frame(true);
    // Loading the rows must not count as an edit; a step recorded here would shift each count
    // below.
    EXPECT_EQ(steps(), 0);
    screenshot("setting_page_audio");

    // Radio i stands for level i. The click stores 2, and the step keeps 2 as its redo value and
    // the former 0 as its undo value. Radio 0 is switched off by the same click, which must not
    // add a second step.
    QTest::mouseClick(audio->levelRow(2), Qt::LeftButton);
    EXPECT_EQ(current().noise_reduction_level, 2);
    ASSERT_EQ(steps(), 1) << "the radio turning off records nothing";
    EXPECT_EQ(lastStep().type, HISTORY_NOISE_REDUCTION);
    EXPECT_EQ(lastStep().redoValue.toInt(), 2);
    EXPECT_EQ(lastStep().undoValue.toInt(), 0);
    // Undo changes the stored config; the radios follow with the next frame, so frame() has to
    // come before the check.
    HistoryManager::instance()->backward();
    frame();
    EXPECT_TRUE(audio->levelRow(0)->isChecked());

    // On and off again: the value ends where it began, yet each click is a step. The undone level
    // step falls away with the first new edit, so the count is 2 and not 3.
    QTest::mouseClick(audio->windRow(), Qt::LeftButton);
    QTest::mouseClick(audio->windRow(), Qt::LeftButton);
    EXPECT_FALSE(current().wind_noise_reduction);
    EXPECT_EQ(steps(), 2) << "the undone step was dropped; two wind steps";
    // The caption is handed out without its label class, so the text is read as a Qt property.
    EXPECT_FALSE(audio->windRow()->getCaptionWidget()->property("text").toString().contains('\n'));
}

TEST_F(PagesTest, AudioResetIsOneStepOfTwoActions)
{
    ItemSpec spec;
    spec.fourMics = true;
    addItem(spec);
    auto* audio = open<SettingPage2Audio>(eSettingAudio);
    RenderConfig config = current();
    // Both members start away from their defaults, so the group step has two values to bring back.
    config.noise_reduction_level = 3;
    config.wind_noise_reduction = true;
    store(config);
    frame(true);
    QTest::mouseClick(head(audio->list())->resetButton(), Qt::LeftButton);
    EXPECT_EQ(current().noise_reduction_level, 0);
    EXPECT_FALSE(current().wind_noise_reduction);
    ASSERT_EQ(steps(), 1);
    EXPECT_EQ(lastStep().type, HISTORY_GROUP);
    QTest::mouseClick(head(audio->list())->resetButton(), Qt::LeftButton);
    EXPECT_EQ(steps(), 2) << "a reset at the defaults still records";
    // The first backward undoes the reset that went from defaults to defaults and changes nothing
    // visible; only the second brings back level 3 and the wind switch.
    HistoryManager::instance()->backward();
    HistoryManager::instance()->backward();
    EXPECT_EQ(current().noise_reduction_level, 3);
    EXPECT_TRUE(current().wind_noise_reduction);
}

TEST_F(PagesTest, AudioLevelOutsideTheRangeChecksNoRadio)
{
    ItemSpec spec;
    spec.fourMics = true;
    addItem(spec);
    auto* audio = open<SettingPage2Audio>(eSettingAudio);
    // The first frame checks radio 0, so that there is a checked radio which the next frame has to
    // clear.
    frame(true);
    RenderConfig config = current();
    // The radios cover levels 0 to 3. A 7 must neither be clamped to 3 nor leave the former radio
    // checked: all four end unchecked.
    config.noise_reduction_level = 7;
    store(config);
    frame();
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(audio->levelRow(i)->isChecked()) << i;
    }
}

// ------------------------------------------------------------------ dashboard

TEST_F(PagesTest, DashboardSwitchesStoreTheirCellsWithUndo)
{
    ItemSpec spec;
    spec.gps = true;
    addItem(spec);
    auto* dash = open<SettingPage2Dash>(eSettingDash);
    frame(true);
    SettingGpsItem* grid = dash->gpsItem();
    // A new item has the main switch on and the nine cells off, so the first click on a cell turns
    // it on.
    EXPECT_TRUE(dash->switchRow()->getChecked());
    for (int i = 0; i < 9; ++i) {
        EXPECT_FALSE(grid->button(i)->isChecked()) << i;
    }
    // Button 3 is the speedometer, which needs GPS data; it is enabled here because the item has
    // some.
    EXPECT_TRUE(grid->button(3)->isEnabled());
    screenshot("setting_page_dashboard");

    // The step's index is the button's place in the grid, 3 for the speedometer and 2 for the
    // timer. That index tells the cells apart, since they share one history type.
    QTest::mouseClick(grid->button(3), Qt::LeftButton);
    EXPECT_TRUE(current().gps_switch.speedometer.enable);
    EXPECT_EQ(lastStep().type, HISTORY_GPS_CELL_ENABLE);
    EXPECT_EQ(lastStep().index, 3);
    QTest::mouseClick(grid->button(2), Qt::LeftButton);
    EXPECT_TRUE(current().gps_switch.timer.enable);
    EXPECT_EQ(lastStep().index, 2);

    // The main switch has a history type of its own and greys the whole grid, while the cells keep
    // their stored values. With the two cells before it that makes three steps.
    QTest::mouseClick(dash->switchRow(), Qt::LeftButton);
    EXPECT_FALSE(current().gps_switch.is_enable);
    EXPECT_FALSE(grid->isEnabled());
    EXPECT_EQ(lastStep().type, HISTORY_GPS_ENABLE);
    EXPECT_EQ(steps(), 3);
    HistoryManager::instance()->backward();
    frame();
    EXPECT_TRUE(grid->isEnabled());
}

TEST_F(PagesTest, DashboardResetIsOneStepAndLeavesTheCompass)
{
    addItem();
    auto* dash = open<SettingPage2Dash>(eSettingDash);
    // The main switch starts off and some cells on, so the reset has to change values in both
    // directions. The config is stored before the first frame, so the page loads these values.
    RenderConfig config = current();
    config.gps_switch.is_enable = false;
    config.gps_switch.date.enable = true;
    config.gps_switch.slope.enable = true;
    config.gps_switch.compass.enable = true;
    store(config);
    frame(true);
    // The slot is called directly here, where the audio and logo tests click the reset button in
    // the head.
    dash->onResetBtnClicked();
    RenderConfig reset = current();
    EXPECT_TRUE(reset.gps_switch.is_enable);
    EXPECT_FALSE(reset.gps_switch.date.enable);
    EXPECT_FALSE(reset.gps_switch.compass.enable);
    // The redo value of a group step is the vector of its actions. Only a few members differ from
    // their defaults here, yet ten actions are recorded, so the group takes in unchanged cells
    // too.
    ASSERT_EQ(steps(), 1);
    EXPECT_EQ(lastStep().redoValue.value<std::vector<_HistoryAction>>().size(), 10u);
    // The undo brings back the main switch, the date and the slope. The compass was on before the
    // reset, was switched off by it and stays off, as no action of the group covers it.
    HistoryManager::instance()->backward();
    reset = current();
    EXPECT_FALSE(reset.gps_switch.is_enable);
    EXPECT_TRUE(reset.gps_switch.date.enable);
    EXPECT_TRUE(reset.gps_switch.slope.enable);
    EXPECT_FALSE(reset.gps_switch.compass.enable) << "the compass has no button and no undo";
}

TEST_F(PagesTest, ItemsWithoutGpsDataGreyTheGpsElements)
{
    // An item without GPS data. Button 3, the speedometer, must be grey and unchecked although its
    // flag is stored as on; button 1, the date, needs no GPS data and shows what is stored.
    ItemSpec plain;
    addItem(plain);
    auto* dash = open<SettingPage2Dash>(eSettingDash);
    RenderConfig config = current();
    config.gps_switch.speedometer.enable = true;
    config.gps_switch.date.enable = true;
    store(config);
    frame(true);
    SettingGpsItem* grid = dash->gpsItem();
    EXPECT_FALSE(grid->button(3)->isEnabled());
    EXPECT_FALSE(grid->button(3)->isChecked()) << "shown unchecked whatever is stored";
    EXPECT_TRUE(grid->button(1)->isChecked());
    // Unchecking the grey button is for display only. If it ran through the normal toggle path,
    // the stored flag would be lost and a step recorded.
    EXPECT_TRUE(current().gps_switch.speedometer.enable);
    EXPECT_EQ(steps(), 0);

    // The same page now gets an item with GPS data, so the grey state left by the first item has
    // to be lifted and the stored flag shown.
    ItemSpec withGps;
    withGps.gps = true;
    withGps.file = QStringLiteral("/media/VID_0002.mp4");
    addItem(withGps);
    RenderConfig second = current();
    second.gps_switch.speedometer.enable = true;
    store(second);
    frame(true);
    EXPECT_TRUE(grid->button(3)->isEnabled());
    EXPECT_TRUE(grid->button(3)->isChecked());
}

// Every caption of the dashboard grid shows its whole text in each language
// of the edition (and the OEM logo's own name): a long one wraps inside its
// 85 pixels and its row grows, nothing is cut off.
TEST_F(PagesTest, DashboardCaptionsFitInEveryLanguage)
{
    addItem();
    auto* dash = open<SettingPage2Dash>(eSettingDash);
    SettingGpsItem* grid = dash->gpsItem();
    auto* language = velmor::VeLanguageManager::instance();
    // The loop takes each enum value from English to Turkish as a language. A language added after
    // Turkish is not tested until this bound is moved.
    const int lastLanguage = velmor::VeLanguageManager::EM_LANGUAGE_TURKISH;
    for (int type = velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH; type <= lastLanguage; ++type) {
        language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_TYPE(type));
        // The new texts, and the row heights that follow from them, may arrive through queued
        // events, so these run before anything is measured.
        QCoreApplication::processEvents();
        for (int i = 0; i < 9; ++i) {
            velmor::TipLabel* caption = grid->caption(i);
            const QString text = caption->text();
            ASSERT_FALSE(text.isEmpty()) << type << " " << i;
            EXPECT_EQ(caption->width(), 85);
            // Measures the text wrapped at the caption's own width. The height of 1000 is only
            // room to grow, so the result is the height that the text really needs.
            const QRect needed = QFontMetrics(caption->font())
                                     .boundingRect(QRect(0, 0, caption->width(), 1000),
                                         Qt::AlignTop | Qt::AlignHCenter | Qt::TextWordWrap, text);
            // Wrapping cannot break a single long word: one of 90 pixels would give a needed width
            // of 90 in a caption of 85. That is why the width is checked as well as the height.
            EXPECT_LE(needed.width(), caption->width()) << type << " " << text.toStdString();
            EXPECT_LE(needed.height(), caption->height()) << type << " " << text.toStdString();
            // The caption may sit inside a nested widget, so its corner is mapped to the grid
            // before the two rectangles are compared.
            EXPECT_TRUE(grid->rect().contains(QRect(caption->mapTo(grid, QPoint(0, 0)), caption->size())))
                << type << " " << text.toStdString();
        }
        EXPECT_EQ(vetest::overlappingControls(grid), QStringList()) << type;
        if (type == velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH) {
            if (VePublicFunc::isDremi360Project()) {
                EXPECT_EQ(grid->caption(0)->text(), "DREMI 360 Logo");
            }
            screenshot("setting_dashboard_captions_english");
        } else if (type == velmor::VeLanguageManager::EM_LANGUAGE_FRENCH) {
            screenshot("setting_dashboard_captions_french");
        }
    }
    // The language manager is shared by the whole process, and later tests compare English names
    // such as "None" and "Custom".
    language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
}

TEST_F(PagesTest, DashboardTipOpensTheTipsDialog)
{
    addItem();
    auto* dash = open<SettingPage2Dash>(eSettingDash);
    // Holds the class name of the dialog and not its window title; it stays empty if no modal
    // window is up when the timer fires.
    QString title;
    // The timer must be started before the click: the dialog is modal, so mouseClick does not
    // return until something inside the dialog's own event loop closes it.
    QTimer::singleShot(50, [&title] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            title = modal->metaObject()->className();
            modal->close();
        }
    });
    QTest::mouseClick(dash->tipButton(), Qt::LeftButton);
    EXPECT_EQ(title, QStringLiteral("CalibrationTipsDialog"));
}

// ------------------------------------------------------------------ logo

class LogoPageTest : public PagesTest {
protected:
    void SetUp() override
    {
        // Leaves each test with one item, the logo page open and loaded by a first frame, no logo
        // chosen and an empty history.
        PagesTest::SetUp();
        // The tests write their pictures into this folder. A failed ASSERT in SetUp also keeps the
        // test body from running.
        ASSERT_TRUE(images.isValid());
        addItem();
        logo = open<SettingPage2Logo>(eSettingLogo);
        frame(true);
        styles = logo->styleList();
    }
    // Writes a square picture of one colour and returns its path. The tests use 60 for a picture
    // smaller than the thumbnail size of 144 and 500 for one that has to be scaled down.
    QString png(const char* name, int side)
    {
        const QString path = images.path() + "/" + name;
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(QColor(29, 214, 183));
        // QImage picks the format from the suffix, so the name has to end in one it can write.
        EXPECT_TRUE(image.save(path));
        return path;
    }
    // The entries are painted by a delegate and are not widgets, so a click needs a point: the
    // centre of the circle chooses the entry, the centre of the delete band asks to remove it.
    void clickEntry(int row, bool inDeleteBand = false)
    {
        QListView* view = styles->listView();
        const QRect rect = view->visualRect(styles->model()->index(row));
        const QPoint at = inDeleteBand ? SettingLogoStyleItemDelegate::deleteBand(rect).center()
                                       : SettingLogoStyleItemDelegate::circleRect(rect).center();
        // visualRect() gives viewport coordinates, and an item view takes its mouse events there,
        // so the click goes to the viewport and not to the view.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    // Has to be called before the click that raises the question, because the box blocks that
    // click until it is answered. It tries once, after 50 ms, and does nothing if no message box
    // is up then.
    static void answerNextQuestion(bool ok)
    {
        QTimer::singleShot(50, [ok] {
            if (auto* box = qobject_cast<velmor::VeMessageBox*>(QApplication::activeModalWidget())) {
                QTest::mouseClick(ok ? box->okButton() : box->cancelButton(), Qt::LeftButton);
            }
        });
    }
    // Takes row numbers one higher than the list's own: shown(5) asks about list row 4. The
    // adjustment rows are 5 to 9 in this count.
    bool shown(int row) const { return !logo->list()->isRowHidden(row - 1); }
    // A null pixmap means that the picture has not been decoded yet or will not be;
    // thumbnailsArrive() waits on exactly this.
    QPixmap thumbnail(const QString& path) const
    {
        return styles->model()
            ->index(styles->getFileIndex(path))
            .data(SettingLogoStyleModel::ThumbnailRole)
            .value<QPixmap>();
    }
    // The reason why the entry's picture cannot be drawn, empty for an entry without a mark.
    QString fault(const QString& path) const
    {
        return styles->model()
            ->index(styles->getFileIndex(path))
            .data(SettingLogoStyleModel::FaultRole)
            .toString();
    }
    // Picks `path` as the add entry's dialog would; a refusal's message box
    // is read and closed. Returns the message (empty when none came).
    QString pickReadingTheRefusal(const QString& path, bool* taken)
    {
        // Shared with the timer's lambda, so the string stays alive even if the timer fires after
        // this function has returned.
        auto message = std::make_shared<QString>();
        // Started before the pick, because a refusal's box holds addPickedFile() until it is
        // closed.
        QTimer::singleShot(50, [message] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                // Joins the text of each label in the box, one per line, so callers look for their
                // sentence with contains().
                for (QLabel* label : box->findChildren<QLabel*>()) {
                    *message += label->text() + QLatin1Char('\n');
                }
                box->close();
            }
        });
        *taken = styles->addPickedFile(path);
        // A pick that is accepted opens no box and can return before the 50 ms are over. The wait
        // lets the timer fire here, where it cannot close a window that a later step opens.
        QTest::qWait(60);
        return *message;
    }
    // Waits (events running) until the pool has decoded every thumbnail asked
    // for (large logos are decoded one at a time: give them longer).
    bool thumbnailsArrive(const QStringList& paths, int ms = 10000) const
    {
        // The decoded pictures reach the model through the event loop, so a plain sleep would not
        // see them. Pass only paths that can be decoded: a refused one stays null until the time
        // is up.
        return QTest::qWaitFor(
            [&] {
                return std::all_of(
                    paths.begin(), paths.end(), [&](const QString& p) { return !thumbnail(p).isNull(); });
            },
            ms);
    }

    QTemporaryDir images;
    SettingPage2Logo* logo = nullptr;
    SettingLogoStyleItem2* styles = nullptr;
};

TEST_F(LogoPageTest, ANewItemShowsNoneAndNoAdjustment)
{
    // The standard entries and the add entry, with no custom logos between them.
    EXPECT_EQ(styles->model()->rowCount(), styles->model()->standardCount() + 1);
    // The current entry is "None", which is told by its empty path.
    EXPECT_TRUE(styles->listView()->currentIndex().data(SettingLogoStyleModel::PathRole).toString().isEmpty());
    for (int row = 5; row <= 9; ++row) {
        EXPECT_FALSE(shown(row)) << row;
    }
    // The add entry is the last row, so its index has to be taken from the row count: it moves as
    // custom logos come and go.
    const QModelIndex add = styles->model()->index(styles->model()->rowCount() - 1);
    EXPECT_EQ(add.data(SettingLogoStyleModel::NameRole).toString(), QStringLiteral("Custom"));
    EXPECT_EQ(styles->model()->index(0).data(SettingLogoStyleModel::NameRole).toString(), QStringLiteral("None"));
    EXPECT_EQ(styles->model()->index(1).data(SettingLogoStyleModel::NameRole).toString(), QStringLiteral("Style1"));
    EXPECT_TRUE(styles->delegate()->hasDeleteIcon()) << "loaded on the page's first show";
}

TEST_F(LogoPageTest, PickResizeRotateAndPlaceEachUndone)
{
    // Row 0 is "None", so row 1 is the first entry with a picture.
    clickEntry(1);
    const std::string style1 = styles->model()->index(1).data(SettingLogoStyleModel::PathRole).toString().toStdString();
    EXPECT_EQ(current().logo_path, style1);
    EXPECT_EQ(lastStep().type, HISTORY_LOGO_PATH);
    // The adjustment rows follow the config that a frame brings, so they appear after this call
    // and not with the click.
    frame();
    for (int row = 5; row <= 9; ++row) {
        EXPECT_TRUE(shown(row)) << row;
    }
    EXPECT_EQ(logo->sizeSlider()->getValue(), 30);
    EXPECT_EQ(logo->positionCombo()->getCurSel(), 1) << "bottom by default";
    screenshot("setting_page_logo");

    // The slider passes 40 and 50 on its way to 60. Only the end value counts for the history: one
    // step, with the 30 from before the drag as its undo value.
    dragSlider(logo->sizeSlider()->slider(), { 40, 50, 60 });
    EXPECT_FLOAT_EQ(current().logo_fov, 60.0f);
    EXPECT_EQ(steps(), 2) << "the drag is one step";
    EXPECT_EQ(lastStep().undoValue.toInt(), 30);

    logo->rotationSlider()->setValue(-45);
    EXPECT_FLOAT_EQ(current().logo_rotation, -45.0f);
    // Entry 0 is the top and entry 1 the bottom. This is the fourth step, after the logo, the size
    // and the rotation.
    logo->positionCombo()->setCurSel(0);
    EXPECT_TRUE(current().logo_is_top);
    EXPECT_EQ(steps(), 4);
    // Undoing all four leads back to the state of a new item: no logo, size 30, no rotation,
    // bottom.
    for (int i = 0; i < 4; ++i) {
        HistoryManager::instance()->backward();
    }
    const RenderConfig undone = current();
    EXPECT_TRUE(undone.logo_path.empty());
    EXPECT_FLOAT_EQ(undone.logo_fov, 30.0f);
    EXPECT_FLOAT_EQ(undone.logo_rotation, 0.0f);
    EXPECT_FALSE(undone.logo_is_top);
    frame();
    EXPECT_FALSE(shown(7));
}

TEST_F(LogoPageTest, ACustomLogoEntersTheProjectAndBothStepsUndo)
{
    const QString path = png("mark.png", 60);
    ASSERT_TRUE(styles->addPickedFile(path));
    EXPECT_TRUE(ProjectManager::instance()->curProjDataCopy().vecCustomLogo.contains(path));
    EXPECT_EQ(current().logo_path, path.toStdString());
    // The file joins the project first and is chosen second. Undo runs the other way round, so the
    // choice is gone before the file leaves the list.
    ASSERT_EQ(steps(), 2);
    EXPECT_EQ(lastStep().type, HISTORY_LOGO_PATH);
    // Custom logos follow the standard ones. With n standard entries in rows 0 to n - 1, the first
    // custom logo is row n and the add entry moves to n + 1.
    EXPECT_EQ(styles->getFileIndex(path), styles->model()->standardCount());
    EXPECT_EQ(styles->model()->index(styles->getFileIndex(path)).data(SettingLogoStyleModel::NameRole).toString(),
        QStringLiteral("Custom1"));

    // Picking the same file again adds nothing and records only the choice.
    ASSERT_TRUE(styles->addPickedFile(path));
    EXPECT_EQ(styles->model()->customCount(), 1);
    EXPECT_EQ(steps(), 3);

    // Undoing the repeated choice leaves the same path in place, as it went from the logo to
    // itself. The second undo empties the path, and the third takes the file out of the project.
    HistoryManager::instance()->backward(); // the repeated choice
    HistoryManager::instance()->backward(); // the choice
    EXPECT_TRUE(current().logo_path.empty());
    EXPECT_EQ(styles->model()->customCount(), 1);
    HistoryManager::instance()->backward(); // the addition
    EXPECT_EQ(styles->model()->customCount(), 0);
    EXPECT_FALSE(ProjectManager::instance()->curProjDataCopy().vecCustomLogo.contains(path));
    // Redo goes one step at a time too: this brings back the added file but not the choice of it.
    HistoryManager::instance()->forward();
    EXPECT_EQ(styles->model()->customCount(), 1);
}

TEST_F(LogoPageTest, DeletingTheUsedLogoSwitchesToNoneAndUndoBringsItBack)
{
    const QString path = png("used.png", 500);
    ASSERT_TRUE(styles->addPickedFile(path));
    const int before = steps();
    // Set before the click, which does not return while the question is open.
    answerNextQuestion(true);
    clickEntry(styles->getFileIndex(path), true);
    EXPECT_EQ(styles->model()->customCount(), 0);
    EXPECT_TRUE(current().logo_path.empty());
    // The item first switches to "None" and the file is removed after that. Undo therefore brings
    // the entry back before the path that names it, and the item does not point at an entry that
    // is still missing.
    EXPECT_EQ(steps(), before + 2);
    EXPECT_EQ(lastStep().type, HISTORY_LOGO_DELETED);
    HistoryManager::instance()->backward();
    EXPECT_EQ(styles->model()->customCount(), 1);
    HistoryManager::instance()->backward();
    EXPECT_EQ(current().logo_path, path.toStdString());
    // The undone path is in the config already; the list moves its current entry when the frame
    // arrives.
    frame();
    EXPECT_EQ(styles->listView()->currentIndex().row(), styles->getFileIndex(path));
}

TEST_F(LogoPageTest, CancellingTheQuestionKeepsTheLogo)
{
    const QString path = png("kept.png", 60);
    ASSERT_TRUE(styles->addPickedFile(path));
    const int before = steps();
    answerNextQuestion(false);
    clickEntry(styles->getFileIndex(path), true);
    EXPECT_EQ(styles->model()->customCount(), 1);
    EXPECT_EQ(steps(), before);
    // Gives a late change of the current entry time to happen, so the check sees the final state.
    QTest::qWait(150);
    EXPECT_EQ(styles->listView()->currentIndex().row(), styles->getFileIndex(path));
}

TEST_F(LogoPageTest, ARightClickInTheBandChoosesTheEntry)
{
    const QString path = png("right.png", 60);
    ASSERT_TRUE(styles->addPickedFile(path));
    // Moves the choice away from the new logo, which the pick had selected; otherwise the right
    // click would have nothing to change.
    clickEntry(0);
    QListView* view = styles->listView();
    const QRect rect = view->visualRect(styles->model()->index(styles->getFileIndex(path)));
    // The same spot where a left click asks whether to delete. The right button must only choose,
    // and no answer is prepared here because no question may come.
    QTest::mouseClick(
        view->viewport(), Qt::RightButton, Qt::NoModifier, SettingLogoStyleItemDelegate::deleteBand(rect).center());
    EXPECT_EQ(current().logo_path, path.toStdString());
    EXPECT_EQ(styles->model()->customCount(), 1);
}

TEST_F(LogoPageTest, UnusableImagesAreRefused)
{
    const QString broken = images.path() + "/broken.png";
    {
        // The block closes the file before the check, so that the bytes are on disk when it is
        // read.
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes start with the PNG signature, so the file passes for a PNG at first and fails
        // on what follows.
        file.write("\x89PNG\r\n\x1a\n truncated");
    }
    EXPECT_FALSE(SettingLogoStyleItem2::checkLogoFile(broken).isEmpty());
    EXPECT_FALSE(SettingLogoStyleItem2::checkLogoFile(images.path() + "/absent.png").isEmpty());
    // A header that claims more pixels than the bound.
    QImage wide(SettingLogoStyleItem2::kMaxLogoSide + 1, 1, QImage::Format_Mono);
    // A new QImage has undefined pixels until it is filled.
    wide.fill(0);
    const QString huge = images.path() + "/wide.png";
    ASSERT_TRUE(wide.save(huge));
    // The bound holds for each side and not for the area: 8193 x 1 pixels are few but still
    // refused.
    EXPECT_FALSE(SettingLogoStyleItem2::checkLogoFile(huge).isEmpty());
    EXPECT_TRUE(SettingLogoStyleItem2::checkLogoFile(png("fine.png", 500)).isEmpty());
    // Headers past the side bound: a small progressive JPEG claiming
    // 9000x9000 and a PNG claiming 9000x9000 (a 1.2 MB PNG of a plain colour
    // can be that).
    const QString progressive = images.path() + "/progressive.jpg";
    ASSERT_TRUE(vetest::writeBytes(progressive, fixtures::claimSize(fixtures::smallJpeg(64, 48, true), 9000, 9000)));
    const QString plain = images.path() + "/plain.png";
    ASSERT_TRUE(vetest::writeBytes(plain, fixtures::pngClaiming(9000, 9000)));
    EXPECT_FALSE(SettingLogoStyleItem2::checkLogoFile(progressive).isEmpty());
    EXPECT_FALSE(SettingLogoStyleItem2::checkLogoFile(plain).isEmpty());

    // A refusal opens a modal box, which would hold addPickedFile() for good if nothing closed it.
    QTimer::singleShot(50, [] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            box->close();
        }
    });
    EXPECT_FALSE(styles->addPickedFile(broken));
    EXPECT_EQ(styles->model()->customCount(), 0);
    EXPECT_EQ(steps(), 0);
}

// A logo PNG with a hundred large compressed text chunks is picked on the
// interface thread: its size comes from the header reader, so the pick and
// its thumbnail take bounded memory and no decoder inflates the chunks.
TEST_F(LogoPageTest, TextChunksOfAPickedLogoAreNeverInflated)
{
    const fixtures::Bytes bomb = fixtures::pngWithTextBombs(400, 300, 100, 7'500'000);
    const QString path = images.path() + "/chunks.png";
    // The wrapped bytes are copied into the QByteArray, whose size is an int.
    ASSERT_TRUE(vetest::writeBytes(path, QByteArray(reinterpret_cast<const char*>(bomb.data()), int(bomb.size()))));
    QElapsedTimer clock;
    clock.start();
    bool added = false;
    bool arrived = false;
    // The wait for the thumbnail is part of the measured call. The decoding runs on the pool after
    // the pick has returned, and its memory would otherwise go uncounted.
    const double growth = fixtures::peakGrowthMb([&] {
        added = styles->addPickedFile(path);
        arrived = thumbnailsArrive({ path });
    });
    EXPECT_TRUE(added);
    EXPECT_TRUE(arrived);
    EXPECT_LT(growth, 200.0);
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_EQ(current().logo_path, path.toStdString());
    vetest::saveScreenshot(logo, "logo_page_text_chunks");
}

TEST_F(LogoPageTest, ResetKeepsTheCustomLogos)
{
    const QString path = png("reset.png", 60);
    ASSERT_TRUE(styles->addPickedFile(path));
    logo->rotationSlider()->setValue(90);
    const int before = steps();
    // The path and the rotation go back in one step. The custom logo stays in the list, because
    // the list belongs to the project and the reset concerns the item.
    QTest::mouseClick(head(logo->list())->resetButton(), Qt::LeftButton);
    EXPECT_TRUE(current().logo_path.empty());
    EXPECT_FLOAT_EQ(current().logo_rotation, 0.0f);
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(styles->model()->customCount(), 1);
}

TEST_F(LogoPageTest, ThumbnailsAreCentredOrScaledIntoTheCircle)
{
    // One picture smaller than the circle and one larger, to see both ways of drawing.
    const QString small = png("small.png", 60);
    const QString large = png("large.png", 500);
    ASSERT_TRUE(styles->addPickedFile(small));
    ASSERT_TRUE(styles->addPickedFile(large));
    QListView* view = styles->listView();
    // The thumbnails are decoded on the pool and handed over.
    ASSERT_TRUE(thumbnailsArrive({ small, large }));
    // Lets the view repaint with the thumbnails that have just arrived.
    QTest::qWait(20);
    // The viewport is grabbed and not the view, so points from visualRect() fit the picture
    // without an offset.
    const QImage picture = view->viewport()->grab().toImage();
    const QRect smallRect
        = SettingLogoStyleItemDelegate::circleRect(view->visualRect(styles->model()->index(styles->getFileIndex(small))));
    const QRect largeRect
        = SettingLogoStyleItemDelegate::circleRect(view->visualRect(styles->model()->index(styles->getFileIndex(large))));
    // On a dense screen the grab has more pixels than the widget has points: at a ratio of 2,
    // point (50, 40) is pixel (100, 80).
    const qreal scale = picture.devicePixelRatio();
    auto colourAt = [&](const QPoint& p) { return picture.pixelColor(QPoint(int(p.x() * scale), int(p.y() * scale))); };
    const QColor teal(29, 214, 183);
    // 60 px drawn unscaled: 6 px inside the circle's edge stays background.
    EXPECT_NE(colourAt(QPoint(smallRect.center().x(), smallRect.top() + 3)), teal);
    EXPECT_EQ(colourAt(smallRect.center()), teal);
    // 500 px scaled to the circle: the colour reaches its edge.
    EXPECT_EQ(colourAt(QPoint(largeRect.center().x(), largeRect.top() + 4)), teal);
}

// Custom logos the project names are decoded off the GUI thread; one whose
// header claims a huge picture (a 568-byte-class progressive JPEG claiming
// 24000x24000, a PNG claiming 60000x60000) is never decoded: its entry shows
// the empty circle, the log names it, memory stays bounded, and the page
// answers at once.
TEST_F(LogoPageTest, HugeClaimedLogosShowTheEmptyCircleAndThePageAnswers)
{
    const QString good = png("good.png", 500);
    const QString jpeg = images.path() + "/huge.jpg";
    ASSERT_TRUE(vetest::writeBytes(jpeg, fixtures::claimSize(fixtures::smallJpeg(64, 48, true), 24000, 24000)));
    const QString wide = images.path() + "/huge.png";
    ASSERT_TRUE(vetest::writeBytes(wide, fixtures::pngClaiming(60000, 60000)));

    // Has to exist before the model gets the paths, or the lines about the refused pictures would
    // be missed.
    LoggerCapture log;
    const double growth = fixtures::peakGrowthMb([&] {
        // The paths go straight into the model, as from a stored project, because the picker would
        // refuse two of them. The good one stands in the middle, so a refusal that held up the
        // rest would show.
        styles->model()->updateCustomData({ jpeg, good, wide });
        // Nothing is decoded on the GUI thread: every entry starts empty.
        EXPECT_TRUE(thumbnail(good).isNull());
        styles->adjustSize();
        // An ASSERT in a lambda leaves only the lambda; the checks after the measurement still
        // run.
        ASSERT_TRUE(thumbnailsArrive({ good }));
        // The arrival of the good thumbnail says nothing about the other two. The pool has to
        // finish and the posted results have to be delivered before their faults can be read.
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
        QCoreApplication::processEvents();
    });
    EXPECT_LT(growth, 200.0) << "a logo was decoded at the size its header claims";
    EXPECT_EQ(styles->model()->customCount(), 3);
    EXPECT_EQ(thumbnail(good).size(), QSize(144, 144));
    EXPECT_TRUE(thumbnail(jpeg).isNull());
    EXPECT_TRUE(thumbnail(wide).isNull());
    // The two that cannot be drawn are marked, with the size their header claims.
    EXPECT_TRUE(fault(good).isEmpty());
    EXPECT_TRUE(fault(jpeg).contains("24000 x 24000")) << fault(jpeg).toStdString();
    EXPECT_TRUE(fault(wide).contains("60000 x 60000")) << fault(wide).toStdString();
    const auto records = log.take();
    // Exactly one line for each file: the thumbnail and the fault are asked for several times in
    // this test, and that must not log again.
    EXPECT_EQ(countLogLines(records, "", "picture " + jpeg.toStdString() + " not decoded"), 1u);
    EXPECT_EQ(countLogLines(records, "", "picture " + wide.toStdString() + " not decoded"), 1u);

    // The page answers: the good logo is chosen by a click, the refused one too
    // (its entry stays; the export refuses the file with its own log line).
    clickEntry(styles->getFileIndex(good));
    EXPECT_EQ(current().logo_path, good.toStdString());
    clickEntry(styles->getFileIndex(jpeg));
    EXPECT_EQ(current().logo_path, jpeg.toStdString());
    frame();
    screenshot("setting_page_logo_huge_claims");
}

// Pictures within the 8192 x 8192 rule though past the ordinary picture
// budget: a 6000 x 6000 PNG logo and an 8000 x 6000 JPEG photo are taken by
// the picker, chosen, and get their thumbnails, unmarked.
TEST_F(LogoPageTest, LogosWithinTheRuleArePickedWithTheirThumbnails)
{
    // This local hides the fixture's png() helper for the rest of the test.
    const QString png = images.path() + "/logo6000.png";
    const QString jpeg = images.path() + "/photo8000x6000.jpg";
    ASSERT_TRUE(fixtures::writeLogoPng6000(png, QColor(29, 214, 183)));
    ASSERT_TRUE(fixtures::writePhotoJpeg8000x6000(jpeg, QColor(29, 214, 183)));
    for (const QString& path : { png, jpeg }) {
        bool taken = false;
        EXPECT_TRUE(pickReadingTheRefusal(path, &taken).isEmpty()) << path.toStdString();
        EXPECT_TRUE(taken) << path.toStdString();
        EXPECT_EQ(current().logo_path, path.toStdString());
    }
    EXPECT_EQ(styles->model()->customCount(), 2);
    // The wait is much longer than the default, since pictures of this size are decoded one after
    // the other.
    ASSERT_TRUE(thumbnailsArrive({ png, jpeg }, 120000));
    EXPECT_EQ(thumbnail(png).size(), QSize(144, 144));
    // The longer side becomes 144 and the other keeps the proportion: 6000 * 144 / 8000 = 108.
    EXPECT_EQ(thumbnail(jpeg).size(), QSize(144, 108));
    EXPECT_TRUE(fault(png).isEmpty());
    EXPECT_TRUE(fault(jpeg).isEmpty());
    frame();
    EXPECT_EQ(styles->listView()->currentIndex().row(), styles->getFileIndex(jpeg));
    screenshot("setting_page_logo_large_logos");
}

// A refused pick names what is wrong with the file, not a size it is within.
TEST_F(LogoPageTest, ARefusalNamesTheRealReason)
{
    // The bound is 8192, so adding 808 gives the 9000 that the expected message names.
    QImage tall(10, SettingLogoStyleItem2::kMaxLogoSide + 808, QImage::Format_Mono);
    tall.fill(0);
    const QString tallPath = images.path() + "/tall.png";
    ASSERT_TRUE(tall.save(tallPath));
    const QString text = images.path() + "/notes.png";
    ASSERT_TRUE(vetest::writeBytes(text, QByteArray("no picture at all")));
    // Each case pairs a file with the end of the sentence that its refusal must show. The last
    // file is never created.
    const struct {
        QString path;
        const char* says;
    } cases[] = {
        { tallPath, "it is 10 x 9000 pixels, larger than 8192 x 8192 pixels." },
        { text, "it is not a picture in a readable format." },
        { images.path() + "/absent.png", "the file cannot be opened." },
    };
    for (const auto& c : cases) {
        // Starts as true, so that a false afterwards can only come from the pick.
        bool taken = true;
        const QString message = pickReadingTheRefusal(c.path, &taken);
        EXPECT_FALSE(taken) << c.says;
        EXPECT_TRUE(message.contains(QStringLiteral("This image cannot be used as a logo: ") + c.says))
            << message.toStdString();
        // For a case whose own reason does not name 8192, the message must not name the size rule
        // either. The tall picture passes, because there the rule is the reason.
        EXPECT_FALSE(message.contains("8192 x 8192") && !QString(c.says).contains("8192"))
            << "a size rule named for another cause: " << message.toStdString();
    }
    EXPECT_EQ(styles->model()->customCount(), 0);
    EXPECT_EQ(steps(), 0);
}

// The renderer reports a stored logo it cannot draw (its file became a
// picture past the rule): the entry stays selected and is marked with the
// reason, and the user is told once; a logo drawn again loses its mark.
TEST_F(LogoPageTest, ALogoTheRendererCannotDrawIsMarkedAndToldOnce)
{
    const QString path = png("grown.png", 500);
    ASSERT_TRUE(styles->addPickedFile(path));
    ASSERT_TRUE(thumbnailsArrive({ path }));
    frame();
    ASSERT_TRUE(fault(path).isEmpty());
    QSignalSpy told(VeSignaler::instance(), &VeSignaler::sig_showInformation);
    // As the render thread reports it, on every item switch that reads the file again.
    auto reportFromAnotherThread = [](const QString& p, int f, const QSize& size) {
        // The signal is emitted on another thread, so with Qt's default connection type a receiver
        // on the interface thread gets it through its event queue. Nothing changes until the event
        // loop runs, hence the waits below. The join keeps the captured references valid.
        std::thread([&] { emit VeSignaler::instance()->sig_logoRead(p, f, size); }).join();
    };
    // Two equal reports in a row, as two item switches would give; the user must get one message.
    reportFromAnotherThread(path, LogoPicture::TooManyPixels, QSize(12000, 12000));
    reportFromAnotherThread(path, LogoPicture::TooManyPixels, QSize(12000, 12000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fault(path).isEmpty(); }, 5000));
    // The mark can be there after the first report alone. This wait gives the second one time to
    // raise another message before they are counted.
    QTest::qWait(50);
    ASSERT_EQ(told.count(), 1);
    const QString message = told.at(0).at(0).toString();
    EXPECT_EQ(message,
        "The logo grown.png is left out of the preview and the exports: it is 12000 x 12000 pixels, larger than 8192 "
        "x 8192 pixels.");
    const QModelIndex entry = styles->model()->index(styles->getFileIndex(path));
    EXPECT_EQ(entry.data(Qt::ToolTipRole).toString(),
        "grown.png\nit is 12000 x 12000 pixels, larger than 8192 x 8192 pixels.");
    EXPECT_EQ(styles->listView()->currentIndex().row(), entry.row()) << "the item keeps its logo";
    EXPECT_EQ(current().logo_path, path.toStdString());
    // The mark is drawn: the badge's red on the circle's upper right.
    const QImage picture = styles->listView()->viewport()->grab().toImage();
    const QPoint badge = SettingLogoStyleItemDelegate::faultBadge(styles->listView()->visualRect(entry)).center();
    const qreal scale = picture.devicePixelRatio();
    EXPECT_EQ(picture.pixelColor(QPoint(int((badge.x() - 5) * scale), int(badge.y() * scale))), QColor(0xFF, 0x45, 0x3A));
    screenshot("setting_page_logo_not_drawn");

    // Drawn again (the file was mended): the mark goes, and a new fault is told anew.
    reportFromAnotherThread(path, LogoPicture::Fine, QSize(500, 500));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fault(path).isEmpty(); }, 5000));
    EXPECT_EQ(styles->model()->index(styles->getFileIndex(path)).data(Qt::ToolTipRole).toString(), "grown.png");
    reportFromAnotherThread(path, LogoPicture::Damaged, QSize(500, 500));
    // The spy keeps the first message, so the new one is number two and sits at index 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.count() == 2; }, 5000));
    EXPECT_TRUE(told.at(1).at(0).toString().endsWith("its picture data is damaged.")) << told.at(1).at(0).toString().toStdString();
}

TEST_F(LogoPageTest, AStoredSizeOfZeroShowsTheMinimumAndStaysStored)
{
    // A logo has to be chosen, or the size row would be hidden.
    clickEntry(1);
    RenderConfig config = current();
    config.logo_fov = 0.0f;
    store(config);
    const int before = steps();
    frame();
    // The slider starts at 1 and cannot show 0. Setting it to 1 while the rows load must not write
    // back, or the stored 0 would become 1 with a step nobody made.
    EXPECT_EQ(logo->sizeSlider()->getValue(), 1);
    EXPECT_FLOAT_EQ(current().logo_fov, 0.0f) << "loading the rows writes nothing";
    EXPECT_EQ(steps(), before);
    // A real edit is stored as usual. Its undo value is the stored 0 and not the 1 that the slider
    // showed.
    logo->sizeSlider()->setValue(5);
    EXPECT_FLOAT_EQ(current().logo_fov, 5.0f);
    EXPECT_EQ(lastStep().undoValue.toFloat(), 0.0f);
}

TEST_F(LogoPageTest, ALogoPathTheListDoesNotHoldSelectsNothing)
{
    RenderConfig config = current();
    config.logo_path = "/elsewhere/gone.png";
    store(config);
    frame();
    // Nothing is selected, not even "None": that entry stands for an empty path, and the item
    // still has one.
    EXPECT_FALSE(styles->listView()->currentIndex().isValid());
    EXPECT_EQ(current().logo_path, "/elsewhere/gone.png");
    // Whether the adjustment rows show depends on the stored path and not on the list's selection.
    EXPECT_TRUE(shown(7)) << "the item keeps its logo and its adjustment rows";
}

} // namespace

namespace {

// The names a file dialog lists in its folder once the folder is read.
QStringList listedNames(QFileDialog* dialog)
{
    // Qt's own file dialog names its inner view "listView". A native dialog has no such child, and
    // the result is then an empty list.
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    QStringList names;
    if (!view || !view->model()) {
        return names;
    }
    // The model holds a tree of folders, so the rows have to be counted below the view's root,
    // which is the folder shown.
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
        names << view->model()->index(row, 0, root).data().toString();
    }
    // The sort goes by character code, so capitals come first: "SHOT.JPG" stands before "mark.png"
    // in the expected list.
    names.sort();
    return names;
}

} // namespace

// The add entry's dialog lists the pictures of a folder, whatever the case
// of their suffixes, and nothing else; the name field completes a picture's
// name.
TEST_F(LogoPageTest, TheAddEntrysDialogListsThePicturesOfAFolder)
{
    // The content does not matter, as the dialog filters by name: a single byte passes for a
    // picture if the suffix fits.
    for (const char* name : { "mark.png", "SHOT.JPG", "photo.jpeg", "notes.txt", "clip.mp4" }) {
        QFile file(images.path() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // The folder must stay in the list although it matches no suffix, so that a user can go into
    // it.
    ASSERT_TRUE(QDir(images.path()).mkdir("sub"));
    QStringList listed;
    QStringList completed;
    bool seen = false;
    // The dialog opens inside the slot call below and blocks it, so it has to be worked from a
    // timer. Polling finds it whenever it appears.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || seen) {
            return;
        }
        // Set before the waits below. They run the event loop, in which this timer fires again,
        // and the flag keeps that second call from starting over in the same dialog.
        seen = true;
        dialog->setDirectory(images.path());
        const QStringList wanted { "SHOT.JPG", "mark.png", "photo.jpeg", "sub" };
        EXPECT_TRUE(vetest::folderListed(dialog, images.path()));
        listed = listedNames(dialog);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (field) {
            // Only "mark.png" begins with these letters, so the completer must offer exactly one
            // name.
            QTest::keyClicks(field, "ma");
            QCompleter* completer = field->completer();
            (void)QTest::qWaitFor(
                [&] { return completer && completer->completionCount() > 0; }, vetest::kFolderListedMs);
            // setCurrentRow() returns false past the last completion, which ends the loop; a
            // missing completer ends it at once.
            for (int i = 0; completer && completer->setCurrentRow(i); ++i) {
                completed << completer->currentCompletion();
            }
        }
        vetest::saveScreenshot(dialog, "setting_logo_add_dialog");
        // Closes the dialog as a cancel, which lets the blocked slot call return.
        dialog->reject();
    });
    poll.start();
    const QModelIndex add = styles->model()->index(styles->model()->rowCount() - 1);
    // Calls the click's slot directly; it comes back only after the timer has rejected the dialog.
    styles->slot_itemClicked(add);
    poll.stop();
    ASSERT_TRUE(seen) << "no dialog";
    EXPECT_EQ(listed, (QStringList { "SHOT.JPG", "mark.png", "photo.jpeg", "sub" }));
    EXPECT_EQ(completed, QStringList { "mark.png" });
    EXPECT_EQ(styles->model()->customCount(), 0) << "cancelled: nothing added";
}

TEST(LogoFilter, TheFilterNamesEachSuffixAsAPatternOfItsOwn)
{
    // Each suffix gives a lower-case and an upper-case pattern, for file systems on which "*.jpg"
    // does not match "SHOT.JPG".
    EXPECT_EQ(velmor::nameFilter("Image file", { "jpg", "png" }), "Image file (*.jpg *.JPG *.png *.PNG)");
    // "JPG" and "jpg" lead to the same pair of patterns, so the second one adds nothing.
    EXPECT_EQ(velmor::nameFilter("Image file", { "JPG", "jpg" }), "Image file (*.jpg *.JPG)");
}
