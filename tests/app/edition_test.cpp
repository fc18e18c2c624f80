// The same checks for every edition: this file is built three times, each
// time with another edition's product-name unit (VE_TEST_EDITION: 0 the OEM
// edition, 1 the second brand, 2 the maker's edition).

#include "app/aboutdialog.h"
#include "app/config.h"
#include "app/loadingwidget.h"
#include "app/renderdata.h"
#include "app/splashscreen.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using velmor::VeLanguageManager;

// Indexes the three-entry tables in the tests below, so the build has to define VE_TEST_EDITION as
// 0, 1 or 2. Where two editions share a value, the tests branch on it instead of using a table.
constexpr int kEdition = VE_TEST_EDITION;
// Order follows the edition number. The names go into screenshot names only, which keeps the three
// builds from overwriting one another's pictures.
const char* const kEditionNames[] = { "dremi360", "quindle", "orvane" };

// For edition 1, shotName("about") gives "app_quindle_about".
QString shotName(const char* what)
{
    return QStringLiteral("app_%1_%2").arg(QLatin1String(what), QLatin1String(kEditionNames[kEdition]));
}

// Loads the edition's English table.
void useEnglish()
{
    // The manager is a single object for the whole process, so the language set here outlasts the
    // test. Tests that compare texts call this first, and those that switch to German call it
    // again at the end.
    VeLanguageManager* lang = VeLanguageManager::instance();
    lang->setLanguagePath(VeApplication::editionLanguageFolder());
    lang->switchLanguage(VeLanguageManager::EM_LANGUAGE_ENGLISH);
}

TEST(EditionTest, ExactlyOneEditionHolds)
{
    // kEdition equals just one of the three numbers, so these lines require one predicate to be
    // true and the other two false.
    EXPECT_EQ(VePublicFunc::isDremi360Project(), kEdition == 0);
    EXPECT_EQ(VePublicFunc::isQuindleProject(), kEdition == 1);
    EXPECT_EQ(VePublicFunc::isOrvaneProject(), kEdition == 2);
    // Here edition is the class expected for the name, not the edition being built; 2 means that
    // neither name predicate accepts it. The results are therefore the same in all three builds.
    struct Name {
        const char* name;
        int edition;
    };
    // Matching is by exact spelling: "DREMI360" counts as edition 0, while "dremi360" in small
    // letters and "DREMI 360" with a space fall through to 2, as does the empty name.
    const Name names[] = { { "DREMI 360 Studio", 0 }, { "DREMI360", 0 }, { "dremi360", 2 }, { "DREMI 360", 2 },
        { "Quindle", 1 }, { "quindle", 2 }, { "Orvane Studio", 2 }, { "", 2 } };
    for (const Name& n : names) {
        const QString s = QString::fromLatin1(n.name);
        EXPECT_EQ(VePublicFunc::isDremi360Name(s), n.edition == 0) << n.name;
        EXPECT_EQ(VePublicFunc::isQuindleName(s), n.edition == 1) << n.name;
    }
}

TEST(EditionTest, QuitTextAndFolders)
{
    useEnglish();
    const char* quit[] = { "Quit DREMI 360 Studio", "Quit Quindle Studio", "Quit Orvane Studio" };
    EXPECT_EQ(VePublicFunc::getQuitString(), QString::fromLatin1(quit[kEdition]));
    EXPECT_EQ(VePublicFunc::getCurLanguageName(), "en");

    // Editions 1 and 2 use the same data folder; only the OEM edition has its own.
    const char* data[] = { "/velmor/dremi360/", "/velmor/orvanestudio/", "/velmor/orvanestudio/" };
    EXPECT_EQ(VeApplication::editionDataFolder(), QString::fromLatin1(data[kEdition]));
    // The OEM edition puts its own sheet on top of the Orvane one. The list comparison also checks
    // the order, which matters once the sheets are joined: in Qt, of two equally specific rules
    // the later one wins.
    const QStringList sheets[] = { { "common_orvane.qss", "common_dremi360.qss" }, { "common_quindle.qss" },
        { "common_orvane.qss" } };
    EXPECT_EQ(VeApplication::editionStyleSheets(), sheets[kEdition]);
    for (const QString& sheet : VeApplication::editionStyleSheets()) {
        // A correct name does not prove that the sheet is built in, so its content is loaded as
        // well.
        EXPECT_FALSE(velmor::VeQssManager::instance()->getQssByFileName(sheet).isEmpty()) << sheet.toStdString();
    }
    // The OEM edition has no language folder or project name of its own here: it shares those of
    // edition 2, and so does its application name.
    const char* folders[] = { "orvane", "quindle", "orvane" };
    EXPECT_EQ(VeApplication::editionLanguageFolder(), QStringLiteral(":/language/language/%1/").arg(folders[kEdition]));
    EXPECT_EQ(VeApplication::editionLanguageProject(), kEdition == 1 ? "QuindleStudio" : "OrvaneStudio");
    EXPECT_EQ(Config::instance()->applicationName(), kEdition == 1 ? "QuindleStudio" : "OrvaneStudio");
    EXPECT_EQ(VeApplication::editionOffersCrashFeedback(), kEdition != 1);
    EXPECT_EQ(VeApplication::editionOpenGLBoxTitle(), kEdition == 0 ? "DREMI 360 Studio"
                                                         : kEdition == 1 ? "Quindle Studio"
                                                                         : "Orvane Studio");

    // The double-size start picture only on a first screen of at least 3840 x 2160.
    const QString folder = kEdition == 0 ? "Dremi360" : "Orvane";
    // Two of the sizes miss the limit by one pixel, one in height and one in width, so a check of
    // a single dimension or of the pixel area would not pass. 5120 x 2880 shows that the limit is
    // a minimum, not an exact match.
    const std::pair<QSize, const char*> screens[] = { { QSize(3840, 2160), "start_page2x.png" },
        { QSize(3840, 2159), "start_page.png" }, { QSize(3839, 2160), "start_page.png" },
        { QSize(5120, 2880), "start_page2x.png" } };
    for (const auto& s : screens) {
        const QString path = VeApplication::editionSplashPicture(s.first);
        EXPECT_EQ(path, QStringLiteral(":/images/images/start/%1/%2").arg(folder, s.second));
        // QPixmap is null when the path names no loadable picture, so this catches a resource
        // missing from the build even though the path is spelled as expected.
        EXPECT_FALSE(QPixmap(path).isNull()) << path.toStdString();
    }
}

TEST(EditionTest, TaskErrorTextsFollowTheLanguage)
{
    useEnglish();
    EXPECT_EQ(RenderData::getErrorMsg(EM_RENDER_TASK_ERROR_NO_SPACE), "Task failed due to insufficient disk space");
    EXPECT_EQ(RenderData::getErrorMsg(EM_RENDER_TASK_ERROR_SOURCE_MISSING), "Invalid source file path. Rendering failed.");
    // The same error code must now give the German text, so the message has to be looked up at the
    // time of the call and not kept from the first one.
    VeLanguageManager::instance()->switchLanguage(VeLanguageManager::EM_LANGUAGE_GERMAN);
    EXPECT_EQ(RenderData::getErrorMsg(EM_RENDER_TASK_ERROR_NO_SPACE),
        QString::fromUtf8("Aufgabe wegen zu wenig Speicherplatz fehlgeschlagen"));
    // A code without a text of its own gives this fallback, which stays English even while German
    // is active.
    EXPECT_EQ(RenderData::getErrorMsg(static_cast<EM_RENDER_TASK_ERROR_TYPE>(3)), "unknown error");
    useEnglish();
}

TEST(EditionTest, SplashShowsThePicture)
{
    // This size is below the double-size limit, so the ordinary start picture is used.
    const QPixmap picture(VeApplication::editionSplashPicture(QSize(1920, 1080)));
    ASSERT_FALSE(picture.isNull());
    SplashScreen splash(picture);
    splash.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    const QImage shot = splash.grab().toImage();
    // grab() returns device pixels, so the sizes agree at a device pixel ratio of 1.
    EXPECT_EQ(shot.size(), picture.size());
    // The ring's accent colour at the top of the ring.
    const QRgb ring = shot.pixel(picture.width() / 2, picture.height() / 2 - 20 - 58);
    // The sampled point is on the vertical centre line, 78 pixels above the middle: in a picture
    // 400 high, y = 200 - 20 - 58 = 122. Moving or resizing the ring means changing these offsets
    // too.
    EXPECT_EQ(QColor(ring).name(), "#45a4a1");
    EXPECT_FALSE(vetest::saveScreenshot(&splash, shotName("splash")).isEmpty());

    // A picture that failed to load leaves the window unpainted by the splash.
    struct ProbeSplash : SplashScreen {
        using SplashScreen::SplashScreen;
        // Gives the test a way to run drawContents on a painter of its own, without showing a
        // window.
        void paintInto(QPainter* p) { drawContents(p); }
    };
    // The braces matter: with parentheses this line would declare a function and create no splash.
    ProbeSplash empty { QPixmap() };
    QImage canvas(40, 30, QImage::Format_ARGB32);
    // A known ground colour, so that anything painted over the middle pixel shows up in the
    // comparison below.
    canvas.fill(Qt::magenta);
    QPainter painter(&canvas);
    empty.paintInto(&painter);
    painter.end();
    EXPECT_EQ(canvas.pixel(20, 15), QColor(Qt::magenta).rgb());
}

// QDesktopServices calls its handler by slot name through the meta-object, hence Q_OBJECT, the
// slot, and the moc include at the end of this source file.
class LinkCatcher : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

TEST(EditionTest, AboutDialogOfTheEdition)
{
    useEnglish();
    AboutDialog about;
    EXPECT_EQ(about.size(), QSize(500, kEdition == 1 ? 214 : 321));
    EXPECT_EQ(about.versionLabel()->text(), "V1.0.0.4");
    EXPECT_EQ(about.windowTitle(), "About");
    // The dialog has not been shown yet, so isVisible() would be false for all its parts;
    // isVisibleTo() tells whether a part would appear along with the dialog.
    EXPECT_EQ(about.lowerLines()->isVisibleTo(&about), kEdition != 1);
    EXPECT_FALSE(about.windowFlags() & Qt::WindowMinimizeButtonHint);
    const char* names[] = { "DREMI 360 Studio", "Quindle Studio 2025", "Orvane Studio 2025" };
    EXPECT_EQ(about.nameLabel()->text(), QString::fromLatin1(names[kEdition]));
    // The OEM edition must name its own brand and leave out the maker: the company line is hidden
    // and the rights text lacks "Velmor", which the other two editions must contain.
    if (kEdition == 0) {
        EXPECT_FALSE(about.companyLabel()->isVisibleTo(&about));
        EXPECT_TRUE(about.rightsLabel()->text().contains("DREMI 360")) << about.rightsLabel()->text().toStdString();
        EXPECT_FALSE(about.rightsLabel()->text().contains("Velmor"));
        EXPECT_TRUE(about.webLabel()->text().contains("dremi360"));
    } else {
        EXPECT_TRUE(about.rightsLabel()->text().contains("Velmor"));
    }
    EXPECT_TRUE(about.licenseLabel()->text().endsWith("Third party copyright"));
    EXPECT_TRUE(about.styleSheet().contains(kEdition == 1 ? "logo_about.svg" : "logo_about.png"));
    if (kEdition == 0) {
        // The check above would accept logo_about.png from another folder as well; this one ties
        // it to the OEM edition's folder.
        EXPECT_TRUE(about.styleSheet().contains("Dremi360/logo_about.png"));
    }
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    EXPECT_FALSE(vetest::saveScreenshot(&about, shotName("about")).isEmpty());

    // The licence link opens the licence file whatever the link says.
    LinkCatcher catcher;
    // Takes over the "file" scheme for the moment, so the link reaches the catcher and no outside
    // program is started.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    emit about.licenseLabel()->linkActivated("https://elsewhere.example/");
    QDesktopServices::unsetUrlHandler("file");
    // No event loop runs between the signal and this check, so the link has to be opened directly
    // within the emit, and only once.
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls.first(), QUrl::fromLocalFile(AboutDialog::licenseFilePath()));
    EXPECT_TRUE(AboutDialog::licenseFilePath().endsWith("/../Licenses/license.txt"));

    // A language switch changes title, link and (outside the OEM edition) the name.
    const QString web = about.webLabel()->text();
    const QString rights = about.rightsLabel()->text();
    VeLanguageManager::instance()->switchLanguage(VeLanguageManager::EM_LANGUAGE_GERMAN);
    EXPECT_EQ(about.windowTitle(), QString::fromUtf8("Über"));
    EXPECT_TRUE(about.licenseLabel()->text().endsWith("Urheberrechte Dritter"));
    // Outside the OEM edition the name is the translated window title plus the year, so the
    // expected value is read from the German table after the switch.
    const QString germanName = VeLanguageManager::instance()->getValue("MainWindow_Title") + " 2025";
    EXPECT_EQ(about.nameLabel()->text(), kEdition == 0 ? QString("DREMI 360 Studio") : germanName);
    EXPECT_EQ(about.webLabel()->text(), web);
    EXPECT_EQ(about.rightsLabel()->text(), rights);
    useEnglish();
}

TEST(EditionTest, LoadingOverlayInBothModes)
{
    QWidget host;
    host.resize(640, 400);
    // Only the first sheet is applied. For the OEM edition that is common_orvane.qss, the same as
    // for edition 2, and both expect the same spinner colour below.
    host.setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(VeApplication::editionStyleSheets().first()));
    // Declared after its parent, so it is destroyed first and removes itself from host; in the
    // opposite order host would delete an object on the stack.
    LoadingWidget loading(&host, true, false);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    loading.startLoading();
    QTest::qWait(50);
    EXPECT_TRUE(loading.isVisible());
    EXPECT_TRUE(loading.paintsSpinner());
    EXPECT_EQ(loading.loadingColor().name(), kEdition == 1 ? "#f56b00" : "#45a4a1");
    EXPECT_FALSE(vetest::saveScreenshot(&host, shotName("loading_spinner")).isEmpty());
    // Spinner and progress bar are two modes of one overlay: the first is stopped before the
    // second starts, and paintsSpinner() must then be false.
    loading.stopLoading();
    loading.startProgress("Stabilising...", 100);
    loading.slot_progressPos(40);
    QTest::qWait(50);
    EXPECT_FALSE(loading.paintsSpinner());
    EXPECT_TRUE(loading.progressWidget()->isVisible());
    EXPECT_EQ(loading.progressWidget()->bar()->value(), 40);
    EXPECT_FALSE(vetest::saveScreenshot(&host, shotName("loading_progress")).isEmpty());
    loading.stopProgress();
}

} // namespace

#include "edition_test.moc"
