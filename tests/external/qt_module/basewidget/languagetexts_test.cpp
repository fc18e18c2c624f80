// Every shipped language file speaks its own language: read with the
// studio's own reader, no text of a language file is still the English one,
// outside a short list of words that really are the same in that language;
// every file has every key of its edition's English file, with the same
// placeholders and line breaks.
#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include "external/qt_module/basewidget/velanguagemanager.h"
#include "widgetkit/widgetkit_fixtures.h"

using velmor::VeLanguageManager;

namespace {

const char* kEditions[] = { "orvane", "quindle" };

// Words that are the same in every language: product names, abbreviations
// and format names the studio shows as they are.
const QSet<QString> kSameEverywhere { "OK", "FAQ", "LUT", "FOV", "VR180", "Orvane Studio", "Quindle Studio" };

// Words a language shares with English, by language file.
const QMap<QString, QSet<QString>> kSameInLanguage {
    { "Deutsch.lan",
        { "Video", "Audio", "Feedback", "Keyframe", "Radius", "Panorama", "Ultra", "Linear", "Export", "Status",
            "Dashboard", "Logo", "Auto", "Original", "Position", "Timer", "Route", "Format", "Bitrate", "Standard",
            "Name", "Normal" } },
    { "Franch.lan",
        { "Photo", "Services", "Suggestion", "Perspective", "Panorama", "Ultra", "Action", "Audio", "Logo", "Mode",
            "Convergence", "Auto", "Style", "Vibrance", "Saturation", "Rotation", "Position", "Date", "Lat/Long",
            "Distance", "Format", "Standard", "Normal" } },
    { "Italian.lan",
        { "Video", "Timeline", "Feedback", "Email", "Panorama", "Ultra", "Dashboard", "Audio", "Logo", "Auto", "Timer",
            "Lat/Long", "Standard", "File", "Home" } },
    { "Spanish.lan",
        { "Error", "Ultra", "Color", "Audio", "Monocular", "Auto", "Manual", "Original", "Lat/Long", "Normal" } },
    { "Turkish.lan", { "Video", "Panorama", "Logo", "Normal" } },
    { "simplechinese.lan", { "Logo", "Orvane Logo", "Quindle Logo" } },
    { "traditionalchinese.lan", { "Logo", "Orvane Logo", "Quindle Logo" } },
};

// Keys whose text is the same in every file by design: the language menu
// names each language in that language, and the upload button, shown only
// in simplified Chinese, reads in Chinese.
bool sameByDesign(const QString& key)
{
    static const QSet<QString> keys { "MainWindow_Action_English", "MainWindow_Action_SimpleChinese",
        "MainWindow_Action_TraditionalChinese", "MainWindow_Action_Japanese", "MainWindow_Action_Deutsch",
        "MainWindow_Action_Franch", "MainWindow_Action_Italian", "MainWindow_Action_Spanish",
        "MainWindow_Action_Russian", "MainWindow_Action_Korean", "MainWindow_Action_Turkish",
        "Output_Setting_Release_To_DouYin" };
    return keys.contains(key);
}

// The keys of a language file in their order (the text before the first
// "="; separator and section lines have no text of their own and are
// left out).
QStringList keysOf(const QString& path)
{
    QStringList keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    const QString text = QString::fromUtf8(file.readAll());
    for (QString line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const int eq = line.indexOf('=');
        if (eq > 0 && eq + 1 < line.size() && !keys.contains(line.left(eq)))
            keys << line.left(eq);
    }
    return keys;
}

// The texts of a folder's file as the studio's language manager reads them.
QMap<QString, QString> textsOf(const QString& folder, int type, const QStringList& keys)
{
    VeLanguageManager manager;
    manager.setLanguagePath(folder);
    manager.switchLanguage(static_cast<VeLanguageManager::EM_LANGUAGE_TYPE>(type));
    QMap<QString, QString> texts;
    if (manager.getCurLanguage() != type)
        return texts;
    for (const QString& key : keys)
        texts.insert(key, manager.getValue(key));
    return texts;
}

struct Findings {
    QStringList english; // keys whose text is still the English one
    QStringList missing; // keys the file lacks
    QStringList placeholders; // keys whose %1... or line breaks differ
};

QStringList placeholdersOf(const QString& text)
{
    static const QRegularExpression placeholder(QStringLiteral("%\\d"));
    QStringList found;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext())
        found << it.next().captured(0);
    found.sort();
    return found;
}

// Compares one language file of a folder with the folder's English file.
Findings compare(const QString& folder, int type)
{
    const QString fileName = VeLanguageManager::languageFileName(type);
    const QStringList keys = keysOf(folder + QStringLiteral("english.lan"));
    const QMap<QString, QString> english = textsOf(folder, VeLanguageManager::EM_LANGUAGE_ENGLISH, keys);
    const QMap<QString, QString> texts = textsOf(folder, type, keys);
    const QSet<QString> sameHere = kSameInLanguage.value(fileName);
    Findings f;
    for (const QString& key : keys) {
        const QString en = english.value(key);
        const QString text = texts.value(key, key);
        if (text == key && en != key) {
            f.missing << key;
            continue;
        }
        // A translation may break a long text where English needs no break,
        // but keeps the breaks English has.
        const int breaks = en.count('\n');
        if (placeholdersOf(text) != placeholdersOf(en) || (breaks > 0 && text.count('\n') != breaks))
            f.placeholders << key;
        const QString word = en.trimmed();
        if (text == en && !sameByDesign(key) && !kSameEverywhere.contains(word) && !sameHere.contains(word))
            f.english << key;
    }
    return f;
}

} // namespace

// The comparison itself, on a small pair of files: an English text left in
// place, a word the language shares, a lost placeholder, a missing key and
// a text kept by design are each told apart.
TEST(LanguageTexts, TheComparisonNamesEachKindOfFault)
{
    vetest::SettingsSandbox settings;
    vetest::LanguageFolder dir;
    const QString folder = dir.path();
    ASSERT_TRUE(dir.write("english.lan",
        "=\nSection=\nOk=OK\nTitle=Export Settings\nKind=Video\nSaved=Saved to %1\nTwo=One\\nTwo\n"
        "Gone=Lost\nMainWindow_Action_Deutsch=Deutsch\n"));
    ASSERT_TRUE(dir.write("Deutsch.lan",
        "=\nSection=\nOk=OK\nTitle=Export Settings\nKind=Video\nSaved=Gespeichert\nTwo=Eins Zwei\n"
        "MainWindow_Action_Deutsch=Deutsch\n"));
    const Findings f = compare(folder, VeLanguageManager::EM_LANGUAGE_GERMAN);
    EXPECT_EQ(f.english, QStringList { "Title" });
    EXPECT_EQ(f.missing, QStringList { "Gone" });
    EXPECT_EQ(f.placeholders, (QStringList { "Saved", "Two" }));
}

TEST(LanguageTexts, EveryShippedFileSpeaksItsLanguage)
{
    vetest::SettingsSandbox settings;
    int files = 0;
    for (const char* edition : kEditions) {
        const QString folder = QStringLiteral(":/language/language/%1/").arg(edition);
        const int keys = keysOf(folder + QStringLiteral("english.lan")).size();
        ASSERT_GT(keys, 400) << edition;
        for (int type = VeLanguageManager::EM_LANGUAGE_CHINESE; type <= VeLanguageManager::EM_LANGUAGE_TURKISH;
             ++type) {
            const QString file = QStringLiteral("%1/%2").arg(edition, VeLanguageManager::languageFileName(type));
            SCOPED_TRACE(file.toStdString());
            const Findings f = compare(folder, type);
            EXPECT_TRUE(f.missing.isEmpty()) << "lacks " << f.missing.join(", ").toStdString();
            EXPECT_TRUE(f.placeholders.isEmpty())
                << "placeholders or line breaks differ from English: " << f.placeholders.join(", ").toStdString();
            EXPECT_TRUE(f.english.isEmpty())
                << f.english.size() << " texts still in English: " << f.english.join(", ").toStdString();
            ++files;
        }
    }
    EXPECT_EQ(files, 20);
}
