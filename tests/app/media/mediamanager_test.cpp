// The media manager: the file-name table that picks a camera family, the
// choice of worker, forwarding to it and the lost-media list.
#include "app/media/mediamanager.h"
#include "media_test_util.h"

#include <gtest/gtest.h>

TEST(MediaManagerMatchType, EveryPatternAndItsNearMisses)
{
    MediaManager manager;
    const struct {
        const char* name;
        int type;
    } cases[] = {
        // The 8K model.
        { "O360_20230101_120000_000001.MP4", 1 },
        { "Wide_20230101_120000_000001.MP4", 1 },
        { "O360_20230101_120000_00001H.JPG", 1 },
        { "O180_20230101_120000_000001.MOV", 1 },
        { "Loop_20230101_120000_000001.MP4", 1 },
        { "Timelapse_20230101_120000_000001.MP4", 1 },
        // Third generation and the OEM camera: lens files, proxies, photo series.
        { "Wide_20230101_120000_000001_01.MP4", 2 },
        { "Wide_20230101_120000_000001_proxy.MP4", 2 },
        { "O360_20230101_120000_000001_02.MP4", 2 },
        { "O360_20230101_120000_000001_proxy.MP4", 2 },
        { "O180_20230101_120000_000001_01.MOV", 2 },
        { "O180_20230101_120000_000001_proxy.MOV", 2 },
        { "D360_20230101_120000_000001_01.MP4", 2 },
        { "D360_20230101_120000_000001_proxy.MP4", 2 },
        { "D180_20230101_120000_000001_02.MP4", 2 },
        { "D180_20230101_120000_000001_proxy.MP4", 2 },
        { "Interval_20230101_120000_000007.JPG", 2 },
        { "AEB_20230101_120000_000007.DNG", 2 },
        { "DNG8_20230101_120000_000007.DNG", 2 },
        // The stereo model.
        { "0001_20230101_120000_001.MP4", 3 },
        { "0001_20230101_120000x", 3 },
        // The second brand.
        { "B360_20230101_120000_000001.MP4", 4 },
        { "B180_20230101_120000_000001.MP4", 4 },
        { "N180_20230101_120000_000001.MP4", 4 },
        { "T360_20230101_120000_000001.MP4", 4 },
        { "B360_20230101_120000_000001_proxy.MP4", 4 },
        { "B180_20230101_120000_000001_proxy.MP4", 4 },
        { "N180_20230101_120000_000001_proxy.MP4", 4 },
        // Near misses.
        { "o360_20230101_120000_000001.MP4", -1 }, // patterns are case-sensitive
        { "O360_2023010_120000_000001.MP4", -1 }, // seven-digit date
        { "O360_20230101_120000_000001_03.MP4", -1 }, // no third lens
        { "T360_20230101_120000_000001_proxy.MP4", -1 }, // this prefix has no proxy
        { "Wide_20230101_120000_000001_1.MP4", -1 },
        { "0001_20230101_120000", -1 }, // nothing after the time
        { "O360_20230101_120000_000001x", 1 }, // "." matches any character
        { "O360_20230101_120000_000001", -1 },
        { "holiday.MP4", -1 },
        { "", -1 },
        // Exported files.
        { "X_Output.MP4", -1 },
        { "X_output.mov", -1 },
        { "O360_20230101_120000_000001_Output.MOV", -1 },
        { "O360_20230101_120000_000001_Output.jpg", 1 },
        { "O360_20230101_120000_000001_DNG_Output.dng", 1 },
        { "O360_20230101_120000_000001_01_Output.JPG", 2 },
        // No "." after the tag: nothing is removed, and "." of the pattern takes the "_".
        { "O360_20230101_120000_000001_Output", 1 },
        { "O360_20230101_120000_000001_Output_x", -1 },
        // Names that are not ASCII or hold line breaks match nothing.
        { "O360_20230101_120000_000001.MP4\n", -1 },
        { "Ö360_20230101_120000_000001.MP4", -1 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manager.getMatchType(QString::fromUtf8(c.name)), c.type) << c.name;
    }
}

TEST(MediaManager, PicksTheWorkerByNameAndForwardsToIt)
{
    vetest::CardFolder card;
    ASSERT_TRUE(card.add({ "holiday.MP4", seg("O360_20230415_103000", 1, "_01.MP4"),
        seg("O360_20230415_103000", 1, "_02.MP4"), seg("O360_20230415_103000", 1, "_proxy.MP4") }));
    MediaManager manager;
    QtMessageCapture messages;

    // Nothing to forward to before the first lookup.
    velmor::PbMutexList<QString> pending;
    pending.append(card.path("holiday.MP4"));
    const Groups some { { card.path("holiday.MP4") } };
    EXPECT_TRUE(manager.getSingleList(some, pending).isEmpty());
    EXPECT_TRUE(manager.getCombineList(some, pending).isEmpty());
    manager.removeMedias(some, pending);
    EXPECT_EQ(pending.size(), 1);
    const QStringList lines = messages.take();
    for (const char* op : { "getSingleList", "getCombineList", "removeMedias" }) {
        EXPECT_TRUE(lines.contains(QStringLiteral("W %1 m_mediaWorker is nullptr").arg(op))) << op;
    }

    // An unclaimed name is a one-file item of the base worker.
    EXPECT_EQ(manager.getMediaList(card.path("holiday.MP4")), some);
    EXPECT_EQ(manager.getSingleList(some, pending), Items { some });
    EXPECT_EQ(pending.size(), 0);

    // A lens file goes to the third-generation worker: a pair of groups.
    const Groups pair = manager.getMediaList(card.path(seg("O360_20230415_103000", 1, "_proxy.MP4")));
    EXPECT_EQ(namesOf(pair),
        (Groups { { seg("O360_20230415_103000", 1, "_01.MP4") }, { seg("O360_20230415_103000", 1, "_02.MP4") } }));
    // The combined item takes the proxy off the pending list too.
    pending.append(card.path(seg("O360_20230415_103000", 1, "_02.MP4")));
    pending.append(card.path(seg("O360_20230415_103000", 1, "_proxy.MP4")));
    pending.append(card.path("holiday.MP4"));
    EXPECT_EQ(manager.getCombineList(pair, pending), Items { pair });
    EXPECT_EQ(pending.toVector(), std::vector<QString> { card.path("holiday.MP4") });
}

TEST(MediaManager, LostMediaAreCollectedOnceAndReset)
{
    vetest::CardFolder card;
    const QString rec = QStringLiteral("O360_20230415_103000");
    ASSERT_TRUE(card.add({ seg(rec, 1, "_01.MP4") }));
    MediaManager manager;
    EXPECT_TRUE(manager.getLostMedias().isEmpty());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(manager.getMediaList(card.path(seg(rec, 1, "_01.MP4"))).isEmpty());
    }
    EXPECT_EQ(manager.getLostMedias(), (Groups { card.paths({ seg(rec, 1, "_01.MP4"), seg(rec, 1, "_02.MP4") }) }));
    manager.resetLostMedias();
    EXPECT_TRUE(manager.getLostMedias().isEmpty());
}

// An import of a whole card as the import panel runs it: each still pending
// file is picked, its media list combined, until nothing is pending. A card
// written long ago is listed once for the whole run; a fresh one per pick.
TEST(MediaManager, WholeCardImportGroupsEveryRecordingOnce)
{
    for (const bool aged : { false, true }) {
        vetest::CardFolder card;
        const QString tarvo = QStringLiteral("O360_20230415_103000");
        const QString kestra = QStringLiteral("O360_20220101_080000");
        const QString quindle = QStringLiteral("B360_20230501_090000");
        QStringList files;
        for (int i = 1; i <= 3; ++i) {
            files << seg(tarvo, i, "_01.MP4") << seg(tarvo, i, "_02.MP4") << seg(tarvo, i, "_proxy.MP4");
            files << seg(kestra, i, ".MP4") << seg(quindle, i, ".MP4") << seg(quindle, i, "_proxy.MP4");
        }
        files << "0001_20230101_120000_001.MP4"
              << "0001_20230101_120000_002.MP4"
              << "Interval_20230101_120000_000007.JPG"
              << "Interval_20230101_120000_000008.JPG"
              << "notes.txt";
        ASSERT_TRUE(card.add(files));
        if (aged) {
            ASSERT_TRUE(card.age());
        }
        const auto before = card.state();

        velmor::PbMutexList<QString> pending;
        for (const QString& path : card.paths(files)) {
            pending.append(path);
        }
        MediaManager manager;
        QList<Groups> imported;
        QString next;
        while (pending.at(0, next)) {
            const Groups media = manager.getMediaList(next);
            for (const Groups& item : manager.getCombineList(media, pending)) {
                imported.append(namesOf(item));
            }
            // A file that grouped into nothing of its own leaves the list too.
            std::vector<QString>& values = pending.values();
            values.erase(std::remove(values.begin(), values.end(), next), values.end());
        }
        const QList<Groups> expected {
            { { seg(tarvo, 1, "_01.MP4"), seg(tarvo, 2, "_01.MP4"), seg(tarvo, 3, "_01.MP4") },
                { seg(tarvo, 1, "_02.MP4"), seg(tarvo, 2, "_02.MP4"), seg(tarvo, 3, "_02.MP4") } },
            { { seg(kestra, 1, ".MP4"), seg(kestra, 2, ".MP4"), seg(kestra, 3, ".MP4") } },
            { { seg(quindle, 1, ".MP4"), seg(quindle, 2, ".MP4"), seg(quindle, 3, ".MP4") } },
            { { "0001_20230101_120000_001.MP4", "0001_20230101_120000_002.MP4" } },
            { { "Interval_20230101_120000_000007.JPG", "Interval_20230101_120000_000008.JPG" } },
            { { "notes.txt" } },
        };
        EXPECT_EQ(imported, expected) << (aged ? "aged" : "fresh");
        EXPECT_TRUE(manager.getLostMedias().isEmpty());
        EXPECT_EQ(card.state(), before);
    }
}

// The listing kept between picks follows changes of the folder.
TEST(MediaManager, KeptListingFollowsTheFolder)
{
    vetest::CardFolder card;
    const QString rec = QStringLiteral("O360_20230415_103000");
    ASSERT_TRUE(card.add({ seg(rec, 1, "_01.MP4"), seg(rec, 1, "_02.MP4"), seg(rec, 2, "_01.MP4") }));
    ASSERT_TRUE(card.age());
    MediaManager manager;
    EXPECT_TRUE(manager.getMediaList(card.path(seg(rec, 2, "_01.MP4"))).isEmpty());
    EXPECT_EQ(manager.getLostMedias().size(), 1);

    // The missing lens file arrives: the next pick sees it.
    ASSERT_TRUE(card.add(seg(rec, 2, "_02.MP4")));
    EXPECT_EQ(namesOf(manager.getMediaList(card.path(seg(rec, 2, "_01.MP4")))),
        (Groups { { seg(rec, 1, "_01.MP4"), seg(rec, 2, "_01.MP4") }, { seg(rec, 1, "_02.MP4"), seg(rec, 2, "_02.MP4") } }));

    // Segment 1 loses a lens file in an aged folder: the run ends before it.
    ASSERT_TRUE(card.age());
    EXPECT_EQ(manager.getMediaList(card.path(seg(rec, 1, "_01.MP4"))).size(), 2);
    ASSERT_TRUE(card.remove(seg(rec, 1, "_02.MP4")));
    EXPECT_EQ(namesOf(manager.getMediaList(card.path(seg(rec, 2, "_02.MP4")))),
        (Groups { { seg(rec, 2, "_01.MP4") }, { seg(rec, 2, "_02.MP4") } }));
}
