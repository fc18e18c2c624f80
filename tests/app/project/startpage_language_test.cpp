// The start page in Russian and in German: back from the editor while its
// last save is still being written, the notice says in the page's language
// that the project is being saved, and then that it is saved; the page's
// own button and count speak the same language. Screenshots of both states
// in both languages.
#include "app/project/data/datamanager.h"
#include "app/project/projectlistmodel.h"
#include "app/project/projectmanager.h"
#include "app/project/projectwidget.h"
#include "external/qt_module/basewidget/button/toolbutton.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "startpage_fixtures.h"
#include "widgetkit/widgetkit_fixtures.h"

namespace {

using velmor::VeLanguageManager;

struct LanguageCase {
    const char* name;
    VeLanguageManager::EM_LANGUAGE_TYPE type;
    // The page's texts in that language, as its file has them.
    QString saving, saved, newProject, count;
};

class StartPageLanguageTest : public ::testing::TestWithParam<LanguageCase> {
protected:
    void SetUp() override
    {
        VeLanguageManager* language = VeLanguageManager::instance();
        language->setLanguagePath(QStringLiteral(":/language/language/orvane/"));
        language->switchLanguage(GetParam().type);
    }
    void TearDown() override
    {
        VeLanguageManager::instance()->switchLanguage(VeLanguageManager::EM_LANGUAGE_ENGLISH);
        DataManager::instance()->clear();
    }

    startpage::AppSheet appSheet;
    fixtures::ProjectHome home;
    vetest::SettingsSandbox settings;
};

TEST_P(StartPageLanguageTest, TheNoticeSaysSavingThenSavedInThePagesLanguage)
{
    const LanguageCase& c = GetParam();
    ProjectManager* pm = ProjectManager::instance();
    const QDateTime t0(QDate(2026, 3, 1), QTime(9, 0));
    startpage::writeProject(home, "Beach", t0, {});
    pm->parseLocalExistProj();
    pm->createNewProjData(); // the project the editor had open
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    RenderConfig item = fixtures::trackedItem(home, 10, "clip.mp4");
    fixtures::writeBytes(item.source_info.file_name, "x");

    ProjectWidget page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    {
        QSignalSpy done(pm, &ProjectManager::s_parseLocalExistProjComplete);
        page.init();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() > 0; }, 20000));
    }
    QThreadPool::globalInstance()->waitForDone(20000);
    QCoreApplication::processEvents();

    // The editor's last edit, held on a slow share; then the way back.
    QSignalSpy scanned(pm, &ProjectManager::s_parseLocalExistProjComplete);
    fixtures::WriterGate gate(600000);
    DataManager::instance()->clear();
    DataManager::instance()->addRenderConfig(item, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.held() > 0; }, 10000));
    startpage::takeTheWayBack(page);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QLabel* notice = page.savedLabel();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), c.saving);
    EXPECT_EQ(page.newProjectButton()->getText(), c.newProject);
    vetest::saveScreenshot(&page, QStringLiteral("startpage_%1_saving").arg(c.name));

    gate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->text() == c.saved; }, 60000)) << notice->text().toStdString();
    EXPECT_TRUE(notice->isVisible());
    vetest::saveScreenshot(&page, QStringLiteral("startpage_%1_saved").arg(c.name));
    ASSERT_TRUE(QTest::qWaitFor([&] { return scanned.count() > 0 && page.listModel()->rowCount() == 2; }, 60000));
    QThreadPool::globalInstance()->waitForDone(20000);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.countLabel()->text(), c.count);
}

INSTANTIATE_TEST_SUITE_P(RussianAndGerman, StartPageLanguageTest,
    ::testing::Values(LanguageCase { "russian", VeLanguageManager::EM_LANGUAGE_RUSSIAN,
                          QStringLiteral("Проект сохраняется…"), QStringLiteral("Проект сохранён"),
                          QStringLiteral("Новый проект"), QStringLiteral("Проекты (2)") },
        LanguageCase { "german", VeLanguageManager::EM_LANGUAGE_GERMAN, QStringLiteral("Projekt wird gespeichert…"),
            QStringLiteral("Projekt gespeichert"), QStringLiteral("Neues Projekt"), QStringLiteral("Projekte (2)") }),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

} // namespace
