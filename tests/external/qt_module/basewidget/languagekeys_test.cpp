// The shipped language files: every brand folder holds the eleven files,
// each with every key of its English file, and every key the code passes to
// getValue as a literal exists in all of them.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include "external/qt_module/basewidget/velanguagemanager.h"
#include "widgetkit/widgetkit_fixtures.h"

using velmor::VeLanguageManager;

namespace {

const char* kBrands[] = { "orvane", "quindle" };

// Keys of a .lan file as the manager reads them (sections and separators
// included, which is harmless for the comparison).
QSet<QString> keysOf(const QString& path)
{
    QSet<QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        const int eq = line.indexOf('=');
        if (eq > 0)
            keys.insert(line.left(eq));
    }
    return keys;
}

// Literal keys handed to getValue anywhere in the studio's own code.
QSet<QString> literalKeysInSources()
{
    QSet<QString> keys;
    const QRegularExpression call(QStringLiteral(
        R"re(getValue\(\s*(?:QStringLiteral|QString|QLatin1String|QString::fromLatin1)?\s*\(?\s*"([^"]+)")re"));
    const QString root = QStringLiteral(VE_SOURCE_DIR);
    for (const char* top :
        { "base", "ve_common", "media_io", "ve_cv_core", "ve_calib", "ve_tracking", "dnn", "external", "app" }) {
        QDirIterator it(root + '/' + top, { "*.cpp", "*.h", "*.mm" }, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            auto matches = call.globalMatch(text);
            while (matches.hasNext())
                keys.insert(matches.next().captured(1));
        }
    }
    return keys;
}

} // namespace

TEST(LanguageFiles, EveryBrandHasElevenCompleteFiles)
{
    // The manager saves each choice: into a folder of the test's own.
    vetest::SettingsSandbox settings;
    const QSet<QString> used = literalKeysInSources();
    // The kit's own texts are among them, so the scan itself works.
    ASSERT_TRUE(used.contains("MainWindow_Title"));
    ASSERT_TRUE(used.contains("Cancel"));

    for (const char* brand : kBrands) {
        const QString folder = QStringLiteral(":/language/language/%1/").arg(brand);
        const QSet<QString> english = keysOf(folder + "english.lan");
        ASSERT_FALSE(english.isEmpty()) << brand;
        for (int type = 1; type <= 11; ++type) {
            const QString name = VeLanguageManager::languageFileName(type);
            const QString path = folder + name;
            ASSERT_TRUE(QFile::exists(path)) << qPrintable(path);
            const QSet<QString> keys = keysOf(path);
            for (const QString& key : english)
                EXPECT_TRUE(keys.contains(key)) << qPrintable(path) << " lacks " << qPrintable(key);
            for (const QString& key : used)
                EXPECT_TRUE(keys.contains(key)) << qPrintable(path) << " lacks used key " << qPrintable(key);

            // And the manager reads the file from the resources.
            VeLanguageManager manager;
            manager.setLanguagePath(folder);
            manager.switchLanguage(static_cast<VeLanguageManager::EM_LANGUAGE_TYPE>(type));
            EXPECT_EQ(manager.getCurLanguage(), type) << qPrintable(path);
            EXPECT_NE(manager.getValue("Ok"), "Ok") << qPrintable(path);
            EXPECT_FALSE(manager.getValue("MainWindow_Title").isEmpty());
        }
    }
}

// The start page's own texts, and the texts of the camera a studio does not
// import, of a size being estimated and of a file written under a number,
// in the language of every file of both brands: none is the English text
// left in place (each of these differs from English in every language
// shipped), and each keeps the English text's placeholders.
TEST(LanguageFiles, TheStartPageAndTheseMessagesSpeakEachFilesLanguage)
{
    const QStringList keys { "ProjectWidget_Title", "ProjectWidget_NewProject", "ProjectWidget_ExistProjectCountTitle",
        "ProjectWidget_Announce", "ProjectWidget_Saved", "ProjectWidget_Saving", "ProjectWidget_Listing",
        "ProjectWidget_LoadProject_failed", "ProjectWidget_ItemEdits_unreadable", "ProjectWidget_ItemEdits_keptAs",
        "ProjectWidget_ItemEdits_notMoved", "ProjectWidget_Opening", "ProjectWidget_Opening_Notice",
        "ProjectWidget_Opening_Saving_Notice", "ProjectWidget_LoadProject_tryAgain", "ProjectListWidget_Menu_Open",
        "ProjectListWidget_Menu_Rename", "ProjectListWidget_Menu_Delete",
        "Once_the_editing_project_is_deleted__it_cannot_be_restored", "Import_Camera_Not_Supported",
        "RenderTask_ListHead_Status_Estimating", "RenderTask_Render_Saved_Numbered" };
    const QRegularExpression placeholder(QStringLiteral("%\\d"));
    const auto placeholders = [&](const QString& text) {
        QStringList found;
        auto it = placeholder.globalMatch(text);
        while (it.hasNext()) {
            found << it.next().captured(0);
        }
        found.sort();
        return found;
    };
    const auto valuesOf = [](const QString& path) {
        QMap<QString, QString> values;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
                const int eq = line.indexOf('=');
                if (eq > 0) {
                    values.insert(line.left(eq), line.mid(eq + 1).trimmed());
                }
            }
        }
        return values;
    };
    int files = 0;
    for (const char* brand : kBrands) {
        const QString folder = QStringLiteral(":/language/language/%1/").arg(brand);
        const QMap<QString, QString> english = valuesOf(folder + "english.lan");
        for (int type = 1; type <= 11; ++type) {
            const QString name = VeLanguageManager::languageFileName(type);
            SCOPED_TRACE(QString(brand + QStringLiteral("/") + name).toStdString());
            const QMap<QString, QString> values = valuesOf(folder + name);
            ASSERT_FALSE(values.isEmpty());
            ++files;
            for (const QString& key : keys) {
                const QString value = values.value(key);
                EXPECT_FALSE(value.isEmpty()) << key.toStdString();
                EXPECT_EQ(placeholders(value), placeholders(english.value(key))) << key.toStdString();
                if (name != "english.lan") {
                    EXPECT_NE(value, english.value(key)) << key.toStdString() << " is English";
                }
            }
        }
    }
    EXPECT_EQ(files, 22);
}
