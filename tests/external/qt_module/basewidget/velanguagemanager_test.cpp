// Language manager: .lan parsing (including hostile files), switching with
// listeners, the saved choice, "Auto" through the system locale, Qt's own
// translations and the application font.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QLabel>
#include <QLocale>
#include <QSettings>
#include <vector>

#include "external/qt_module/basewidget/velanguagemanager.h"
#include "support/log_capture.h"
#include "widgetkit/widgetkit_fixtures.h"

using velmor::LanguageListen;
using velmor::VeLanguageManager;

namespace {

// The manager under test and the helpers that read or write the settings directly must use this
// same name, or the checks would look into a different store.
const char* kProject = "WidgetKitLanguageTest";

// Keeps the text of the manager's own records and drops those of other modules. Taking the records
// also clears them from the capture, so a later call sees only what was logged since.
std::vector<std::string> linesOf(LoggerCapture& capture)
{
    std::vector<std::string> out;
    for (const auto& record : capture.take())
        if (record->module == "velmor::VeLanguageManager")
            out.push_back(record->text);
    return out;
}

bool anyContains(const std::vector<std::string>& lines, const std::string& needle)
{
    for (const auto& line : lines)
        if (line.find(needle) != std::string::npos)
            return true;
    return false;
}

// Reads the stored name through a settings object of its own, not through the manager. With no
// stored choice the result is an empty string.
QString savedChoice()
{
    QSettings settings(QStringLiteral("Velmor"), QString::fromLatin1(kProject));
    return settings.value(QStringLiteral("LanguageType")).toString();
}

// Each test gets a fresh manager with nothing loaded yet, a folder of five small language files
// and a fixed system locale. A fatal failure in SetUp keeps the test body from running.
class LanguageManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager.setProject(QString::fromLatin1(kProject));
        manager.setLanguagePath(folder.path());
        // Pins the system language to US English with no UI languages, so that "Auto" does not
        // depend on the machine the tests run on.
        manager.setSystemLocale(QLocale(QLocale::English, QLocale::UnitedStates), {});
        // OnlyEnglish stands in this file alone; the switching test uses it to see what happens to
        // a key that the next language lacks.
        ASSERT_TRUE(folder.write("english.lan", "=\nGreeting=Hello\nOnlyEnglish=kept\n"));
        ASSERT_TRUE(folder.write("Deutsch.lan", "=\nGreeting=Hallo\n"));
        ASSERT_TRUE(folder.write("Franch.lan", "Greeting=Bonjour\n"));
        ASSERT_TRUE(folder.write("simplechinese.lan", "Greeting=你好\n"));
        ASSERT_TRUE(folder.write("traditionalchinese.lan", "Greeting=妳好\n"));
    }

    // Members are destroyed in reverse order, so the sandbox has to come first: the manager is
    // then created and destroyed while the sandbox is in place.
    vetest::SettingsSandbox settings;
    vetest::LanguageFolder folder;
    VeLanguageManager manager;
};

// A listener that records its calls and may act on the manager while called.
struct RecordingListener : LanguageListen {
    // The log is borrowed and must outlive the listener. Several listeners share one vector, which
    // makes the order of calls across them visible.
    RecordingListener(std::vector<int>* log, int id)
        : log(log)
        , id(id)
    {
    }
    void onLanguageChange() override
    {
        // The id is logged before the action runs, so the call counts whatever the action then
        // does to the registrations. Calling an empty std::function would throw, hence the check.
        log->push_back(id);
        if (action)
            action();
    }
    std::vector<int>* log;
    int id;
    std::function<void()> action;
};

} // namespace

// One file holds an example of each line rule, and the table below gives the text each key must
// return. A key without an entry comes back as itself.
TEST_F(LanguageManagerTest, ParsesEveryLineRule)
{
    QByteArray file;
    // The literal is split after the mark because a hex escape takes every hex digit that follows:
    // joined up, the B of Bom would become part of \xBF.
    file += "\xEF\xBB\xBF"
            "Bom=first key\n"; // a byte-order mark does not become part of the key
    file += "=\n";
    // A key with nothing after the separator is a real entry with empty text, so its lookup gives
    // an empty string and not the key.
    file += "Section=\n";
    file += "Ok=OK\n";
    // The file holds a backslash and an n as two characters; loading turns them into one line
    // feed.
    file += "Msg=first\\nsecond\n";
    // Only the first separator splits the line, so the key is a and the text is b=c.
    file += "a=b=c\n";
    file += "line without separator\n";
    file += "Crlf=windows\r\n";
    // The length is given because a plain C string would end at the embedded zero byte. The ten
    // bytes reach the file whole, and the loaded text stops at the zero: ab.
    file += QByteArray("Nul=ab\0cd\n", 10);
    file += "Ok=OK again\n"; // a later entry replaces an earlier one
    file += "ok=lower\n"; // keys are case-sensitive
    file += "End=Done"; // last line without a line feed
    ASSERT_TRUE(folder.write("english.lan", file));
    manager.switchLanguage(VeLanguageManager::EM_LANGUAGE_ENGLISH);
    ASSERT_EQ(manager.getCurLanguage(), VeLanguageManager::EM_LANGUAGE_ENGLISH);

    const struct {
        const char* key;
        QString text;
    } cases[] = {
        { "Bom", QStringLiteral("first key") },
        { "Section", QString() },
        { "Ok", QStringLiteral("OK again") },
        { "ok", QStringLiteral("lower") },
        { "Msg", QStringLiteral("first\nsecond") },
        { "a", QStringLiteral("b=c") },
        { "Crlf", QStringLiteral("windows") },
        { "Nul", QStringLiteral("ab") },
        { "End", QStringLiteral("Done") },
        { "line without separator", QStringLiteral("line without separator") },
        { "Unknown_Key", QStringLiteral("Unknown_Key") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager.getValue(QString::fromUtf8(c.key)), c.text) << c.key;
    EXPECT_TRUE(manager.getValue(QString()).isEmpty());
}

TEST_F(LanguageManagerTest, HostileFilesLoadWithinBounds)
{
    LoggerCapture capture;
    // A megabyte line is skipped and logged; the lines around it still load.
    QByteArray longLine = "Huge=" + QByteArray(1024 * 1024, 'x') + "\n";
    // The entry after the long line proves that reading picks up again at the next line feed, not
    // somewhere inside the skipped text.
    ASSERT_TRUE(folder.write("english.lan", "Before=1\n" + longLine + "After=2\n"));
    manager.switchLanguage(VeLanguageManager::EM_LANGUAGE_ENGLISH);
    EXPECT_EQ(manager.getCurLanguage(), VeLanguageManager::EM_LANGUAGE_ENGLISH);
    EXPECT_EQ(manager.getValue("Before"), "1");
    EXPECT_EQ(manager.getValue("After"), "2");
    // The skipped line leaves no entry, not even a shortened one, so the key itself comes back.
    EXPECT_EQ(manager.getValue("Huge"), "Huge");
    EXPECT_TRUE(anyContains(linesOf(capture), "longer than"));

    // Binary rubbish without a single line end.
    QByteArray rubbish(200 * 1024, '\0');
    // 7919 is odd, so its multiples run through all 256 byte values in every 256 steps: 0, 239,
    // 222 and so on. The largest product, 204799 * 7919, is about 1.62 billion and still fits a
    // 32-bit int.
    for (int i = 0; i < rubbish.size(); ++i)
        rubbish[i] = static_cast<char>((i * 7919) & 0xff);
    // The pattern also yields line feeds; replacing them makes the 200 KB one single line.
    rubbish.replace('\n', 'n');
    ASSERT_TRUE(folder.write("Deutsch.lan", rubbish));
    manager.switchLanguage(VeLanguageManager::EM_LANGUAGE_GERMAN);
    // Unlike a file that cannot be opened, a file without usable entries still counts as loaded
    // and becomes the current language. The English entry from before stays available.
    EXPECT_EQ(manager.getCurLanguage(), VeLanguageManager::EM_LANGUAGE_GERMAN);
    EXPECT_EQ(manager.getValue("Before"), "1");

    // A file beyond the size limit is refused like a missing one.
    ASSERT_TRUE(folder.write("Franch.lan", QByteArray(VeLanguageManager::kMaxFileBytes + 1, 'a')));
    // Drops the records of the earlier switches, so the message checked below can only come from
    // the refused file.
    capture.take();
    manager.switchLanguage(VeLanguageManager::EM_LANGUAGE_FRENCH);
    EXPECT_EQ(manager.getCurLanguage(), VeLanguageManager::EM_LANGUAGE_GERMAN);
    EXPECT_TRUE(anyContains(linesOf(capture), "open language file failed"));
}

// A failed switch must change nothing a user could notice: the language, the texts, the saved
// choice and the listeners all stay as they were.
TEST_F(LanguageManagerTest, MissingFileKeepsEverything)
{
    manager.switchLanguage(VeLanguageManager::EM_LANGUAGE_ENGLISH);
    ASSERT_EQ(savedChoice(), "English");
    std::vector<int> calls;
    RecordingListener listener(&calls, 1);
    manager.registLanguageListen(&listener);

    LoggerCapture capture;
    manager.switchLanguage(VeLanguageManager::EM_LANGUAGE_KOREAN); // no Korean.lan in the folder
    EXPECT_EQ(manager.getCurLanguage(), VeLanguageManager::EM_LANGUAGE_ENGLISH);
    EXPECT_EQ(manager.getValue("Greeting"), "Hello");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(savedChoice(), "English");
    EXPECT_TRUE(anyContains(linesOf(capture), "open language file failed"));
    // The manager belongs to the fixture and outlives this local listener, so the listener is
    // taken out before it goes out of scope.
    manager.unregistLanguageListen(&listener);
}

TEST_F(LanguageManagerTest, NothingLoadedMeansKeysAndMinusOne)
{
    EXPECT_EQ(manager.getCurLanguage(), -1);
    EXPECT_EQ(manager.getValue("Greeting"), "Greeting");
    EXPECT_TRUE(manager.getFontFamily().isEmpty());
    manager.switchLanguage(VeLanguageManager::EM_LANGUAGE_NONE);
    EXPECT_EQ(manager.getCurLanguage(), -1);
    // 12 is one past the highest language number, 11. It is ignored like "none", and neither call
    // stores a choice.
    manager.switchLanguage(static_cast<VeLanguageManager::EM_LANGUAGE_TYPE>(12));
    EXPECT_EQ(manager.getCurLanguage(), -1);
    EXPECT_TRUE(savedChoice().isEmpty());
}

TEST_F(LanguageManagerTest, SwitchCallsListenersOnceInOrderAndSavesTheName)
{
    std::vector<int> calls;
    RecordingListener first(&calls, 1);
    RecordingListener second(&calls, 2);
    RecordingListener third(&calls, 3);
    RecordingListener late(&calls, 4);
    manager.registLanguageListen(&first);
    manager.registLanguageListen(&second);
    manager.registLanguageListen(&second); // twice: one entry
    manager.registLanguageListen(&third);
    // The second unregisters itself mid-round and registers a newcomer; the
    // round goes on unchanged.
    second.action = [&] {
        manager.unregistLanguageListen(&second);
        manager.registLanguageListen(&late);
    };

    manager.switchLanguage(VeLanguageManager::EM_LANGUAGE_ENGLISH);
    // The second listener was registered twice but is called once. The newcomer waits for the next
    // round, and the third keeps its turn although the second left the list during the round.
    EXPECT_EQ(calls, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ(savedChoice(), "English");

    calls.clear();
    second.action = nullptr;
    manager.switchLanguage(VeLanguageManager::EM_LANGUAGE_GERMAN);
    // The changes made during the last round show now: the second is gone and the newcomer comes
    // last, in order of registration.
    EXPECT_EQ(calls, (std::vector<int> { 1, 3, 4 }));
    EXPECT_EQ(savedChoice(), "Deutsch");
    EXPECT_EQ(manager.getValue("Greeting"), "Hallo");
    // German lacks this key: the English text stays.
    EXPECT_EQ(manager.getValue("OnlyEnglish"), "kept");

    // The current language again, or -1: no listener, no setting written.
    calls.clear();
    // The marker is written behind the manager's back. If either of the next two switches saved a
    // name, even the same one as before, the marker would be overwritten.
    QSettings(QStringLiteral("Velmor"), QString::fromLatin1(kProject)).setValue("LanguageType", "marker");
    manager.switchLanguage(VeLanguageManager::EM_LANGUAGE_GERMAN);
    manager.switchLanguage(VeLanguageManager::EM_LANGUAGE_NONE);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(savedChoice(), "marker");

    manager.switchLanguage(VeLanguageManager::EM_LANGUAGE_FRENCH);
    EXPECT_EQ(savedChoice(), "Franch");

    manager.unregistLanguageListen(&first);
    manager.unregistLanguageListen(&third);
    manager.unregistLanguageListen(&late);
    manager.unregistLanguageListen(&late); // absent: nothing changes
}

TEST_F(LanguageManagerTest, ListenerUnregisteredBeforeItsTurnIsNotCalled)
{
    // A listener destroyed by an earlier one in the same round (windows
    // closing each other) must not be called through a dangling pointer.
    std::vector<int> calls;
    RecordingListener first(&calls, 1);
    // On the heap, so that the first listener can destroy it in the middle of the round.
    auto* doomed = new RecordingListener(&calls, 2);
    RecordingListener last(&calls, 3);
    manager.registLanguageListen(&first);
    manager.registLanguageListen(doomed);
    manager.registLanguageListen(&last);
    // Unregistering comes before the delete, which is the order a listener has to keep: the
    // manager holds plain pointers and must not be left with one to a destroyed object.
    first.action = [&] {
        manager.unregistLanguageListen(doomed);
        delete doomed;
        doomed = nullptr;
    };
    manager.switchLanguage(VeLanguageManager::EM_LANGUAGE_ENGLISH);
    // Removal takes effect within the running round, while a registration made during a round
    // waits for the next one.
    EXPECT_EQ(calls, (std::vector<int> { 1, 3 }));
    manager.unregistLanguageListen(&first);
    manager.unregistLanguageListen(&last);
}

TEST_F(LanguageManagerTest, AutoFollowsTheSystemAndSavesTheConcreteName)
{
    manager.setSystemLocale(QLocale(QLocale::German, QLocale::Germany), {});
    manager.switchLanguage(VeLanguageManager::EM_LANGUAGE_AUTO);
    // "Auto" is resolved at once: both the current language and the saved name are the concrete
    // German, so a later change of the system language does not alter the stored choice.
    EXPECT_EQ(manager.getCurLanguage(), VeLanguageManager::EM_LANGUAGE_GERMAN);
    EXPECT_EQ(manager.getValue("Greeting"), "Hallo");
    EXPECT_EQ(savedChoice(), "Deutsch");

    // The system language is already the current one: nothing happens.
    std::vector<int> calls;
    RecordingListener listener(&calls, 1);
    manager.registLanguageListen(&listener);
    manager.switchLanguage(VeLanguageManager::EM_LANGUAGE_AUTO);
    EXPECT_TRUE(calls.empty());
    manager.unregistLanguageListen(&listener);
}

// A Chinese locale is settled by its region, whatever the UI languages say: Taiwan with zh-CN
// gives 3, traditional. Under an English locale the first UI language decides, so de-DE before
// fr-FR gives 5, and zh-TW there gives 2, simplified. Portuguese has no language of its own here
// and ends at 1, English.
TEST(LanguageManagerLocale, SystemLanguageTable)
{
    const struct {
        QLocale locale;
        QStringList ui;
        int expected;
    } cases[] = {
        { QLocale(QLocale::Chinese, QLocale::Taiwan), { "zh-CN" }, 3 },
        { QLocale(QLocale::Chinese, QLocale::HongKong), {}, 3 },
        { QLocale(QLocale::Chinese, QLocale::Macau), { "en-US" }, 3 },
        { QLocale(QLocale::Chinese, QLocale::China), { "zh-CN" }, 2 },
        { QLocale(QLocale::English, QLocale::UnitedStates), { "zh-TW" }, 2 },
        { QLocale(QLocale::English, QLocale::UnitedStates), { "de-DE", "fr-FR" }, 5 },
        { QLocale(QLocale::German, QLocale::Germany), {}, 5 },
        { QLocale(QLocale::French, QLocale::Canada), {}, 6 },
        { QLocale(QLocale::Italian, QLocale::Italy), {}, 7 },
        { QLocale(QLocale::Japanese, QLocale::Japan), {}, 4 },
        { QLocale(QLocale::Korean, QLocale::SouthKorea), {}, 10 },
        { QLocale(QLocale::Russian, QLocale::Russia), {}, 9 },
        { QLocale(QLocale::Spanish, QLocale::Mexico), {}, 8 },
        { QLocale(QLocale::Turkish, QLocale::Turkey), {}, 11 },
        { QLocale(QLocale::Portuguese, QLocale::Brazil), {}, 1 },
        { QLocale(QLocale::English, QLocale::UnitedKingdom), { "pt-BR" }, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(VeLanguageManager::languageOfLocale(c.locale, c.ui), c.expected)
            << qPrintable(c.locale.name()) << " " << qPrintable(c.ui.join(','));
}

// These spellings are keys to data outside the program: settings already stored and files on disk.
// Putting "Franch" right in one place alone would lose the saved choice or the file.
TEST(LanguageManagerNames, SavedAndFileNamesKeepTheirSpelling)
{
    EXPECT_EQ(VeLanguageManager::savedName(0), "Auto");
    EXPECT_EQ(VeLanguageManager::savedName(6), "Franch");
    EXPECT_EQ(VeLanguageManager::savedName(3), "TraditionalChinese");
    EXPECT_EQ(VeLanguageManager::languageFileName(6), "Franch.lan");
    EXPECT_EQ(VeLanguageManager::languageFileName(2), "simplechinese.lan");
    EXPECT_EQ(VeLanguageManager::qtTranslationFileName(3), "qt_zh_TW.qm");
    // Auto can be saved but has no file of its own, as it stands for another language. Numbers
    // outside the table give an empty name.
    EXPECT_TRUE(VeLanguageManager::languageFileName(0).isEmpty());
    EXPECT_TRUE(VeLanguageManager::savedName(12).isEmpty());
}

// A stored name counts only in its exact spelling. Anything else, or nothing at all, is treated as
// Auto and follows the system: "english" on a French system gives 6, not 1.
TEST_F(LanguageManagerTest, InitLanguageReadsTheSavedChoice)
{
    const struct {
        const char* stored; // null: nothing stored
        QLocale system;
        int expected;
    } cases[] = {
        { "Franch", QLocale(QLocale::English, QLocale::UnitedStates), 6 },
        { "Deutsch", QLocale(QLocale::French, QLocale::France), 5 },
        { "Auto", QLocale(QLocale::German, QLocale::Germany), 5 },
        { "english", QLocale(QLocale::French, QLocale::France), 6 }, // wrong case: Auto
        { "Klingon", QLocale(QLocale::Chinese, QLocale::Taiwan), 3 },
        { nullptr, QLocale(QLocale::Chinese, QLocale::China), 2 },
    };
    for (const auto& c : cases) {
        // A new manager for each case, because one that already has a language would ignore a
        // switch to that same language.
        VeLanguageManager fresh;
        fresh.setProject(QString::fromLatin1(kProject));
        fresh.setLanguagePath(folder.path());
        fresh.setSystemLocale(c.system, {});
        QSettings store(QStringLiteral("Velmor"), QString::fromLatin1(kProject));
        // The previous case left its concrete name in the store, so the case with nothing stored
        // has to remove the key explicitly.
        if (c.stored)
            store.setValue("LanguageType", c.stored);
        else
            store.remove("LanguageType");
        store.sync();
        fresh.initLanguage();
        EXPECT_EQ(fresh.getCurLanguage(), c.expected) << (c.stored ? c.stored : "(none)");
        // Starting up also writes the choice back in concrete form: "Klingon" on a Taiwanese
        // system is replaced by "TraditionalChinese".
        EXPECT_EQ(savedChoice(), VeLanguageManager::savedName(c.expected)) << (c.stored ? c.stored : "(none)");
    }
}

TEST_F(LanguageManagerTest, SwitchSetsFontAndQtTranslation)
{
    // Created before the switch, to show that the new font also reaches widgets that already
    // exist.
    QLabel existing;
    manager.switchLanguage(VeLanguageManager::EM_LANGUAGE_GERMAN);
    const QString family = manager.getFontFamily();
    EXPECT_FALSE(family.isEmpty());
    EXPECT_EQ(existing.font().pixelSize(), 13);
    EXPECT_EQ(QApplication::font().pixelSize(), 13);
    EXPECT_EQ(QApplication::font().family(), family);
    // Style sheets name the original family; it resolves to the one used.
    EXPECT_EQ(QFont::substitute(QStringLiteral("PingFang SC")).compare(family, Qt::CaseInsensitive), 0);
    // The family is really there (Noto Sans CJK, or the font shipped beside
    // the executable).
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), family);
    // Qt's own dialogs speak German now, and English again after a switch.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");
    // Going back to English must take the German Qt translation out again, or the button text
    // would stay "Abbrechen".
    manager.switchLanguage(VeLanguageManager::EM_LANGUAGE_ENGLISH);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
}
