#pragma once
// The state an editor-window test starts from: English texts, the default
// shortcut table with nothing registered yet, an empty store with a new
// project and an empty undo history; the window, when the test made one, is
// closed and deleted at its end.

#include "app/mainwindow/mainwindow.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/projectmanager.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "app/vesignaler.h"
#include "tests/app/import/import_test_util.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace editortest {

class EditorWindowFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        importtest::prepareWidgets();
        qRegisterMetaType<EM_MAINUI_TYPE>("EM_MAINUI_TYPE");
        ShortCutConfigManager::instance()->initDefaultConfigTable();
    }
    void SetUp() override
    {
        ShortCutConfigManager::instance()->clearShortcut();
        DataManager::instance()->clear();
        DataManager::instance()->setCurJobType(RenderJob::JOB_PREVIEW);
        VeSignaler::instance()->setMediaEmpty(true);
        ProjectManager::instance()->createNewProjData();
        ProjectManager::instance()->curMapRenderConfig().clear();
        HistoryManager::instance()->clear();
    }
    void TearDown() override
    {
        if (window) {
            window->setForceClose(true);
            window->close();
            delete window.data();
        }
        QTest::qWait(50);
    }

    QTemporaryDir dir;
    vetest::SettingsSandbox settings;
    QPointer<MainWindow> window;
};

} // namespace editortest
