// The usage record's store: file layout, round trip of every field, hostile
// files read as defaults without touching the file, elapsed-time texts.
#include "app/feedback/feedbackimp.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// An entry in the VE_BURIED lists has either a field alone, whose name is then also the JSON key,
// or a field and a separate key. The second form is needed for keys such as
// "Display_Resolution(Select)", which cannot be a C++ name.
#define T_KEY_1(f) QStringLiteral(#f)
#define T_KEY_2(f, key) QStringLiteral(key)
#define T_FIELD_1(f) f
#define T_FIELD_2(f, key) f
// Chooses by the number of arguments: (f) has to end up at T_KEY_1 and (f, key) at T_KEY_2. The
// longer form comes first in the tail because one more argument in front shifts the choice one
// place to the left.
#define T_KEY(...) VE_BURIED_FIELD_PICK(__VA_ARGS__, T_KEY_2, T_KEY_1)(__VA_ARGS__)
#define T_FIELD(...) VE_BURIED_FIELD_PICK(__VA_ARGS__, T_FIELD_2, T_FIELD_1)(__VA_ARGS__)
// Needs variables named rec and prefix where it is expanded. The value is made from prefix and
// key, as in "g-Menu_FAQ_Click", so a value stored under a wrong key or in a wrong part is
// noticed.
#define T_FILL(...) rec.T_FIELD(__VA_ARGS__) = prefix + T_KEY(__VA_ARGS__);
// Needs got and want where it is expanded, and names the JSON key when they differ.
#define T_CHECK(...) EXPECT_EQ(got.T_FIELD(__VA_ARGS__), want.T_FIELD(__VA_ARGS__)) << T_KEY(__VA_ARGS__).toStdString();
// Begins with the operator, so a whole list expands into one chain that appends its keys to the
// QStringList written in front of it.
#define T_LIST(...) << T_KEY(__VA_ARGS__)

class FeedBackImpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static, so the folder lasts until the process ends; an ordinary local would delete it on
        // return while XDG_DATA_HOME still named it.
        static QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    }
    void SetUp() override
    {
        // writeRaw opens the file directly, and QFile does not create missing folders. Removing
        // the file afterwards makes a test start without the record of the one before.
        QDir().mkpath(QFileInfo(FeedBackImp::configPath()).absolutePath());
        QFile::remove(FeedBackImp::configPath());
    }
    // Reads the file with Qt's own parser and not through the store, so a layout mistake made
    // alike in writing and reading cannot cancel itself out. Broken JSON comes back as an empty
    // object.
    static QJsonObject stored()
    {
        QFile f(FeedBackImp::configPath());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(f.readAll()).object();
    }
    // The file is flushed and closed when f goes out of scope, so the data is on disk before the
    // store reads it.
    static void writeRaw(const QByteArray& data)
    {
        QFile f(FeedBackImp::configPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    FeedBackImp store;
};

TEST_F(FeedBackImpTest, DefaultRecordLayout)
{
    // Creating a store must not write a file by itself.
    EXPECT_FALSE(store.isJsonConfigExist());
    store.saveJsonToConfig(BuriedPointParam());
    ASSERT_TRUE(store.isJsonConfigExist());
    const QJsonObject top = stored();
    EXPECT_EQ(top.value("software").toString(), "StudioOV");
    EXPECT_EQ(top.value("mac").toString(), "");
    const QJsonObject content = top.value("content").toObject();
    // Details start out empty, whereas the page and global counters start at "0".
    EXPECT_EQ(content.value("detail").toObject().size(), 13);
    EXPECT_EQ(content.value("detail").toObject().value("Display_Resolution(Select)").toString(), "");
    // The counters have to be JSON strings: toString() gives an empty string for a number, so a
    // stored 0 without quotes would fail here.
    for (const QJsonValue& v : content.value("page").toObject())
        EXPECT_EQ(v.toString(), "0");
    const QJsonObject event = content.value("event").toObject();
    EXPECT_EQ(event.value("global").toObject().size(), 7);
    for (const QJsonValue& v : event.value("global").toObject())
        EXPECT_EQ(v.toString(), "0");
    // Checked first because toArray() also returns an empty array when the key is missing or has
    // another type.
    ASSERT_TRUE(event.value("task").isArray());
    EXPECT_TRUE(event.value("task").toArray().isEmpty());
}

TEST_F(FeedBackImpTest, EveryFieldRoundTripsAndKeysStayInTheirObjects)
{
    BuriedPointParam want;
    {
        // The prefix differs from part to part, so equal keys in two parts still get different
        // values.
        QString prefix = "h-";
        auto& rec = want.header;
        VE_BURIED_HEADER(T_FILL)
    }
    {
        QString prefix = "d-";
        auto& rec = want.detail;
        VE_BURIED_DETAIL(T_FILL)
    }
    {
        QString prefix = "p-";
        auto& rec = want.page;
        VE_BURIED_PAGE(T_FILL)
    }
    {
        QString prefix = "g-";
        auto& rec = want.global;
        VE_BURIED_GLOBAL(T_FILL)
    }
    BuriedTaskRecord withExports;
    {
        QString prefix = "i-";
        auto& rec = withExports.importRecord;
        // Not part of the import field list, and set to a recognisable path that is searched for
        // in the written file below.
        rec.mediaId = "/media/private/clip.mp4";
        // Has to come before addEvent, which extends the filled value after a comma; filling
        // afterwards would overwrite the event.
        VE_BURIED_IMPORT(T_FILL)
        BuriedCounterRecord::addEvent(rec.KeyFrame_Drag_Click, "2026-01-01 10:00:00");
    }
    // The prefixes "e0-" and "e1-" tell the two exports apart, so reading them back in the wrong
    // order would be seen.
    for (int i = 0; i < 2; ++i) {
        BuriedCounterRecord rec;
        QString prefix = QStringLiteral("e%1-").arg(i);
        VE_BURIED_EXPORT(T_FILL)
        withExports.exportRecords.append(rec);
    }
    // The second task is left at its defaults, to cover a task without exports.
    want.tasks = { withExports, BuriedTaskRecord() };
    store.saveJsonToConfig(want);

    // Layout: import keys only in import objects, export keys only in export
    // objects; the media identifier (a local path) never leaves the machine.
    const QStringList importKeys = QStringList() VE_BURIED_IMPORT(T_LIST);
    const QStringList exportKeys = QStringList() VE_BURIED_EXPORT(T_LIST);
    // The expected keys come from the same lists as the fields, so an entry dropped from a list
    // would vanish from both sides; the fixed counts catch that and must be changed along with the
    // lists.
    ASSERT_EQ(importKeys.size(), 27);
    ASSERT_EQ(exportKeys.size(), 28);
    const QJsonArray tasks = stored().value("content").toObject().value("event").toObject().value("task").toArray();
    ASSERT_EQ(tasks.size(), 2);
    for (const QJsonValue& t : tasks) {
        const QJsonObject imp = t.toObject().value("import").toObject();
        // QJsonObject::keys() returns sorted keys, so a copy of the list is sorted before the
        // comparison. The default task must have all the import keys too.
        EXPECT_EQ(imp.keys(), [&] {
            auto k = importKeys;
            k.sort();
            return k;
        }());
        for (const QJsonValue& e : t.toObject().value("export").toArray()) {
            auto k = exportKeys;
            k.sort();
            EXPECT_EQ(e.toObject().keys(), k);
        }
    }
    EXPECT_TRUE(tasks[1].toObject().value("export").toArray().isEmpty());
    // Searches the raw bytes, so the path would be found under whatever key it was written.
    QFile raw(FeedBackImp::configPath());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains("/media/private"));

    const BuriedPointParam back = store.parseJsonFromConfig();
// The block declares its own want, the name T_CHECK uses, which hides the full record. The record
// is therefore reached as outer; initialising want from want would refer to itself.
#define T_COMPARE(PART, LIST)                                                                                          \
    {                                                                                                                  \
        const auto& got = back.PART;                                                                                   \
        const auto& want = outer.PART;                                                                                 \
        LIST(T_CHECK)                                                                                                  \
    }
    const BuriedPointParam& outer = want;
    T_COMPARE(header, VE_BURIED_HEADER)
    T_COMPARE(detail, VE_BURIED_DETAIL)
    T_COMPARE(page, VE_BURIED_PAGE)
    T_COMPARE(global, VE_BURIED_GLOBAL)
    ASSERT_EQ(back.tasks.size(), 2);
    T_COMPARE(tasks[0].importRecord, VE_BURIED_IMPORT)
    EXPECT_EQ(back.tasks[0].importRecord.KeyFrame_Drag_Click, "i-KeyFrame_Drag_Click,2026-01-01 10:00:00");
    // Must hold before the second export is indexed below.
    ASSERT_EQ(back.tasks[0].exportRecords.size(), 2);
    T_COMPARE(tasks[0].exportRecords[1], VE_BURIED_EXPORT)
    EXPECT_TRUE(back.tasks[0].importRecord.mediaId.isEmpty());
    EXPECT_TRUE(back.tasks[1].exportRecords.isEmpty());
}

TEST_F(FeedBackImpTest, HostileFilesReadAsDefaultsAndStayOnDisk)
{
    // A file that is not a JSON object gives the full defaults, "StudioOV" and "0". Within an
    // object, a missing part keeps its defaults, but a missing or mistyped key in a part that is
    // there reads as empty: page holding only Editor_Page_Stay gives Software_Stay "", and the
    // number 3 gives "", not "3".
    struct Case {
        const char* name;
        QByteArray data;
        QString software, faq, softwareStay, pageEditor;
        // Array entries count whatever their type: the bare 5 and the object with mistyped members
        // make 2 tasks.
        int tasks;
    } cases[] = {
        { "not json", "{ broken", "StudioOV", "0", "0", "0", 0 },
        { "array", "[1,2]", "StudioOV", "0", "0", "0", 0 },
        { "number value", R"({"content":{"event":{"global":{"Menu_FAQ_Click":3}}}})", "", "", "0", "0", 0 },
        { "no content", R"({"software":"S"})", "S", "0", "0", "0", 0 },
        { "page without stay", R"({"content":{"page":{"Editor_Page_Stay":"7"}}})", "", "0", "", "7", 0 },
        { "tasks mistyped", R"({"content":{"event":{"task":[5,{"import":3,"export":"x"}]}}})", "", "0", "0", "0", 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw(c.data);
        const BuriedPointParam p = store.parseJsonFromConfig();
        EXPECT_EQ(p.header.software, c.software);
        EXPECT_EQ(p.global.Menu_FAQ_Click, c.faq);
        EXPECT_EQ(p.page.Software_Stay, c.softwareStay);
        EXPECT_EQ(p.page.Editor_Page_Stay, c.pageEditor);
        EXPECT_EQ(p.tasks.size(), c.tasks);
        // Compared byte for byte, so parsing must not write defaults back over a file it could not
        // use.
        EXPECT_EQ(store.getJsonDataFromConfig(), c.data); // nothing repaired or lost
    }
}

TEST_F(FeedBackImpTest, DeleteAndExistence)
{
    // With no file there, deleting reports false and reading gives empty data.
    EXPECT_FALSE(store.deleteJsonConfig());
    EXPECT_FALSE(store.isJsonConfigExist());
    EXPECT_TRUE(store.getJsonDataFromConfig().isEmpty());
    store.saveJsonToConfig(BuriedPointParam());
    EXPECT_TRUE(store.deleteJsonConfig());
    EXPECT_FALSE(store.isJsonConfigExist());
}

TEST(FeedBackImpTime, PassTimeAndSeconds)
{
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1700000000);
    struct Case {
        qint64 seconds;
        const char* time;
        // The parts are not padded with zeros, and a negative span carries its sign in all three:
        // 3661 = 3600 + 60 + 1 gives "1:1:1", and -3661 gives "-1:-1:-1".
        const char* secs;
    } cases[]
        = { { 3661, "1:1:1", "3661" }, { 59, "0:0:59", "59" }, { -3661, "-1:-1:-1", "-3661" }, { 0, "0:0:0", "0" } };
    for (const Case& c : cases) {
        // The later time goes first and the starting time second; swapping them turns the sign
        // round.
        EXPECT_EQ(FeedBackImp::getPassTime(base.addSecs(c.seconds), base), c.time);
        EXPECT_EQ(FeedBackImp::getPassSecond(base.addSecs(c.seconds), base), c.secs);
    }
}

} // namespace
