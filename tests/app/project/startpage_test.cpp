// The project start page against documents folders written by the project's
// own code: scan statuses and order, card pictures and marks, the context
// menu, unique renames, deletion with confirmation, a damaged project that
// refuses to open, and the New Project hand-over to the editor.
#include "app/loadingwidget.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/projectdatadeserialize.h"
#include "app/project/projectlistmodel.h"
#include "app/project/projectmanager.h"
#include "app/project/projectwidget.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/button/pushbutton.h"
#include "external/qt_module/basewidget/button/toolbutton.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/basewidget/widget/windowmanager.h"
#include "external/qt_module/qt_utils/qtcommonfunction.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>

#include "data/namedpipe_fixture.h"
#include "startpage_fixtures.h"
#include "support/log_capture.h"
#include "support/pictures/picturebombs.h"
#include "tests/support/pictures/hostilepictures.h"
#include "widgetkit/compositor.h"
#include "widgetkit/widgetkit_fixtures.h"

namespace {

// The writer thread's saves land in the home before it goes.
using TempHome = fixtures::ProjectHome;
using startpage::BoxAnswerer;
using startpage::writeProject;

using startpage::AppSheet;

// A message's text as one run, without the breaks and blanks that wrapping
// it may have put in or taken out.
QString unwrapped(QString text)
{
    return text.remove('\n').remove(' ');
}

QStringList g_log;
void keepLog(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_log << text;
}

class StartPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto* language = velmor::VeLanguageManager::instance();
        language->setLanguagePath(QStringLiteral(":/language/language/orvane/"));
        language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    }
    // Starts the page's scan and waits for its end.
    void scan(ProjectWidget& page)
    {
        QSignalSpy done(ProjectManager::instance(), &ProjectManager::s_parseLocalExistProjComplete);
        page.init();
        // The scan may end before a wait would start.
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() > 0; }, 10000));
        QCoreApplication::processEvents(); // the queued cards
        // The card pictures, read on the thread pool and handed over queued.
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
        QCoreApplication::processEvents();
    }
    // Shows the page, once on screen scans it.
    void showAndScan(ProjectWidget& page)
    {
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        scan(page);
    }
    QStringList names(ProjectWidget& page)
    {
        QStringList out;
        for (const ProjectListData& row : page.listModel()->allData()) {
            out << row.data.projectName;
        }
        return out;
    }
    QRect cardRect(ProjectWidget& page, int row)
    {
        return page.listWidget()->visualRect(page.listModel()->index(row, 0));
    }
    TempHome home;
    vetest::SettingsSandbox settings;
    QDateTime t0 { QDate(2026, 3, 1), QTime(9, 0) };
};

TEST_F(StartPageTest, ScanListsEveryStatusNewestFirstWithItsPicture)
{
    const QString media = home.path() + "/clip.mp4";
    fixtures::writeBytes(media, "x");
    QImage wide(160, 90, QImage::Format_RGB32);
    wide.fill(Qt::green);
    writeProject(home, "normal", t0.addDays(5), { media }, wide);
    writeProject(home, "no thumbnail", t0.addDays(4), { media });
    writeProject(home, "empty", t0.addDays(3), {});
    writeProject(home, "moved", t0.addDays(2), { home.path() + "/gone.mp4" });
    const QUuid truncated = writeProject(home, "truncated", t0.addDays(1), {});
    const QString id = truncated.toString(QUuid::WithoutBraces);
    const QString truncatedFile = home.root + id + "/" + id + ".veproj";
    QByteArray bytes = fixtures::readBytes(truncatedFile);
    fixtures::writeBytes(truncatedFile, bytes.left(bytes.size() / 2));
    QDir().mkpath(home.root + QUuid::createUuid().toString(QUuid::WithoutBraces)); // no project file

    ProjectWidget page;
    page.show();
    g_log.clear();
    const auto old = qInstallMessageHandler(keepLog);
    scan(page);
    qInstallMessageHandler(old);

    // Damaged files go last; the readable ones newest first.
    const QStringList shown = names(page);
    ASSERT_EQ(shown.size(), 6);
    EXPECT_EQ(shown.mid(0, 4), (QStringList { "normal", "no thumbnail", "empty", "moved" }));
    EXPECT_EQ(page.countLabel()->text(), "Projects (6)");
    EXPECT_FALSE(page.emptyPictureLabel()->isVisible());
    EXPECT_FALSE(page.emptyTextLabel()->isVisible());
    const int last = page.listModel()->index(4, 0).data(ProjectListModel::StatusRole).toInt()
        + page.listModel()->index(5, 0).data(ProjectListModel::StatusRole).toInt();
    EXPECT_EQ(last, 2 + 3); // no project file, and an unreadable one
    // The damaged file is named in the log with its parse error.
    EXPECT_TRUE(std::any_of(g_log.begin(), g_log.end(), [&](const QString& line) {
        return line.contains(truncatedFile) && line.contains("fromJson failed");
    })) << g_log.join('\n').toStdString();

    const QImage sample(":/images/images/project/sample-proj.png");
    const QImage empty = velmor::QtCommonFunction::getSvgPixmap(":/images/images/project/empty-proj.svg").toImage();
    const QImage error = velmor::QtCommonFunction::getSvgPixmap(":/images/images/project/error-proj.svg").toImage();
    struct Expect {
        int status;
        QImage picture;
    };
    // The two damaged folders come last, in no fixed order. A card keeps
    // its thumbnail as it shows it: the middle square, 90 pixels a side.
    const std::vector<Expect> expected
        = { { 0, wide.copy(35, 0, 90, 90) }, { 0, sample }, { 1, empty }, { 4, error }, { -1, error }, { -1, error } };
    ProjectListModel* model = page.listModel();
    for (int row = 0; row < 6; ++row) {
        const QModelIndex index = model->index(row, 0);
        if (expected[row].status >= 0) {
            EXPECT_EQ(index.data(ProjectListModel::StatusRole).toInt(), expected[row].status) << row;
        }
        const QImage picture = index.data(ProjectListModel::PixmapRole).value<QPixmap>().toImage();
        EXPECT_EQ(picture.size(), expected[row].picture.size()) << row;
        EXPECT_LT(picture.sizeInBytes(), 50 * 1024) << row;
        if (row != 0) { // the thumbnail went through JPEG
            EXPECT_EQ(picture.convertToFormat(QImage::Format_ARGB32),
                expected[row].picture.convertToFormat(QImage::Format_ARGB32))
                << row;
        } else {
            const QColor centre = picture.pixelColor(45, 45);
            EXPECT_GT(centre.green(), 230);
            EXPECT_LT(centre.red() + centre.blue(), 40);
        }
    }
    vetest::saveScreenshot(&page, "startpage_projects");
}

// A project whose editor was left during its first import, before any item
// of it was shown: its card shows its item's thumbnail, not the sample
// picture of a project without one.
TEST_F(StartPageTest, AProjectLeftDuringItsFirstImportShowsItsThumbnail)
{
    AppSheet sheet;
    ProjectManager* pm = ProjectManager::instance();
    pm->parseLocalExistProj();
    pm->createNewProjData();
    DataManager::instance()->clear();
    const QString media = home.path() + "/VID_first_import.mp4";
    fixtures::writeBytes(media, "x");
    RenderConfig config;
    config.source_info.uuid = QUuid::createUuid().toString();
    config.source_info.file_name = media;
    config.source_info.stream_files = { { media } };
    config.source_info.thumbnail = cv::Mat(90, 160, CV_8UC3, cv::Scalar(40, 160, 230)); // orange, as BGR
    DataManager::instance()->addRenderConfig(config, true); // saved as the import does; never shown
    DataManager::instance()->clear();

    ProjectWidget page;
    showAndScan(page);
    ASSERT_EQ(page.listModel()->rowCount(), 1);
    const QModelIndex card = page.listModel()->index(0, 0);
    EXPECT_EQ(card.data(ProjectListModel::StatusRole).toInt(), 0);
    const QImage picture = card.data(ProjectListModel::PixmapRole).value<QPixmap>().toImage();
    ASSERT_EQ(picture.size(), QSize(90, 90)) << "the card keeps the sample picture";
    const QColor centre = picture.pixelColor(45, 45); // through JPEG: near the thumbnail's colour
    EXPECT_NEAR(centre.red(), 230, 12);
    EXPECT_NEAR(centre.green(), 160, 12);
    EXPECT_NEAR(centre.blue(), 40, 12);
    vetest::saveScreenshot(&page, "startpage_left_during_first_import");
}

// The same project whose file was written before its item's thumbnail was
// (left during its first import, the file holding no picture's name) and
// not written since, as saves write only what changed: at later starts its
// card shows the item's thumbnail found beside it.
TEST_F(StartPageTest, AProjectFileWithoutItsPicturesNameShowsItsItemsThumbnail)
{
    const QString media = home.path() + "/clip.mp4";
    fixtures::writeBytes(media, "x");
    QImage orange(160, 90, QImage::Format_RGB32);
    orange.fill(QColor(230, 160, 40));
    const QUuid uuid = writeProject(home, "left early", t0, { media }, orange);
    const QString id = uuid.toString(QUuid::WithoutBraces);
    const QString file = home.root + id + "/" + id + ".veproj";
    QJsonObject json = QJsonDocument::fromJson(fixtures::readBytes(file)).object();
    ASSERT_FALSE(json.value("iconPath").toString().isEmpty());
    json["iconPath"] = QString();
    fixtures::writeBytes(file, QJsonDocument(json).toJson());
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "a start" : "a later start");
        ProjectWidget page;
        showAndScan(page);
        ASSERT_EQ(page.listModel()->rowCount(), 1);
        const QImage picture
            = page.listModel()->index(0, 0).data(ProjectListModel::PixmapRole).value<QPixmap>().toImage();
        ASSERT_EQ(picture.size(), QSize(90, 90)); // the thumbnail's middle square, as the card draws it
        const QColor centre = picture.pixelColor(45, 45); // through JPEG
        EXPECT_NEAR(centre.red(), 230, 12) << "the card keeps the sample picture";
        EXPECT_NEAR(centre.green(), 160, 12);
        EXPECT_NEAR(centre.blue(), 40, 12);
    }
}

TEST_F(StartPageTest, EmptyDocumentsFolderShowsTheEmptyState)
{
    ProjectWidget page;
    page.show();
    scan(page);
    EXPECT_EQ(page.listModel()->rowCount(), 0);
    EXPECT_EQ(page.countLabel()->text(), "Projects (0)");
    EXPECT_TRUE(page.emptyPictureLabel()->isVisible());
    EXPECT_TRUE(page.emptyTextLabel()->isVisible());
    EXPECT_EQ(page.emptyTextLabel()->text(), "Auto-saved after project creation");
    EXPECT_EQ(page.size(), QSize(1008, 620));
    // Centred, at the edition's heights.
    const QRect picture = page.emptyPictureLabel()->geometry();
    EXPECT_EQ(picture.x(), (1008 - picture.width()) / 2);
    EXPECT_EQ(page.emptyTextLabel()->x(), (1008 - 408) / 2);
    EXPECT_TRUE((picture == QRect(324, 418, 360, 68)) || (picture == QRect(424, 368, 160, 160))) << picture.x();
    EXPECT_FALSE(page.loadingWidget()->isVisible()); // the scan's end stopped it
    vetest::saveScreenshot(&page, "startpage_empty");
}

TEST_F(StartPageTest, UniqueNameRule)
{
    writeProject(home, "Trip", t0.addDays(3), {});
    writeProject(home, "Holiday", t0.addDays(2), {});
    writeProject(home, "Holiday(1)", t0.addDays(1), {});
    ProjectWidget page;
    scan(page);
    ASSERT_EQ(names(page), (QStringList { "Trip", "Holiday", "Holiday(1)" }));
    const QModelIndex trip = page.listModel()->index(0, 0);
    const QModelIndex holiday = page.listModel()->index(1, 0);
    struct Case {
        QString typed;
        QModelIndex index;
        QString expected;
    };
    const std::vector<Case> cases = {
        { "Holiday", trip, "Holiday(2)" }, // Holiday and Holiday(1) are taken
        { "Holiday", holiday, "Holiday" }, // its own name never clashes
        { "holiday", trip, "holiday" }, // case-sensitive
        { "Trip", trip, "Trip" },
        { "Holiday(1)", trip, "Holiday(1)(1)" }, // the suffix goes on the typed name
        { "Sea", trip, "Sea" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page.checkFileNameExist(c.typed, c.index), c.expected) << c.typed.toStdString();
    }
}

TEST_F(StartPageTest, RenameThroughTheCardEditorIsSavedUnique)
{
    const QUuid trip = writeProject(home, "Trip", t0.addDays(2), {});
    writeProject(home, "Holiday", t0.addDays(1), {});
    ProjectWidget page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    scan(page);
    ProjectListWidget* list = page.listWidget();
    list->setCurrentIndex(page.listModel()->index(0, 0));
    page.onActionTriggled(ProjectListWidget::Rename);
    auto* editor = list->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "Trip");
    EXPECT_EQ(editor->geometry(), ProjectListItemDelegate::nameBand(cardRect(page, 0)));
    editor->selectAll();
    QTest::keyClicks(editor, "Holiday");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(names(page).first(), "Holiday(1)");
    ASSERT_TRUE(ProjectManager::waitForSaves(60000)); // written by the writer thread
    const QString id = trip.toString(QUuid::WithoutBraces);
    const QJsonObject saved
        = QJsonDocument::fromJson(fixtures::readBytes(home.root + id + "/" + id + ".veproj")).object();
    EXPECT_EQ(saved.value("projectName").toString(), "Holiday(1)");

    // An empty name changes nothing.
    page.onEditFinished(page.listModel()->index(0, 0), QString());
    EXPECT_EQ(names(page).first(), "Holiday(1)");
}

TEST_F(StartPageTest, DeleteAsksFirstAndRemovesTheFolders)
{
    const QUuid a = writeProject(home, "A", t0.addDays(2), {});
    const QUuid b = writeProject(home, "B", t0.addDays(1), {});
    ProjectWidget page;
    page.show();
    scan(page);
    ProjectListWidget* list = page.listWidget();
    list->selectAll();
    {
        BoxAnswerer answers({ "cancel" });
        page.onActionTriggled(ProjectListWidget::Delete);
        ASSERT_EQ(answers.texts, QStringList { "Once the project is deleted, it cannot be recovered." });
    }
    EXPECT_EQ(page.listModel()->rowCount(), 2);
    EXPECT_TRUE(QFileInfo::exists(home.root + a.toString(QUuid::WithoutBraces)));

    list->selectAll();
    {
        BoxAnswerer answers({ "ok" });
        page.onActionTriggled(ProjectListWidget::Delete);
        EXPECT_EQ(answers.texts.size(), 1); // one question for both
    }
    EXPECT_EQ(page.listModel()->rowCount(), 0);
    ASSERT_TRUE(ProjectManager::waitForSaves(60000)); // removed by the writer thread
    EXPECT_FALSE(QFileInfo::exists(home.root + a.toString(QUuid::WithoutBraces)));
    EXPECT_FALSE(QFileInfo::exists(home.root + b.toString(QUuid::WithoutBraces)));
    EXPECT_EQ(page.countLabel()->text(), "Projects (0)");
    EXPECT_TRUE(page.emptyPictureLabel()->isVisible());
}

TEST_F(StartPageTest, DamagedProjectFailsToOpenAndIsNotChanged)
{
    const QUuid broken = writeProject(home, "broken", t0, {});
    const QString id = broken.toString(QUuid::WithoutBraces);
    const QString file = home.root + id + "/" + id + ".veproj";
    fixtures::writeBytes(file, "{\"projectName\": \"broken\", ");
    const QByteArray before = fixtures::readBytes(file);
    ProjectWidget page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    scan(page);
    ASSERT_EQ(page.listModel()->rowCount(), 1);
    EXPECT_EQ(page.listModel()->index(0, 0).data(ProjectListModel::StatusRole).toInt(), 3);

    // The card names the folder: the file holds no name that could be read.
    EXPECT_EQ(page.listModel()->index(0, 0).data(ProjectListModel::NameRole).toString(), id);
    vetest::saveScreenshot(&page, "startpage_damaged_card");

    QSignalSpy switches(VeSignaler::instance(), &VeSignaler::sig_mainUi_change);
    BoxAnswerer answers({ "ok" });
    answers.beforeAnswer = [](QWidget* box) { vetest::saveScreenshot(box, "startpage_damaged_open_failed"); };
    QTest::mouseClick(page.listWidget()->viewport(), Qt::LeftButton, {}, cardRect(page, 0).center());
    QTest::mouseDClick(page.listWidget()->viewport(), Qt::LeftButton, {}, cardRect(page, 0).center());
    ASSERT_EQ(answers.texts.size(), 1);
    // The failure, then the file, then why (the path wrapped to the box).
    const QString shown = answers.texts.first();
    EXPECT_TRUE(shown.startsWith("Failed to load project file\n")) << shown.toStdString();
    EXPECT_TRUE(unwrapped(shown).contains(unwrapped(file + "not valid JSON"))) << shown.toStdString();
    EXPECT_EQ(answers.icons, QList<int> { velmor::EM_MESSAGEBOX_ICON_ERROR });
    EXPECT_EQ(switches.count(), 0);
    EXPECT_EQ(fixtures::readBytes(file), before);
    EXPECT_EQ(page.listModel()->rowCount(), 1);

    // Renaming the card does not write a project file over the damaged one.
    page.listWidget()->setCurrentIndex(page.listModel()->index(0, 0));
    page.listDelegate()->emitEditFinished(page.listModel()->index(0, 0), "renamed");
    EXPECT_EQ(fixtures::readBytes(file), before);
}

// Opening a project whose item files cannot be read (damaged JSON, a file
// past the reader's limit, a named pipe, a link out of the project) says so
// in one message, naming each item, its cause (the kinds of file named as the
// import refusal names them, sizes in MiB) and where its file is kept, in a
// box of the usual width over the page, long paths wrapped; the editor then
// opens.
TEST_F(StartPageTest, UnreadableItemFilesAreNamedInOneMessage)
{
    AppSheet appSheet;
    ProjectManager* pm = ProjectManager::instance();
    pm->createNewProjData();
    const QString id = pm->curProjUuid().toString(QUuid::WithoutBraces);
    const char* names[] = { "damaged.mp4", "oversized.mp4", "pipe.mp4", "link.mp4", "good.mp4" };
    velmor::PbMutexList<RenderConfig> configs;
    QStringList files;
    for (const char* name : names) {
        RenderConfig c;
        const QUuid item = QUuid::createUuid();
        c.source_info.uuid = item.toString();
        c.source_info.file_name = home.path() + "/" + name;
        c.source_info.file_names_utf8 = { c.source_info.file_name.toStdString() };
        c.source_info.stream_files = { { c.source_info.file_name } };
        fixtures::writeBytes(c.source_info.file_name, "x"); // no missing media to report
        configs.append(c);
        files << home.root + id + "/renderconfig/" + item.toString(QUuid::WithoutBraces) + ".json";
    }
    pm->saveCurProjData(configs);
    ASSERT_TRUE(ProjectManager::waitForSaves(60000)); // written by the writer thread
    fixtures::writeBytes(files[0], "{\"seam_width\": ");
    {
        QFile big(files[1]);
        ASSERT_TRUE(big.open(QIODevice::ReadWrite));
        ASSERT_TRUE(big.resize(ProjectDataDeserialize::kMaxItemFileBytes + 1));
    }
    ASSERT_TRUE(QFile::remove(files[2]));
    fixtures::NamedPipe pipe(files[2], 5000);
    const QString theirs = home.path() + "/other program/settings.json";
    fixtures::writeBytes(theirs, "{}");
    ASSERT_TRUE(QFile::remove(files[3]));
    ASSERT_TRUE(QFile::link(theirs, files[3]));

    ProjectWidget page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    scan(page);
    ASSERT_EQ(page.listModel()->rowCount(), 1);
    QSignalSpy switches(VeSignaler::instance(), &VeSignaler::sig_mainUi_change);
    BoxAnswerer answers({ "ok" });
    QRect box;
    QStringList lineWidths;
    int widest = 0;
    answers.beforeAnswer = [&](QWidget* shown) {
        box = QRect(shown->mapToGlobal(QPoint(0, 0)), shown->size());
        if (auto* message = qobject_cast<velmor::VeMessageBox*>(shown)) {
            const QFontMetrics metrics(message->textLabel()->font());
            for (const QString& line : message->textLabel()->text().split('\n')) {
                widest = std::max(widest, metrics.horizontalAdvance(line));
            }
        }
        vetest::saveScreenshot(shown, "startpage_unreadable_items");
    };
    QTest::mouseClick(page.listWidget()->viewport(), Qt::LeftButton, {}, cardRect(page, 0).center());
    QTest::mouseDClick(page.listWidget()->viewport(), Qt::LeftButton, {}, cardRect(page, 0).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return switches.count() > 0; }, 10000));
    EXPECT_EQ(pipe.released(), 0) << "opening the project blocked on the pipe";

    ASSERT_EQ(answers.texts.size(), 1) << answers.texts.join("\n---\n").toStdString();
    EXPECT_EQ(answers.icons, QList<int> { velmor::EM_MESSAGEBOX_ICON_ERROR });
    const QString text = answers.texts.first();
    EXPECT_TRUE(unwrapped(text).startsWith(unwrapped("The saved edits of these items could not be read")))
        << text.toStdString();
    const struct {
        QString line;
        QString kept;
    } expected[] = {
        { "damaged.mp4: not valid JSON", files[0] + ".unreadable" },
        { "oversized.mp4: larger than 512 MiB", files[1] + ".unreadable" },
        { "pipe.mp4: not a regular file but a named pipe", files[2] + ".unreadable" },
        { "link.mp4: not a regular file but a symbolic link", files[3] + ".unreadable" },
    };
    for (const auto& e : expected) {
        EXPECT_TRUE(unwrapped(text).contains(unwrapped(e.line))) << e.line.toStdString() << "\n" << text.toStdString();
        EXPECT_TRUE(unwrapped(text).contains(unwrapped("The unreadable file is kept as " + e.kept)))
            << e.kept.toStdString();
        EXPECT_TRUE(QFileInfo(e.kept).exists() || QFileInfo(e.kept).isSymLink()) << e.kept.toStdString();
    }
    EXPECT_FALSE(text.contains("good.mp4"));
    EXPECT_EQ(fixtures::readBytes(theirs), QByteArray("{}"));
    EXPECT_EQ(switches.first().first().value<EM_MAINUI_TYPE>(), EM_MAINUI_MAINWINDOW);

    // A box of the usual width over the page, its lines within it.
    EXPECT_LE(widest, 400);
    EXPECT_GE(box.width(), 420);
    EXPECT_LE(box.width(), 640) << box.width();
    const QRect pageRect(page.mapToGlobal(QPoint(0, 0)), page.size());
    EXPECT_NEAR(box.center().x(), pageRect.center().x(), 16) << "the box is centred over the page";
    EXPECT_TRUE(box.left() >= pageRect.left() && box.right() <= pageRect.right())
        << "box " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
}

namespace {

// Holds every open of a project or item file in the reader, as a share that
// stopped answering would, until released; a held open is let go after 60 s
// at most, so that a failing test ends. It goes only once no read runs.
class HeldOpens {
public:
    // Holds the opens of the files `which` takes (all of them without it).
    explicit HeldOpens(std::function<bool(const QString&)> which = {})
    {
        ProjectDataDeserialize::setOpenHookForTest(
            [this, which](const QString& path) { return !which || which(path) ? hold() : 0; });
    }
    ~HeldOpens()
    {
        release();
        ProjectDataDeserialize::setOpenHookForTest({});
        QThreadPool::globalInstance()->waitForDone(60000);
    }
    // Waits (without events) until an open is held.
    bool waitHeld(int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_held > 0; });
    }
    int held()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    int hold()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_held;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_released; });
        return 0;
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_held = 0;
    bool m_released = false;
};

// A new project of one item, saved; its item file's path.
QString projectWithItem(const TempHome& home)
{
    ProjectManager* pm = ProjectManager::instance();
    pm->createNewProjData();
    RenderConfig c;
    const QUuid item = QUuid::createUuid();
    c.source_info.uuid = item.toString();
    c.source_info.file_name = home.path() + "/clip.mp4";
    c.source_info.file_names_utf8 = { c.source_info.file_name.toStdString() };
    c.source_info.stream_files = { { c.source_info.file_name } };
    fixtures::writeBytes(c.source_info.file_name, "x");
    velmor::PbMutexList<RenderConfig> configs;
    configs.append(c);
    pm->saveCurProjData(configs);
    EXPECT_TRUE(ProjectManager::waitForSaves(60000)); // written by the writer thread
    const QString file = home.root + pm->curProjUuid().toString(QUuid::WithoutBraces) + "/renderconfig/"
        + item.toString(QUuid::WithoutBraces) + ".json";
    return file;
}

// A project of one item whose item file is damaged; its item file's path.
QString projectWithDamagedItem(const TempHome& home)
{
    const QString file = projectWithItem(home);
    fixtures::writeBytes(file, "{\"seam_width\": ");
    return file;
}

} // namespace

// Opening a project reads its item files off the GUI thread. While the read
// hangs (a share that stopped answering) the page answers, the card says
// that the project is opening, and a second double-click on it starts no
// second open; when the
// read ends, the damaged item is told and the editor opens. A page closed
// while its read hangs (the studio quits, and the application deletes the
// page) leaves the read behind: when it ends, nothing is told, moved aside or
// opened.
TEST_F(StartPageTest, OpeningReadsOffTheGuiThreadAndCanBeLeftBehind)
{
    AppSheet appSheet;
    const QString itemFile = projectWithDamagedItem(home);
    const QByteArray damaged = fixtures::readBytes(itemFile);
    QSignalSpy switches(VeSignaler::instance(), &VeSignaler::sig_mainUi_change);
    {
        ProjectWidget page;
        showAndScan(page);
        ASSERT_EQ(page.listModel()->rowCount(), 1);
        const QModelIndex card = page.listModel()->index(0, 0);
        BoxAnswerer answers({ "ok" });
        HeldOpens opens;
        QTest::mouseClick(page.listWidget()->viewport(), Qt::LeftButton, {}, cardRect(page, 0).center());
        QTest::mouseDClick(page.listWidget()->viewport(), Qt::LeftButton, {}, cardRect(page, 0).center());
        ASSERT_TRUE(opens.waitHeld(10000)) << "the open did not start";
        EXPECT_TRUE(page.isOpening());
        EXPECT_TRUE(card.data(ProjectListModel::OpeningRole).toBool());

        // The page answers meanwhile: its events run, and nothing else opens.
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        QTest::qWait(300);
        EXPECT_GT(ticks, 3);
        QApplication::processEvents();
        vetest::saveScreenshot(&page, "startpage_opening");
        QTest::mouseDClick(page.listWidget()->viewport(), Qt::LeftButton, {}, cardRect(page, 0).center());
        QTest::qWait(200);
        EXPECT_EQ(opens.held(), 1) << "a second open started";
        EXPECT_EQ(switches.count(), 0);
        EXPECT_TRUE(answers.texts.isEmpty());

        opens.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return switches.count() > 0; }, 20000));
        EXPECT_EQ(switches.first().first().value<EM_MAINUI_TYPE>(), EM_MAINUI_MAINWINDOW);
        ASSERT_EQ(answers.texts.size(), 1);
        EXPECT_TRUE(answers.texts.first().contains("clip.mp4: not valid JSON")) << answers.texts.first().toStdString();
        EXPECT_FALSE(page.isOpening());
        EXPECT_FALSE(card.data(ProjectListModel::OpeningRole).toBool());
        EXPECT_EQ(fixtures::readBytes(itemFile + ".unreadable"), damaged);
    }

    // Damaged again, opened again, and the page closed while the read hangs.
    fixtures::writeBytes(itemFile, damaged);
    switches.clear();
    auto* page = new ProjectWidget;
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
    scan(*page);
    BoxAnswerer answers({ "ok" });
    {
        HeldOpens opens;
        QTest::mouseClick(page->listWidget()->viewport(), Qt::LeftButton, {}, cardRect(*page, 0).center());
        QTest::mouseDClick(page->listWidget()->viewport(), Qt::LeftButton, {}, cardRect(*page, 0).center());
        ASSERT_TRUE(opens.waitHeld(10000)) << "the open did not start";
        auto* bar = page->findChild<velmor::TitleBar*>("projectTitleBar");
        ASSERT_NE(bar, nullptr);
        auto* closeBtn = bar->findChild<velmor::PushButton*>("closeBtn");
        ASSERT_NE(closeBtn, nullptr);
        QTest::mouseClick(closeBtn, Qt::LeftButton);
        ASSERT_EQ(switches.count(), 1) << "the close is not answered while the read hangs";
        EXPECT_EQ(switches.first().first().value<EM_MAINUI_TYPE>(), EM_MAINUI_QUIT);
        delete page; // as the application's end does
        opens.release();
    } // the read, left behind, ends
    QTest::qWait(200);
    EXPECT_EQ(switches.count(), 1) << "the editor was asked for after the page went";
    EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("\n").toStdString();
    EXPECT_EQ(fixtures::readBytes(itemFile), damaged) << "the damaged file stays for the next open";
    EXPECT_FALSE(QFileInfo::exists(itemFile + ".unreadable(2)"));
}

// While a project's read hangs the page says which project is opening and
// that another one or a new one may be chosen instead; a double-click on
// another card opens that one, and New Project a new one, the hanging read
// left behind: when it ends at last it tells nothing and opens nothing. The
// read left behind lends the pool a thread of its own until it ends.
TEST_F(StartPageTest, AnotherProjectOrANewOneOpensWhileAReadHangs)
{
    AppSheet appSheet;
    ProjectManager* pm = ProjectManager::instance();
    // Two projects of one readable item each.
    auto project = [&] {
        projectWithItem(home);
        return pm->curProjUuid();
    };
    const QUuid stuck = project();
    const QUuid other = project();
    const QString stuckFolder = stuck.toString(QUuid::WithoutBraces);
    QSignalSpy switches(VeSignaler::instance(), &VeSignaler::sig_mainUi_change);

    for (bool newProject : { false, true }) {
        SCOPED_TRACE(newProject ? "New Project" : "another project");
        switches.clear();
        ProjectWidget page;
        page.resize(1280, 800);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        scan(page);
        ASSERT_EQ(page.listModel()->rowCount(), 2);
        auto rowOf = [&](const QUuid& uuid) {
            for (int row = 0; row < 2; ++row) {
                if (page.listModel()->index(row, 0).data(ProjectListModel::UuidRole).toUuid() == uuid) {
                    return row;
                }
            }
            return -1;
        };
        const QString stuckName = page.listModel()->allData().at(rowOf(stuck)).data.projectName;
        BoxAnswerer answers({ "ok" });
        auto* notice = page.findChild<QLabel*>(QStringLiteral("projectwidget_openingLabel"));
        ASSERT_NE(notice, nullptr);
        const int poolThreads = QThreadPool::globalInstance()->maxThreadCount();
        {
            HeldOpens opens([&](const QString& path) { return path.contains(stuckFolder); });
            const QPoint stuckCard = cardRect(page, rowOf(stuck)).center();
            QTest::mouseClick(page.listWidget()->viewport(), Qt::LeftButton, {}, stuckCard);
            QTest::mouseDClick(page.listWidget()->viewport(), Qt::LeftButton, {}, stuckCard);
            ASSERT_TRUE(opens.waitHeld(10000)) << "the open did not start";
            QApplication::processEvents();
            EXPECT_TRUE(page.isOpening());
            EXPECT_TRUE(notice->isVisible());
            EXPECT_TRUE(notice->text().contains(stuckName)) << notice->text().toStdString();
            EXPECT_TRUE(notice->text().contains("New Project")) << notice->text().toStdString();
            EXPECT_TRUE(notice->text().contains("its files are still being read")) << notice->text().toStdString();
            EXPECT_TRUE(page.rect().contains(notice->geometry())) << "the notice lies outside the page";
            if (!newProject) {
                vetest::saveScreenshot(&page, "startpage_opening_notice");
            }
            // The card already opening: nothing more.
            QTest::mouseDClick(page.listWidget()->viewport(), Qt::LeftButton, {}, stuckCard);
            QTest::qWait(200);
            EXPECT_EQ(opens.held(), 1);
            EXPECT_EQ(switches.count(), 0);

            if (newProject) {
                QTest::mouseClick(page.newProjectButton(), Qt::LeftButton);
            } else {
                const QPoint otherCard = cardRect(page, rowOf(other)).center();
                QTest::mouseClick(page.listWidget()->viewport(), Qt::LeftButton, {}, otherCard);
                QTest::mouseDClick(page.listWidget()->viewport(), Qt::LeftButton, {}, otherCard);
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return switches.count() > 0; }, 20000)) << "nothing else opened";
            EXPECT_EQ(switches.first().first().value<EM_MAINUI_TYPE>(), EM_MAINUI_MAINWINDOW);
            EXPECT_FALSE(page.isOpening());
            EXPECT_FALSE(notice->isVisible());
            const QUuid opened = pm->curProjUuid();
            EXPECT_NE(opened, stuck);
            if (newProject) {
                EXPECT_NE(opened, other);
            } else {
                EXPECT_EQ(opened, other);
            }
            EXPECT_EQ(QThreadPool::globalInstance()->maxThreadCount(), poolThreads + 1);
            opens.release();
        } // the read left behind ends
        QTest::qWait(200);
        EXPECT_EQ(switches.count(), 1) << "the read left behind opened its project after all";
        EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("\n").toStdString();
        EXPECT_NE(pm->curProjUuid(), stuck);
        EXPECT_EQ(QThreadPool::globalInstance()->maxThreadCount(), poolThreads) << "the lent thread was kept";
    }
}

// An item file that cannot be opened for a cause that passes (too many open
// files, played by the reader's seam) is not taken for a damaged one: the
// open fails with a message that says nothing was changed and to try again,
// naming the file and the cause; nothing is moved aside, the editor does not
// open, and the next try, once files can be opened, opens the project.
TEST_F(StartPageTest, PassingOpenFailureSaysTryAgainAndMovesNothing)
{
    AppSheet appSheet;
    const QString itemFile = projectWithDamagedItem(home);
    fixtures::writeBytes(itemFile, "{\"seam_width\": 3}");
    ProjectWidget page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    scan(page);
    QSignalSpy switches(VeSignaler::instance(), &VeSignaler::sig_mainUi_change);
    QSignalSpy rescans(ProjectManager::instance(), &ProjectManager::s_parseLocalExistProjComplete);
    BoxAnswerer answers({ "ok", "ok" });
    answers.beforeAnswer = [](QWidget* box) { vetest::saveScreenshot(box, "startpage_open_try_again"); };
    ProjectDataDeserialize::setOpenHookForTest(
        [](const QString& path) { return path.endsWith(".json") ? EMFILE : 0; });
    QTest::mouseClick(page.listWidget()->viewport(), Qt::LeftButton, {}, cardRect(page, 0).center());
    QTest::mouseDClick(page.listWidget()->viewport(), Qt::LeftButton, {}, cardRect(page, 0).center());
    const bool told = QTest::qWaitFor([&] { return answers.texts.size() == 1; }, 20000);
    ProjectDataDeserialize::setOpenHookForTest({});
    ASSERT_TRUE(told);
    const QString text = answers.texts.first();
    EXPECT_TRUE(unwrapped(text).startsWith(
        unwrapped("The project could not be opened just now; nothing was changed. Try again in a moment:")))
        << text.toStdString();
    EXPECT_TRUE(unwrapped(text).contains(unwrapped(itemFile + QString::fromLocal8Bit(std::strerror(EMFILE)))))
        << text.toStdString();
    EXPECT_EQ(switches.count(), 0);
    EXPECT_EQ(fixtures::readBytes(itemFile), QByteArray("{\"seam_width\": 3}"));
    EXPECT_FALSE(QFileInfo::exists(itemFile + ".unreadable"));

    // The page read the projects again; the next try opens the project.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rescans.count() > 0; }, 10000));
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    QApplication::processEvents();
    ASSERT_EQ(page.listModel()->rowCount(), 1);
    QTest::mouseClick(page.listWidget()->viewport(), Qt::LeftButton, {}, cardRect(page, 0).center());
    QTest::mouseDClick(page.listWidget()->viewport(), Qt::LeftButton, {}, cardRect(page, 0).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return switches.count() > 0; }, 20000));
    EXPECT_EQ(switches.first().first().value<EM_MAINUI_TYPE>(), EM_MAINUI_MAINWINDOW);
    EXPECT_EQ(answers.texts.size(), 1) << answers.texts.join("\n---\n").toStdString();
    EXPECT_EQ(ProjectManager::instance()->curMapRenderConfig().first().seam_width, 3);
}

TEST_F(StartPageTest, NewProjectHandsOverToTheEditor)
{
    ProjectWidget page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    scan(page);
    QSignalSpy switches(VeSignaler::instance(), &VeSignaler::sig_mainUi_change);
    velmor::ToolButton* button = page.newProjectButton();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_EQ(switches.count(), 1);
    EXPECT_EQ(switches.first().first().value<EM_MAINUI_TYPE>(), EM_MAINUI_MAINWINDOW);
    EXPECT_FALSE(ProjectManager::instance()->curProjUuid().isNull());
    EXPECT_FALSE(ProjectManager::instance()->curProjDataCopy().projectName.isEmpty());
}

TEST_F(StartPageTest, SavedNoticeShowsOnlyAfterTheEditor)
{
    ProjectWidget page;
    page.show();
    EXPECT_FALSE(page.savedLabel()->isVisible()); // not at start-up
    page.hide();
    page.needShowSaved = true;
    page.show();
    EXPECT_FALSE(page.needShowSaved);
    QLabel* notice = page.savedLabel();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), "Project saved");
    EXPECT_EQ(notice->x(), (page.width() - notice->width()) / 2);
    // In the new-project band, below its button, over none of the cards.
    QWidget* button = page.findChild<QWidget*>("newProjectBtn");
    ASSERT_NE(button, nullptr);
    EXPECT_GT(notice->y(), button->mapTo(&page, QPoint(0, button->height())).y());
    QWidget* band = page.findChild<QWidget*>("newProjectWidget");
    ASSERT_NE(band, nullptr);
    EXPECT_LT(notice->geometry().bottom(), band->mapTo(&page, QPoint(0, band->height())).y())
        << "the list of cards begins below the band";
    vetest::saveScreenshot(&page, "startpage_saved_notice");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notice->isVisible(); }, 5000));
    page.hide();
    page.show(); // a later show shows nothing
    EXPECT_FALSE(notice->isVisible());
}

// Without a window manager (as here) no frame offers a close: the page's own
// caption does, by mouse (the studio quits, as closing the start page does),
// and the Quit action answers the platform's quit key while its menu bar is
// hidden. Where a window manager frames the page, the caption stays hidden.
TEST_F(StartPageTest, LeftWithoutAWindowManagerByMouseOrKeyboard)
{
    ASSERT_FALSE(velmor::isWindowManagerRunning());
    // The captions' buttons are drawn by the edition's common style sheet.
    AppSheet appSheet;
    writeProject(home, "Trip", t0, {});
    ProjectWidget page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    scan(page);
    auto* bar = page.findChild<velmor::TitleBar*>("projectTitleBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->findChild<QLabel*>("titleLabel")->text(), "Projects");
    auto* closeBtn = bar->findChild<velmor::PushButton*>("closeBtn");
    ASSERT_NE(closeBtn, nullptr);
    EXPECT_TRUE(closeBtn->isVisible());
    EXPECT_TRUE(page.rect().contains(QRect(closeBtn->mapTo(&page, QPoint(0, 0)), closeBtn->size())));
    // The page keeps its size; the list gives the caption its room.
    EXPECT_EQ(page.size(), QSize(1008, 620));
    EXPECT_GE(page.newProjectButton()->mapTo(&page, QPoint(0, 0)).y(), bar->height());
    QApplication::processEvents();
    vetest::saveScreenshot(&page, "startpage_own_caption");

    QSignalSpy pages(VeSignaler::instance(), &VeSignaler::sig_mainUi_change);
    QTest::mouseClick(closeBtn, Qt::LeftButton);
    ASSERT_EQ(pages.count(), 1);
    EXPECT_EQ(pages.first().first().value<EM_MAINUI_TYPE>(), EM_MAINUI_QUIT);

    // The quit key reaches the Quit action (here kept from ending the test's
    // own event loop).
    QAction* quit = nullptr;
    for (QAction* action : page.actions()) {
        if (action->text() == "Quit") {
            quit = action;
        }
    }
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->menuRole(), QAction::QuitRole);
    ASSERT_TRUE(QObject::disconnect(quit, &QAction::triggered, qApp, nullptr));
    QSignalSpy quits(quit, &QAction::triggered);
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    QTest::keyClick(page.listWidget(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits.count(), 1);

    vetest::WindowManagerStandIn manager;
    ASSERT_TRUE(manager.announced());
    ProjectWidget framed;
    framed.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&framed));
    EXPECT_FALSE(framed.findChild<velmor::TitleBar*>("projectTitleBar")->isVisible());
}

// Named pipes beside good projects, one as a project's file and one as a
// project's thumbnail: the page lists every project without waiting on
// either (thumbnails are read off the GUI thread, and only from regular
// files), the good ones with their pictures, the pipe's project as damaged
// and the project with the pipe thumbnail with the sample picture. Each
// pipe's watchdog releases a reader still blocked after 5 s: a page that
// would freeze fails here instead.
TEST_F(StartPageTest, NamedPipesBesideGoodProjectsBlockNothing)
{
    const QString media = home.path() + "/clip.mp4";
    fixtures::writeBytes(media, "x");
    QImage blue(120, 80, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    writeProject(home, "good", t0.addDays(3), { media }, blue);
    const QString piped = writeProject(home, "pipe thumbnail", t0.addDays(2), { media }, blue).toString(QUuid::WithoutBraces);
    writeProject(home, "empty", t0.addDays(1), {});
    const QStringList pictures = QDir(home.root + piped).entryList({ "*.jpg" }, QDir::Files);
    ASSERT_EQ(pictures.size(), 1);
    const QString thumbnail = home.root + piped + "/" + pictures.first();
    ASSERT_TRUE(QFile::remove(thumbnail));
    fixtures::NamedPipe thumbnailPipe(thumbnail, 5000);
    const QString pipeId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    fixtures::NamedPipe filePipe(home.root + pipeId + "/" + pipeId + ".veproj", 5000);

    ProjectWidget page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    scan(page);
    EXPECT_EQ(thumbnailPipe.released(), 0) << "the page waited on the pipe thumbnail";
    EXPECT_EQ(filePipe.released(), 0) << "the scan waited on the pipe project file";
    ASSERT_EQ(names(page).size(), 4);
    EXPECT_EQ(names(page).mid(0, 3), (QStringList { "good", "pipe thumbnail", "empty" }));
    EXPECT_EQ(page.countLabel()->text(), "Projects (4)");
    const QImage sample(":/images/images/project/sample-proj.png");
    const QImage error = velmor::QtCommonFunction::getSvgPixmap(":/images/images/project/error-proj.svg").toImage();
    const struct {
        int status;
        QSize size;
        QImage exact; // null: went through JPEG
    } expected[] = { { 0, QSize(80, 80), QImage() }, // the middle square of the 120 x 80 picture
        { 0, sample.size(), sample }, { 1, QSize(), QImage() }, { 3, error.size(), error } };
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        const QModelIndex index = page.listModel()->index(row, 0);
        EXPECT_EQ(index.data(ProjectListModel::StatusRole).toInt(), expected[row].status);
        const QImage picture = index.data(ProjectListModel::PixmapRole).value<QPixmap>().toImage();
        if (expected[row].size.isValid()) {
            EXPECT_EQ(picture.size(), expected[row].size);
        }
        if (!expected[row].exact.isNull()) {
            EXPECT_EQ(picture.convertToFormat(QImage::Format_ARGB32),
                expected[row].exact.convertToFormat(QImage::Format_ARGB32));
        }
    }
    // The page answers: a click selects the good project's card.
    QTest::mouseClick(page.listWidget()->viewport(), Qt::LeftButton, {}, cardRect(page, 0).center());
    EXPECT_EQ(page.listWidget()->currentIndex().row(), 0);
    vetest::saveScreenshot(&page, "startpage_named_pipes");
}

// Thumbnails whose header claims a huge picture (a few hundred bytes of
// progressive JPEG claiming 24000x24000 or 65500x65500, a PNG claiming
// 60000x60000) are not decoded: their cards keep the sample picture, the log
// names each, and memory stays bounded; a baseline JPEG claiming 16000x12000
// is decoded scaled, and an ordinary thumbnail is shown as it is. So are
// those that cost more than their header used to tell: a GIF whose screen is
// 16000x16000, a progressive JPEG claiming 20000x20000 behind a stray byte
// and one with a thousand scans keep the sample picture, while a PNG with a
// hundred large compressed text chunks is shown (its chunks never inflated);
// the page comes up in bounded time, nothing thrown on the pool reaches it.
TEST_F(StartPageTest, HugeClaimedThumbnailsKeepTheSamplePicture)
{
    const QString media = home.path() + "/clip.mp4";
    fixtures::writeBytes(media, "x");
    QImage blue(120, 80, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    auto qbytes
        = [](const fixtures::Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())); };
    fixtures::JpegRecipe recipe;
    recipe.width = 16;
    recipe.height = 16;
    recipe.progressive = true;
    const fixtures::Bytes small = fixtures::encodeJpeg(recipe);
    recipe.width = 1024;
    recipe.height = 768;
    const struct {
        const char* name;
        QByteArray bytes; // empty: the thumbnail as written
        QSize shown;
    } cases[] = {
        { "good", QByteArray(), QSize(80, 80) }, // the middle square, kept as it is (under 90 a side)
        { "progressive 24000", fixtures::claimSize(fixtures::smallJpeg(64, 48, true), 24000, 24000), QSize() },
        { "progressive 65500", fixtures::claimSize(fixtures::smallJpeg(64, 48, true), 65500, 65500), QSize() },
        { "png 60000", fixtures::pngClaiming(60000, 60000), QSize() },
        // Decoded within 2048 x 2048, then kept as the card shows it.
        { "baseline 16000", fixtures::claimSize(fixtures::smallJpeg(64, 48, false), 16000, 12000), QSize(90, 90) },
        { "text chunks", qbytes(fixtures::pngWithTextBombs(320, 200, 100, 7'500'000)), QSize(90, 90) },
        { "gif screen", qbytes(fixtures::gifWithScreen(16000, 16000)), QSize() },
        { "stray byte",
            qbytes(fixtures::withStrayBefore(fixtures::withClaimedSize(small, 20000, 20000), 0xC2, { 0x00 })),
            QSize() },
        { "many scans", qbytes(fixtures::withRepeatedLastScan(fixtures::encodeJpeg(recipe), 1000)), QSize() },
    };
    const int count = int(std::size(cases));
    QStringList thumbnails;
    int day = 10;
    for (const auto& c : cases) {
        const QString id
            = writeProject(home, c.name, t0.addDays(day--), { media }, blue).toString(QUuid::WithoutBraces);
        const QStringList pictures = QDir(home.root + id).entryList({ "*.jpg" }, QDir::Files);
        ASSERT_EQ(pictures.size(), 1);
        thumbnails << home.root + id + "/" + pictures.first();
        if (!c.bytes.isEmpty()) {
            fixtures::writeBytes(thumbnails.last(), c.bytes);
        }
    }

    ProjectWidget page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    LoggerCapture log;
    QElapsedTimer clock;
    clock.start();
    const double growth = fixtures::peakGrowthMb([&] { scan(page); });
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_LT(growth, 200.0) << "a thumbnail was decoded at the size its header claims";
    const QImage sample(":/images/images/project/sample-proj.png");
    ASSERT_EQ(names(page).size(), count);
    for (int row = 0; row < count; ++row) {
        SCOPED_TRACE(cases[row].name);
        EXPECT_EQ(names(page).at(row), QString::fromLatin1(cases[row].name));
        const QImage picture
            = page.listModel()->index(row, 0).data(ProjectListModel::PixmapRole).value<QPixmap>().toImage();
        if (cases[row].shown.isValid()) {
            EXPECT_EQ(picture.size(), cases[row].shown);
            EXPECT_NE(picture.convertToFormat(QImage::Format_ARGB32), sample.convertToFormat(QImage::Format_ARGB32))
                << "the card kept the sample picture";
        } else {
            EXPECT_EQ(picture.convertToFormat(QImage::Format_ARGB32), sample.convertToFormat(QImage::Format_ARGB32));
        }
    }
    const auto records = log.take();
    for (int row = 0; row < count; ++row) {
        if (!cases[row].shown.isValid()) {
            EXPECT_GE(countLogLines(records, "", "picture " + thumbnails.at(row).toStdString() + " not decoded"), 1u)
                << cases[row].name;
        }
    }
    // The page answers.
    QTest::mouseClick(page.listWidget()->viewport(), Qt::LeftButton, {}, cardRect(page, 1).center());
    EXPECT_EQ(page.listWidget()->currentIndex().row(), 1);
    vetest::saveScreenshot(&page, "startpage_huge_thumbnails");
}

// ------------------------------------------------------------ the list itself

class ProjectListTest : public StartPageTest { };

TEST_F(ProjectListTest, ContextMenuFollowsTheSelection)
{
    for (int i = 0; i < 3; ++i) {
        writeProject(home, QString("P%1").arg(i), t0.addDays(3 - i), {});
    }
    ProjectWidget page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    scan(page);
    ProjectListWidget* list = page.listWidget();
    QWidget* viewport = list->viewport();

    // Opens the context menu at `pos`, returns its action texts (empty when
    // no menu opened) and triggers the action `pick` when given.
    auto menuAt = [&](const QPoint& pos, const QString& pick = QString()) {
        QStringList texts;
        QTimer::singleShot(100, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) {
                return;
            }
            vetest::saveScreenshot(menu, "startpage_context_menu");
            for (QAction* action : menu->actions()) {
                if (!action->isSeparator()) {
                    texts << action->text();
                }
                if (action->text() == pick) {
                    action->trigger();
                }
            }
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
        QApplication::sendEvent(viewport, &event);
        QTest::qWait(150);
        return texts;
    };

    list->selectAll();
    const QPoint empty(viewport->width() - 5, viewport->height() - 5);
    EXPECT_TRUE(menuAt(empty).isEmpty());
    EXPECT_TRUE(list->selectionModel()->selectedIndexes().isEmpty());

    list->setCurrentIndex(page.listModel()->index(0, 0));
    EXPECT_EQ(menuAt(cardRect(page, 1).center()), (QStringList { "Open", "Rename", "Delete" }));
    EXPECT_EQ(list->selectionModel()->selectedIndexes(), QModelIndexList { page.listModel()->index(1, 0) });

    list->selectAll();
    QSignalSpy actions(list, &ProjectListWidget::actionTriggered);
    BoxAnswerer cancel({ "cancel" }); // the delete question
    EXPECT_EQ(menuAt(cardRect(page, 2).center(), "Delete"), QStringList { "Delete" });
    ASSERT_EQ(actions.count(), 1);
    EXPECT_EQ(
        actions.first().first().value<ProjectListWidget::EM_PROJECTLIST_ACTION_TYPE>(), ProjectListWidget::Delete);
    EXPECT_EQ(page.listModel()->rowCount(), 3);
}

TEST_F(ProjectListTest, DropEmitsLocalPathsAndMovesNothing)
{
    ProjectListWidget list;
    QSignalSpy drops(&list, &ProjectListWidget::dragFiles);
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted()); // whatever is dragged
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &event);
    };
    drop({ QUrl::fromLocalFile("/media/a.mp4"), QUrl::fromLocalFile("/media/b c.mov") });
    drop({});
    ASSERT_EQ(drops.count(), 2);
    EXPECT_EQ(drops.at(0).first().toStringList(), (QStringList { "/media/a.mp4", "/media/b c.mov" }));
    EXPECT_TRUE(drops.at(1).first().toStringList().isEmpty());
}

TEST_F(ProjectListTest, ModelAnswersOnlyItsRolesAndRows)
{
    ProjectListModel model;
    ProjectData a;
    a.uuid = QUuid::createUuid();
    a.projectName = "A";
    a.projectStatus = 1;
    ProjectData b = a;
    b.uuid = QUuid::createUuid();
    b.projectName = "B";
    model.updateAllData({ a, b });
    const QModelIndex first = model.index(0, 0);
    EXPECT_EQ(first.data(Qt::EditRole).toString(), "A");
    EXPECT_EQ(first.data(ProjectListModel::NameRole).toString(), "A");
    EXPECT_EQ(first.data(ProjectListModel::UuidRole).toUuid(), a.uuid);
    EXPECT_EQ(first.data(ProjectListModel::StatusRole).toInt(), 1);
    EXPECT_FALSE(first.data(Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(5, 0), ProjectListModel::NameRole).isValid());
    EXPECT_TRUE(model.flags(first) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.setData(first, "Z", Qt::EditRole));
    EXPECT_EQ(first.data(Qt::EditRole).toString(), "A");

    model.updateProjName("Z", QModelIndex()); // invalid: nothing
    model.updateProjName("A2", first);
    EXPECT_EQ(first.data(Qt::EditRole).toString(), "A2");
    model.deleteData({ QUuid::createUuid() });
    EXPECT_EQ(model.rowCount(), 2);
    model.deleteData({ a.uuid });
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0, 0).data(ProjectListModel::UuidRole).toUuid(), b.uuid);
}

// A scan's records are listed in one change of the model, without a reset:
// a project listed twice in the batch, or listed already, keeps one card,
// its newest record's, where that record comes; a project deleted while its
// record waits is not listed.
TEST_F(ProjectListTest, QueuedRecordsAreListedInOneChange)
{
    ProjectListModel model;
    auto record = [](const QString& name, const QUuid& id) {
        ProjectData p;
        p.uuid = id;
        p.projectName = name;
        p.projectStatus = 1;
        return p;
    };
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();
    const QUuid d = QUuid::createUuid();
    model.updateAllData({ record("A old", a), record("B", b) });
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    EXPECT_TRUE(model.queueProjData(record("C old", c)));
    EXPECT_FALSE(model.queueProjData(record("A", a)));
    EXPECT_FALSE(model.queueProjData(record("D", d)));
    EXPECT_FALSE(model.queueProjData(record("C", c)));
    EXPECT_EQ(model.rowCount(), 2) << "queued records wait for addQueued";
    model.deleteData({ d });
    resets.clear();
    model.addQueued();
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(inserts.count(), 1);
    EXPECT_EQ(inserts.first().at(1).toInt(), 1); // after B, the one card left of before
    EXPECT_EQ(inserts.first().at(2).toInt(), 2);
    QStringList names;
    for (const ProjectListData& row : model.allData()) {
        names << row.data.projectName;
    }
    EXPECT_EQ(names, (QStringList { "B", "A", "C" }));
    model.addQueued(); // nothing queued: no change
    EXPECT_EQ(inserts.count(), 1);
    // The cards of one status share one picture.
    EXPECT_EQ(model.allData().at(0).pixmap.cacheKey(), model.allData().at(2).pixmap.cacheKey());
}

// The delegate paints the card itself: a centred square of the picture, the
// selection mark, and the name elided in its middle.
TEST_F(ProjectListTest, CardPaintingCropsMarksAndElides)
{
    ProjectListModel model;
    ProjectListWidget view;
    ProjectListItemDelegate delegate;
    delegate.setView(&view);
    view.setModel(&model);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    QImage wide(160, 90, QImage::Format_RGB32); // red ends, green middle
    wide.fill(Qt::red);
    QPainter(&wide).fillRect(35, 0, 90, 90, Qt::green);
    ProjectData p;
    p.projectName = "A very long project name that cannot fit";
    for (int i = 0; i < 2; ++i) {
        p.uuid = QUuid::createUuid();
        model.addProjData(p);
        model.allData()[i].pixmap = QPixmap::fromImage(wide);
    }
    EXPECT_EQ(delegate.sizeHint({}, model.index(0, 0)), QSize(90, 110));

    auto paint = [&](bool selected) {
        QImage canvas(90, 110, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 90, 110);
        if (selected) {
            option.state |= QStyle::State_Selected;
        }
        delegate.paint(&painter, option, model.index(0, 0));
        return canvas;
    };
    const QImage plain = paint(false);
    EXPECT_EQ(QColor(plain.pixel(3, 45)), QColor(Qt::green)); // the red ends are cut off
    EXPECT_EQ(QColor(plain.pixel(86, 45)), QColor(Qt::green));
    int textPixels = 0; // the name, in light grey on the dark band
    for (int y = 92; y <= 109; ++y) {
        for (int x = 0; x < 90; ++x) {
            textPixels += QColor(plain.pixel(x, y)).lightness() > 100 ? 1 : 0;
        }
    }
    EXPECT_GT(textPixels, 20);
    EXPECT_EQ(QColor(plain.pixel(89, 91)), QColor(0x23, 0x23, 0x23)); // between picture and name

    view.selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select);
    const QImage one = paint(true);
    EXPECT_EQ(QColor(one.pixel(0, 45)), QColor(0x45, 0xA4, 0xA1)); // the outline
    EXPECT_EQ(QColor(one.pixel(80, 80)), QColor(Qt::green)); // no check picture

    view.selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select);
    const QImage two = paint(true);
    EXPECT_EQ(QColor(two.pixel(0, 45)), QColor(Qt::green)); // no outline
    EXPECT_NE(QColor(two.pixel(78, 78)), QColor(Qt::green)); // the check picture

    // The name is elided in the middle to the card width.
    QFont font;
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    const QString shown = QFontMetrics(font).elidedText(p.projectName, Qt::ElideMiddle, 90);
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_TRUE(shown.startsWith("A"));
    EXPECT_TRUE(shown.endsWith("t"));
}

} // namespace

namespace {

// The current project, "Slow share", of one item tracked over 20,000 views
// (`c`, the store's item, whose saves the writer thread writes), saved.
QUuid savedLongProject(const TempHome& home, RenderConfig& c)
{
    ProjectManager* pm = ProjectManager::instance();
    pm->parseLocalExistProj();
    pm->createNewProjData();
    pm->getCurProjData().projectName = QStringLiteral("Slow share");
    c = fixtures::trackedItem(home, 20000, "long.mp4");
    fixtures::writeBytes(c.source_info.file_name, "x");
    c.seam_width = 1;
    DataManager::instance()->clear();
    DataManager::instance()->addRenderConfig(c, true);
    EXPECT_TRUE(ProjectManager::waitForSaves(120000));
    return pm->curProjUuid();
}

} // namespace

// A project whose last save is still being written, past every wait of the
// studio (a slow share): its card opens it only once the save is on disk,
// the card and the notice saying it is opening meanwhile (first that its
// last save is still being written, then that its files are being read),
// and the editor gets the closing editor's last edit, never the older files.
TEST_F(StartPageTest, AProjectStillBeingSavedOpensOnceItsSaveIsWritten)
{
    AppSheet appSheet;
    ProjectManager* pm = ProjectManager::instance();
    RenderConfig c;
    const QUuid project = savedLongProject(home, c);
    const QUuid item(c.source_info.uuid);

    QSignalSpy switches(VeSignaler::instance(), &VeSignaler::sig_mainUi_change);
    ProjectWidget page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    scan(page);
    ASSERT_EQ(page.listModel()->rowCount(), 1);
    EXPECT_EQ(names(page), QStringList { "Slow share" });
    fixtures::WriterGate gate(600000);
    c.seam_width = 9; // the closing editor's last edit, held
    DataManager::instance()->updateCurRenderConfig(c, false, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.held() > 0; }, 10000));
    QTest::mouseClick(page.listWidget()->viewport(), Qt::LeftButton, {}, cardRect(page, 0).center());
    QTest::mouseDClick(page.listWidget()->viewport(), Qt::LeftButton, {}, cardRect(page, 0).center());
    ASSERT_TRUE(page.isOpening());
    // Past the 30 s that every other wait for the saves gives them.
    QTest::qWait(32000);
    EXPECT_TRUE(page.isOpening()) << "opened while its save was held";
    EXPECT_EQ(switches.count(), 0);
    auto* notice = page.findChild<QLabel*>(QStringLiteral("projectwidget_openingLabel"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().contains("Slow share")) << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains("its last save is still being written")) << notice->text().toStdString();
    EXPECT_FALSE(notice->text().contains("being read")) << notice->text().toStdString();
    EXPECT_TRUE(page.rect().contains(notice->geometry())) << "the notice lies outside the page";
    vetest::saveScreenshot(&page, "startpage_opening_while_saved");

    {
        // The save written, the item files' read held: the notice says so.
        HeldOpens reads([](const QString&) { return !ProjectManager::savesPending(); });
        gate.open();
        ASSERT_TRUE(reads.waitHeld(120000)) << "the open did not read after the save";
        ASSERT_TRUE(QTest::qWaitFor([&] { return notice->text().contains("its files are still being read"); }, 10000))
            << notice->text().toStdString();
        EXPECT_TRUE(notice->text().contains("Slow share")) << notice->text().toStdString();
        EXPECT_TRUE(notice->isVisible());
        EXPECT_TRUE(page.isOpening());
        vetest::saveScreenshot(&page, "startpage_opening_after_save");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return switches.count() > 0; }, 120000));
    EXPECT_EQ(switches.first().first().value<EM_MAINUI_TYPE>(), EM_MAINUI_MAINWINDOW);
    EXPECT_EQ(pm->curProjUuid(), project);
    ASSERT_TRUE(pm->curMapRenderConfig().contains(item));
    EXPECT_EQ(pm->curMapRenderConfig().value(item).seam_width, 9) << "the editor got the older files";
    DataManager::instance()->clear();
}

// A project deleted while its last save is still being written (a slow
// share): the page does not wait for the save, the folder is not removed
// under it but once it is written, a rescan meanwhile does not list it, and
// the saves of the deleted project handed over after the delete (an edit,
// the current item) do not make its folder again.
TEST_F(StartPageTest, DeletingAProjectStillBeingSavedWaitsForNothing)
{
    AppSheet appSheet;
    ProjectManager* pm = ProjectManager::instance();
    RenderConfig c;
    const QUuid project = savedLongProject(home, c);
    const QString folder = home.root + project.toString(QUuid::WithoutBraces);
    ProjectWidget page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    scan(page);
    ASSERT_EQ(names(page), QStringList { "Slow share" });

    fixtures::WriterGate gate(600000);
    c.seam_width = 9; // the closing editor's last save, held
    DataManager::instance()->updateCurRenderConfig(c, false, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.held() > 0; }, 10000));
    QTest::mouseClick(page.listWidget()->viewport(), Qt::LeftButton, {}, cardRect(page, 0).center());
    QElapsedTimer onScreen;
    onScreen.start();
    {
        BoxAnswerer answers({ "ok" });
        page.onActionTriggled(ProjectListWidget::Delete);
        EXPECT_EQ(answers.texts, QStringList { "Once the project is deleted, it cannot be recovered." });
    }
    // A wait for the writer would last 30 s at least.
    EXPECT_LT(onScreen.elapsed(), 20000) << "the page waited for the save";
    EXPECT_FALSE(gate.opened());
    EXPECT_EQ(page.listModel()->rowCount(), 0);
    EXPECT_TRUE(pm->vecExistProjData().isEmpty());
    EXPECT_TRUE(QFileInfo(folder).isDir()) << "removed while its save was being written";
    vetest::saveScreenshot(&page, "startpage_deleted_while_saved");

    // Saves of the deleted project after the delete, and a result of its
    // item finished late.
    c.seam_width = 10;
    DataManager::instance()->updateCurRenderConfig(c, false, true);
    pm->setCurSourceItem(c.source_info.uuid);
    EXPECT_TRUE(pm->curProjFolder().isEmpty());
    EXPECT_FALSE(VePublicFunc::writeCache("late result", c.source_info.uuid, AIDenoise, false));
    // A rescan meanwhile (it waits for the saves for 30 s, then goes on).
    QSignalSpy done(pm, &ProjectManager::s_parseLocalExistProjComplete);
    page.init();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() > 0; }, 120000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(gate.opened());
    EXPECT_EQ(page.listModel()->rowCount(), 0) << "the deleted project was listed again";
    EXPECT_TRUE(pm->vecExistProjData().isEmpty());

    gate.open();
    ASSERT_TRUE(ProjectManager::waitForSaves(120000));
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the deleted project's folder was made again or kept";
    scan(page);
    EXPECT_EQ(page.listModel()->rowCount(), 0);
    DataManager::instance()->clear();
}

// The way back from the editor while the writer thread is busy (the
// editor's last save held on a slow share): the page keeps the cards it
// knows while its scan waits for the writer, says that the project is being
// saved, and "Project saved" only once that save is written; the scan's
// list then replaces the cards. A page that knows no project yet says that
// the projects are being listed, not that there are none.
TEST_F(StartPageTest, TheWayBackWhileTheWriterIsBusyKeepsTheCards)
{
    AppSheet appSheet;
    ProjectManager* pm = ProjectManager::instance();
    const QStringList kept = { "Beach", "Harbour", "Mountain" };
    for (int i = 0; i < kept.size(); ++i) {
        writeProject(home, kept[i], t0.addDays(i), {});
    }
    pm->parseLocalExistProj();
    pm->createNewProjData();
    pm->getCurProjData().projectName = QStringLiteral("Slow share");
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    RenderConfig c = fixtures::trackedItem(home, 10, "clip.mp4");
    fixtures::writeBytes(c.source_info.file_name, "x");
    // The editor's last edit, held on a slow share till the gate opens.
    const auto heldEdit = [&](fixtures::WriterGate& gate, int seamWidth) {
        c.seam_width = seamWidth;
        DataManager::instance()->clear();
        DataManager::instance()->addRenderConfig(c, true);
        return QTest::qWaitFor([&] { return gate.held() > 0; }, 10000);
    };
    const auto written = [](QSignalSpy& done) {
        return QTest::qWaitFor([&] { return done.count() > 0; }, 120000)
            && QThreadPool::globalInstance()->waitForDone(10000);
    };
    ProjectWidget page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    scan(page);
    ASSERT_EQ(page.listModel()->rowCount(), 4);
    const QStringList before = names(page);

    {
        QSignalSpy done(pm, &ProjectManager::s_parseLocalExistProjComplete);
        fixtures::WriterGate gate(600000);
        ASSERT_TRUE(heldEdit(gate, 5));
        startpage::takeTheWayBack(page);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        page.init(); // a second scan while the first waits (the way back taken again)
        QCoreApplication::processEvents();
        EXPECT_EQ(done.count(), 0) << "the scans wait for the writer";
        EXPECT_EQ(names(page), before) << "the cards known went while the scan waits";
        EXPECT_EQ(page.countLabel()->text(), "Projects (4)");
        EXPECT_FALSE(page.emptyPictureLabel()->isVisible());
        EXPECT_FALSE(page.emptyTextLabel()->isVisible());
        EXPECT_TRUE(page.loadingWidget()->isVisible());
        EXPECT_TRUE(page.savedLabel()->isVisible());
        EXPECT_EQ(page.savedLabel()->text(), "Saving the project…") << "told saved before it is written";
        vetest::saveScreenshot(&page, "startpage_back_while_saving");

        gate.open();
        ASSERT_TRUE(written(done));
        QCoreApplication::processEvents();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.savedLabel()->text() == "Project saved"; }, 10000))
            << page.savedLabel()->text().toStdString();
        EXPECT_TRUE(page.savedLabel()->isVisible());
        EXPECT_FALSE(ProjectManager::savesPending());
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() >= 2; }, 120000));
        QCoreApplication::processEvents();
        EXPECT_EQ(names(page).size(), 4) << "the scans' lists replace the cards, each project once: "
                                          << names(page).join(", ").toStdString();
        EXPECT_TRUE(names(page).contains("Slow share"));
        EXPECT_EQ(page.countLabel()->text(), "Projects (4)");
        EXPECT_FALSE(page.loadingWidget()->isVisible());
        vetest::saveScreenshot(&page, "startpage_back_saved");
    }
    page.hide();

    {
        QSignalSpy done(pm, &ProjectManager::s_parseLocalExistProjComplete);
        fixtures::WriterGate gate(600000);
        ASSERT_TRUE(heldEdit(gate, 7));
        ProjectWidget fresh;
        fresh.show();
        fresh.init();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
        QCoreApplication::processEvents();
        EXPECT_EQ(done.count(), 0) << "the scan waits for the writer";
        EXPECT_EQ(fresh.listModel()->rowCount(), 0);
        EXPECT_EQ(fresh.countLabel()->text(), "Projects") << "a count of projects not listed yet";
        EXPECT_FALSE(fresh.emptyPictureLabel()->isVisible()) << "the page of no projects";
        EXPECT_TRUE(fresh.emptyTextLabel()->isVisible());
        EXPECT_EQ(fresh.emptyTextLabel()->text(), "Listing the projects…");
        EXPECT_FALSE(fresh.savedLabel()->isVisible());
        vetest::saveScreenshot(&fresh, "startpage_listing_while_saving");

        gate.open();
        ASSERT_TRUE(written(done));
        QCoreApplication::processEvents();
        EXPECT_EQ(fresh.listModel()->rowCount(), 4);
        EXPECT_EQ(fresh.countLabel()->text(), "Projects (4)");
        EXPECT_FALSE(fresh.emptyTextLabel()->isVisible());
        EXPECT_FALSE(fresh.loadingWidget()->isVisible());
    }
    DataManager::instance()->clear();
}

// The box over `page` that tells the user something, once it is shown.
velmor::VeMessageBox* pageMessage(ProjectWidget& page)
{
    for (auto* box : page.findChildren<velmor::VeMessageBox*>(QStringLiteral("ProjectMessageBox"))) {
        if (box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// The way back when the editor's last save fails (the share went away while
// it was written): the notice says that the project is being saved while
// the save is tried, and never that it is saved; the failure is told with
// its cause in a box over the start page, whether the page was on screen
// when the save failed or came on screen after it (the editor's tip, gone
// with the editor, tells no one). Told on the page, it is off the end's
// report; not shown yet, it is on it.
TEST_F(StartPageTest, AFailedSaveOfTheWayBackIsNeverToldSaved)
{
    AppSheet sheet;
    for (const bool pageShownFirst : { true, false }) {
        SCOPED_TRACE(pageShownFirst ? "the page on screen as the save fails" : "the page shown after the failure");
        ProjectManager* pm = ProjectManager::instance();
        pm->parseLocalExistProj();
        pm->createNewProjData();
        ASSERT_TRUE(ProjectManager::waitForSaves(60000));
        ProjectWidget page;
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        scan(page);

        struct FailingShare {
            FailingShare()
            {
                ProjectDataSerialize::setWriterForTest([this](QIODevice&, const QByteArray&) {
                    while (!gone.load()) {
                        QThread::msleep(5);
                    }
                    errno = EIO;
                    return false;
                });
            }
            ~FailingShare()
            {
                gone = true;
                ProjectManager::waitForSaves(120000);
                ProjectDataSerialize::setWriterForTest({});
            }
            std::atomic<bool> gone { false };
        } share;
        QSignalSpy told(VeSignaler::instance(), &VeSignaler::sig_showInformation);
        RenderConfig c = fixtures::trackedItem(home, 10, "clip.mp4");
        DataManager::instance()->clear();
        DataManager::instance()->addRenderConfig(c, true);
        if (pageShownFirst) {
            startpage::takeTheWayBack(page);
            QLabel* notice = page.savedLabel();
            EXPECT_TRUE(notice->isVisible());
            EXPECT_EQ(notice->text(), "Saving the project…");
            share.gone = true;
            ASSERT_TRUE(QTest::qWaitFor([&] { return told.count() > 0; }, 60000)) << "the failed save was not told";
            ASSERT_TRUE(QTest::qWaitFor([&] { return !notice->isVisible(); }, 10000)) << notice->text().toStdString();
            EXPECT_NE(notice->text(), "Project saved");
        } else {
            page.hide();
            DataManager::instance()->clear();
            page.needShowSaved = true;
            page.init();
            share.gone = true;
            ASSERT_TRUE(QTest::qWaitFor([&] { return told.count() > 0; }, 60000)) << "the failed save was not told";
            EXPECT_EQ(pageMessage(page), nullptr) << "shown on no window yet";
            page.show();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return pageMessage(page) != nullptr; }, 10000)) << "no box on the page";
        velmor::VeMessageBox* box = pageMessage(page);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        const QString text = unwrapped(box->textLabel()->text());
        EXPECT_TRUE(text.contains(unwrapped("could not be saved: " + pm->curProjFolder()))) << text.toStdString();
        EXPECT_TRUE(text.contains(unwrapped(QString::fromLocal8Bit(std::strerror(EIO))))) << text.toStdString();
        EXPECT_EQ(box->iconLabel()->qssState(), int(velmor::EM_MESSAGEBOX_ICON_ERROR));
        // Over the page it belongs to.
        EXPECT_TRUE(page.frameGeometry().contains(box->frameGeometry().center())) << "the box stands over the page";
        // The screen where the page is, the box over it (two windows), as
        // drawn now.
        page.repaint();
        box->repaint();
        QCoreApplication::processEvents();
        QDir().mkpath(QStringLiteral(VE_SCREENSHOT_DIR));
        const QRect area = page.frameGeometry();
        page.screen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .save(QStringLiteral(VE_SCREENSHOT_DIR "/start_page_save_failed_%1.png")
                      .arg(pageShownFirst ? "on_screen" : "shown_after"));
        EXPECT_TRUE(ProjectManager::takeUnsaved().isEmpty()) << "told on the page: off the end's report";
        // The box takes the keys as it is shown (no window manager hands
        // them over here): Return, sent where the keys are, presses its OK.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == box; }, 10000))
            << "the keys stay with "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "no window");
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->window(), box);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pageMessage(page) == nullptr; }, 10000)) << "Return closed it";
    }
}
