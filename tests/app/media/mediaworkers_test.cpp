// The camera-family workers on card folders of empty files: media lists,
// single and combined items, removal, lost media, and hostile folders.
#include "app/media/orvanekestraworker.h"
#include "app/media/orvanetarvoworker.h"
#include "app/media/orvaneworker.h"
#include "app/media/orvanezelkoworker.h"
#include "app/media/quindleworker.h"
#include "media_test_util.h"
#include "tests/support/dropcapabilities.h"

#include <QFile>
#include <cstdio>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Entries are appended in the given order and without filtering, so a test can put the same path
// on the list twice.
velmor::PbMutexList<QString> pendingOf(const QStringList& paths)
{
    velmor::PbMutexList<QString> pending;
    for (const QString& path : paths) {
        pending.append(path);
    }
    return pending;
}

// Works on the vector that toVector() returns and keeps the list's order, so expectations built on
// it also pin the order of what is left.
QStringList pendingNames(const velmor::PbMutexList<QString>& pending)
{
    QStringList names;
    for (const QString& path : pending.toVector()) {
        names.append(QFileInfo(path).fileName());
    }
    return names;
}

// Exposes the base worker's shared steps.
class BaseWorker : public OrvaneWorker {
public:
    using OrvaneWorker::collectCandidates;
    using OrvaneWorker::selectRun;
};

// The prefix matters as well as the date: the tests expect "O360_" recordings to come back as two
// lens groups, while "B360_" recordings come back as one group of videos with optional proxies.
const QString kTarvo = QStringLiteral("O360_20230415_103000");
const QString kQuindle = QStringLiteral("B360_20230415_103000");

} // namespace

// ------------------------------------------------------------------ base worker

TEST(BaseMediaWorker, OneFileItemsSingleCombinedAndRemoval)
{
    OrvaneWorker worker;
    velmor::PbMutexList<QStringList> lost;
    // Not even tested for existence.
    EXPECT_EQ(worker.getMediaList("/no/such/file.MP4", lost), (Groups { { "/no/such/file.MP4" } }));
    // The base worker takes the path as given, so a file that does not exist is neither refused
    // nor reported as lost.
    EXPECT_EQ(lost.size(), 0);

    // None of these paths needs to exist, because the calls below compare path strings with the
    // pending list.
    const Groups media { { "/c/a", "/c/b", "/c/c" }, { "/c/x" } };
    auto pending = pendingOf({ "/c/a", "/c/x", "/c/c", "/c/a" });
    // Only the first group; "b" is not pending; "a" stood twice and loses both.
    EXPECT_EQ(worker.getSingleList(media, pending), (Items { { { "/c/a" } }, { { "/c/c" } } }));
    // "/c/x" is pending and listed, but in the second group, which the base single list does not
    // look at, so it stays.
    EXPECT_EQ(pending.toVector(), std::vector<QString> { "/c/x" });

    // Combined: always the media list unchanged, pending or not.
    auto none = pendingOf({});
    EXPECT_EQ(worker.getCombineList(media, none), Items { media });

    // Capturing starts only here, so the lines checked below come from the four calls with an
    // empty argument.
    QtMessageCapture messages;
    EXPECT_TRUE(worker.getSingleList({}, pending).isEmpty());
    EXPECT_TRUE(worker.getCombineList({}, pending).isEmpty());
    worker.removeMedias({}, pending);
    // Here the media list is filled and the pending list is empty, which has its own message:
    // "refMediaList" instead of "mediaList".
    worker.removeMedias(media, none);
    const QStringList lines = messages.take();
    EXPECT_TRUE(lines.contains("W getSingleList mediaList is empty"));
    EXPECT_TRUE(lines.contains("W getCombineList mediaList is empty"));
    EXPECT_TRUE(lines.contains("W removeMedias mediaList is empty"));
    EXPECT_TRUE(lines.contains("W removeMedias refMediaList is empty"));
    // The pending list still holds "/c/x" from above. Its removal shows that removeMedias goes
    // through the second group too, unlike getSingleList.
    worker.removeMedias(media, pending);
    EXPECT_EQ(pending.size(), 0);
}

TEST(BaseMediaWorker, CandidatesRunsAndPhotoSeries)
{
    vetest::CardFolder card;
    // Names that differ only in the case of the suffix must be separate files here, so the test
    // needs a case-sensitive file system; otherwise the listing would hold seven entries instead
    // of eight.
    ASSERT_TRUE(card.add({ "O360_20230101_120000_000001.JPG", "O360_20230101_120000_000002.JPG",
        "O360_20230101_120000_000001.jpg", "O360_20230101_120000_000001_proxy.JPG", "O360_20230101_120000_0000001.JPG",
        "O360_20230101_120000_000003 (1).JPG", "abc.JPG", "abd.JPG" }));
    BaseWorker worker;
    const QFileInfoList listing = worker.getFileInfoList(card.path("abc.JPG"));
    // The listing itself is not narrowed to the picked file's recording: the proxy, the numbered
    // copy and both short names are in it. Narrowing is the job of collectCandidates.
    EXPECT_EQ(listing.size(), 8);

    // Six files start with the prefix and two remain. The lower-case suffix, the proxy, the
    // seven-digit index and the "(1)" copy drop out, since none of them has the shape of the
    // picked name.
    QStringList candidates = worker.collectCandidates(
        listing, card.path("O360_20230101_120000_000002.JPG"), QStringLiteral("O360_20230101_120000_"));
    // Sorting is a separate step that has to come before selectRun, which pairs the index list
    // with the sorted paths by position.
    worker.sortMedias(candidates);
    EXPECT_EQ(candidates, card.paths({ "O360_20230101_120000_000001.JPG", "O360_20230101_120000_000002.JPG" }));

    // Consecutive runs around the picked index, positions of the index list
    // taken as positions of the sorted list.
    const QStringList sorted { "p0", "p1", "p2", "p3", "p4" };
    // The missing 4 splits the list into 1, 2, 3 at positions 0 to 2 and 5, 6 at positions 3 and
    // 4. Picking index 5 therefore gives "p3" and "p4", whichever end of the run is picked.
    const QList<int> indexes { 1, 2, 3, 5, 6 };
    const struct {
        int cur;
        QStringList run;
    } runs[] = { { 5, { "p3", "p4" } }, { 2, { "p0", "p1", "p2" } }, { 1, { "p0", "p1", "p2" } }, { 6, { "p3", "p4" } } };
    for (const auto& r : runs) {
        EXPECT_EQ(worker.selectRun(sorted, indexes, r.cur, "test"), Groups { r.run }) << r.cur;
    }
    QtMessageCapture messages;
    // Index 4 falls into the gap, so there is no run to return. The last argument is the caller's
    // name and becomes the start of the warning.
    EXPECT_TRUE(worker.selectRun(sorted, indexes, 4, "getImageList").isEmpty());
    EXPECT_TRUE(worker.selectRun({}, {}, 4, "getImageList").isEmpty());
    const QStringList lines = messages.take();
    EXPECT_TRUE(lines.contains("W getImageList indexList: (1, 2, 3, 5, 6) not contains curIndex: 4"))
        << lines.join('\n').toStdString();
    // An empty index list is reported with its own message and not as a list that lacks the picked
    // index.
    EXPECT_TRUE(lines.contains("W getImageList indexList is empty"));

    // A copy numbered in parentheses is a series of one; a short base name is
    // its own stem.
    OrvaneTarvoWorker tarvo;
    EXPECT_EQ(namesOf(tarvo.getImageList(listing, card.path("O360_20230101_120000_000003 (1).JPG"))),
        (Groups { { "O360_20230101_120000_000003 (1).JPG" } }));
    // Asking for more characters to be cut than the text has returns the text whole, not an empty
    // string.
    EXPECT_EQ(OrvaneWorker::chopEnd(QStringLiteral("abc"), 6), QStringLiteral("abc"));

    // The suffix is compared without regard to case, as "x.Tiff" and "x.jpg" show. "jpeg" does not
    // count as a photo suffix, and the family tests below rely on that: such files are grouped as
    // videos are.
    const struct {
        const char* name;
        bool photo;
    } photos[] = { { "IMG.DNG", true }, { "x.Tiff", true }, { "x.jpg", true }, { "x.heic", true }, { "x.AVIF", true },
        { "x.jxl", true }, { "x.png", true }, { "x.jpeg", false }, { "x.MP4", false }, { "x", false } };
    for (const auto& p : photos) {
        EXPECT_EQ(worker.isPhotoMedia(QString::fromLatin1(p.name)), p.photo) << p.name;
    }
}

// ------------------------------------------------------------------ 8K model

TEST(KestraMediaWorker, SegmentRunsPhotosAndIndexes)
{
    vetest::CardFolder card;
    const QString rec = QStringLiteral("O360_20230101_120000");
    // Index 3 is left out so that the upper-case videos form two runs, 1 to 2 and 4. The
    // lower-case files repeat indexes 1 and 2 to show that the two spellings are not mixed in one
    // list.
    ASSERT_TRUE(card.add({ seg(rec, 1, ".MP4"), seg(rec, 2, ".MP4"), seg(rec, 4, ".MP4"), seg(rec, 1, ".mp4"),
        seg(rec, 2, ".mp4"), "O360_20230101_120000_00001H.JPG", "O360_20230101_120000_00002H.JPG",
        "O360_20230101_120000_000012.JPG", "O360_20230101_120000_00000A.MP4" }));
    OrvaneKestraWorker worker;
    velmor::PbMutexList<QStringList> lost;
    EXPECT_EQ(namesOf(worker.getMediaList(card.path(seg(rec, 2, ".MP4")), lost)),
        (Groups { { seg(rec, 1, ".MP4"), seg(rec, 2, ".MP4") } }));
    EXPECT_EQ(namesOf(worker.getMediaList(card.path(seg(rec, 4, ".MP4")), lost)), (Groups { { seg(rec, 4, ".MP4") } }));
    // Lower-case suffixes take the photo path, with the same run here.
    EXPECT_EQ(namesOf(worker.getMediaList(card.path(seg(rec, 1, ".mp4")), lost)),
        (Groups { { seg(rec, 1, ".mp4"), seg(rec, 2, ".mp4") } }));
    // "H" photos: index 1 and 2 form a series; index 12 is on its own.
    EXPECT_EQ(namesOf(worker.getMediaList(card.path("O360_20230101_120000_00002H.JPG"), lost)),
        (Groups { { "O360_20230101_120000_00001H.JPG", "O360_20230101_120000_00002H.JPG" } }));
    // The trailing "H" is not part of the number: "00001H" reads as 1. A name without it keeps its
    // last digit, so "000012" reads as 12 and not as 1.
    EXPECT_EQ(worker.getImageIndex(card.path("O360_20230101_120000_00001H.JPG")), 1);
    EXPECT_EQ(worker.getImageIndex(card.path("O360_20230101_120000_000012.JPG")), 12);
    // An index field that is not a number gives 0 as long as the file exists. This differs from
    // the -1 for a missing file checked below.
    EXPECT_EQ(worker.getIndex(card.path("O360_20230101_120000_00000A.MP4")), 0);
    EXPECT_EQ(lost.size(), 0);

    QtMessageCapture messages;
    // The capture has to begin before this call, since both message checks below, the expected
    // line and the absent one, look at what it logged.
    EXPECT_TRUE(worker.getMediaList(card.path(seg(rec, 9, ".MP4")), lost).isEmpty());
    // The index is not read from the name alone: "_000009" is well formed, yet the result is -1
    // because no such file is on the card.
    EXPECT_EQ(worker.getIndex(card.path(seg(rec, 9, ".MP4"))), -1);
    const QStringList lines = messages.take();
    EXPECT_TRUE(logged(lines, "getMediaList media:" + card.path(seg(rec, 9, ".MP4")) + " is not exists"));
    // A missing file is not even listed.
    EXPECT_FALSE(logged(lines, "getFileInfoList"));
}

// ------------------------------------------------------------------ stereo model

TEST(ZelkoMediaWorker, SegmentRunsAndSinglePhotos)
{
    vetest::CardFolder card;
    // The 0001 recording lacks segment 3, so 1 and 2 form one run and 4 another. The same indexes
    // appear with three suffixes, to show that each pick is grouped with files of its own suffix.
    ASSERT_TRUE(card.add({ "0001_20230101_120000_001.MP4", "0001_20230101_120000_002.MP4",
        "0001_20230101_120000_004.MP4", "0001_20230101_120000_001.JPG", "0001_20230101_120000_002.JPG",
        "0001_20230101_120000_001.jpeg", "0001_20230101_120000_002.jpeg", "0002_20230101_130000.MP4",
        "0002_20230101_130001.MP4", "0003_20230101_140000_001.MP4", "0003_20230101_140030_002.MP4" }));
    OrvaneZelkoWorker worker;
    velmor::PbMutexList<QStringList> lost;
    // Photos with the suffix "JPG" come back alone even when the next index exists. For 0002 the
    // times 130000 and 130001 act as indexes and are consecutive, so the two files form one run.
    const struct {
        const char* picked;
        Groups expected;
    } cases[] = {
        { "0001_20230101_120000_001.MP4", { { "0001_20230101_120000_001.MP4", "0001_20230101_120000_002.MP4" } } },
        { "0001_20230101_120000_004.MP4", { { "0001_20230101_120000_004.MP4" } } },
        { "0001_20230101_120000_001.JPG", { { "0001_20230101_120000_001.JPG" } } },
        // "jpeg" is no photo suffix: grouped like a video.
        { "0001_20230101_120000_002.jpeg", { { "0001_20230101_120000_001.jpeg", "0001_20230101_120000_002.jpeg" } } },
        // No index field: the time is the index.
        { "0002_20230101_130000.MP4", { { "0002_20230101_130000.MP4", "0002_20230101_130001.MP4" } } },
        { "0009_20230101_130000.MP4", {} },
        // Two recordings of the same minute, each of one segment: their
        // names differ only in the seconds and the index, and they stay apart.
        { "0003_20230101_140000_001.MP4", { { "0003_20230101_140000_001.MP4" } } },
        { "0003_20230101_140030_002.MP4", { { "0003_20230101_140030_002.MP4" } } },
    };
    // One worker and one lost list serve all the picks, so a result must not depend on the picks
    // before it. The 0009 file is not on the card and is expected to give an empty list.
    for (const auto& c : cases) {
        EXPECT_EQ(namesOf(worker.getMediaList(card.path(c.picked), lost)), c.expected) << c.picked;
    }
    // The pick of the missing 0009 file is not recorded as lost either.
    EXPECT_EQ(lost.size(), 0);
}

// ------------------------------------------------------------------ third generation

TEST(TarvoMediaWorker, WorkedExampleAndEveryPickOfIt)
{
    vetest::CardFolder card;
    QStringList files;
    // Segment 3 is left out, so the recording falls into two runs: 1 to 2 and 4.
    for (int i : { 1, 2, 4 }) {
        files << seg(kTarvo, i, "_01.MP4") << seg(kTarvo, i, "_02.MP4");
    }
    // Segment 4 gets no proxy. Its lens files are still grouped, so a proxy is not needed for a
    // segment to count.
    files << seg(kTarvo, 1, "_proxy.MP4") << seg(kTarvo, 2, "_proxy.MP4");
    ASSERT_TRUE(card.add(files));
    // Compared with the state at the end of the test, to show that grouping files and taking them
    // off the pending list leaves the card itself alone.
    const auto before = card.state();
    OrvaneTarvoWorker worker;
    velmor::PbMutexList<QStringList> lost;
    // The outer list holds the lens-1 group and then the lens-2 group. Equal positions in both
    // belong to the same segment, which is what lets the single list pair them up.
    const Groups first
        = { { seg(kTarvo, 1, "_01.MP4"), seg(kTarvo, 2, "_01.MP4") }, { seg(kTarvo, 1, "_02.MP4"), seg(kTarvo, 2, "_02.MP4") } };
    const Groups fourth = { { seg(kTarvo, 4, "_01.MP4") }, { seg(kTarvo, 4, "_02.MP4") } };
    const struct {
        QString picked;
        Groups expected;
    } cases[] = {
        { seg(kTarvo, 2, "_proxy.MP4"), first },
        { seg(kTarvo, 2, "_01.MP4"), first },
        { seg(kTarvo, 1, "_02.MP4"), first },
        { seg(kTarvo, 4, "_02.MP4"), fourth },
    };
    // The picked file only decides which run is returned. A proxy, a lens-1 and a lens-2 file of
    // the same run give the same list in the same order, and the proxy itself does not appear in
    // it.
    for (const auto& c : cases) {
        EXPECT_EQ(namesOf(worker.getMediaList(card.path(c.picked), lost)), c.expected) << c.picked.toStdString();
    }
    EXPECT_EQ(lost.size(), 0);

    // One by one: segment 1 has nothing pending; segment 2 comes with both
    // lens files, and its files and the picked proxy leave the list.
    const Groups media = worker.getMediaList(card.path(seg(kTarvo, 2, "_proxy.MP4")), lost);
    // Segment 4 is pending but not part of this media list, so it has to survive the call.
    auto pending = pendingOf(card.paths({ seg(kTarvo, 2, "_proxy.MP4"), seg(kTarvo, 4, "_01.MP4") }));
    // A lens pair is one item made of two groups with one file each, not one group with two files.
    EXPECT_EQ(namesOf(worker.getSingleList(media, pending)),
        (Items { { { seg(kTarvo, 2, "_01.MP4") }, { seg(kTarvo, 2, "_02.MP4") } } }));
    EXPECT_EQ(pendingNames(pending), QStringList { seg(kTarvo, 4, "_01.MP4") });

    // Only the lens-2 file pending: one task with both lens files.
    pending = pendingOf(card.paths({ seg(kTarvo, 1, "_02.MP4") }));
    // The pending lens-2 file brings its lens-1 partner along although that one is not pending.
    // The media list is the one from the proxy pick, used again.
    EXPECT_EQ(namesOf(worker.getSingleList(media, pending)),
        (Items { { { seg(kTarvo, 1, "_01.MP4") }, { seg(kTarvo, 1, "_02.MP4") } } }));
    EXPECT_EQ(pending.size(), 0);

    // Combined: lens files and proxies of every listed segment leave the list.
    pending = pendingOf(card.paths(files));
    // Of the eight pending files, segments 1 and 2 account for six: four lens files and two
    // proxies. The two files of segment 4 remain.
    EXPECT_EQ(worker.getCombineList(media, pending), Items { media });
    EXPECT_EQ(pendingNames(pending), (QStringList { seg(kTarvo, 4, "_01.MP4"), seg(kTarvo, 4, "_02.MP4") }));
    EXPECT_EQ(card.state(), before);
}

TEST(TarvoMediaWorker, MissingLensFilesAreLostOnce)
{
    vetest::CardFolder card;
    // Segment 2 lacks its lens-2 file; segments 1 and 3 are whole.
    ASSERT_TRUE(card.add({ seg(kTarvo, 1, "_01.MP4"), seg(kTarvo, 1, "_02.MP4"), seg(kTarvo, 2, "_01.MP4"),
        seg(kTarvo, 3, "_01.MP4"), seg(kTarvo, 3, "_02.MP4") }));
    OrvaneTarvoWorker worker;
    velmor::PbMutexList<QStringList> lost;
    QtMessageCapture messages;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(worker.getMediaList(card.path(seg(kTarvo, 2, "_01.MP4")), lost).isEmpty());
    }
    // The entry holds both paths of the segment, the present lens-1 file as well as the missing
    // lens-2 file. Three picks leave one entry, so repeated picks do not add duplicates.
    EXPECT_EQ(lost.toVector(),
        (std::vector<QStringList> { card.paths({ seg(kTarvo, 2, "_01.MP4"), seg(kTarvo, 2, "_02.MP4") }) }));
    // The incomplete segment is dropped before the run is chosen. The index list is therefore (1,
    // 3), the picked index 2 is not in it, and the result is empty.
    EXPECT_TRUE(logged(messages.take(), "getMediaList indexList: (1, 3) not contains curIndex: 2"));

    // From segment 1 the incomplete segment 2 gets no entry and ends the run.
    lost.clear();
    EXPECT_EQ(namesOf(worker.getMediaList(card.path(seg(kTarvo, 1, "_01.MP4")), lost)),
        (Groups { { seg(kTarvo, 1, "_01.MP4") }, { seg(kTarvo, 1, "_02.MP4") } }));
    // Only the picked segment is recorded as lost. Segment 2 is incomplete here too, but it was
    // merely passed over while listing segment 1.
    EXPECT_EQ(lost.size(), 0);
}

TEST(TarvoMediaWorker, SingleLensRecordings)
{
    vetest::CardFolder card;
    const QString lens2 = QStringLiteral("O180_20230415_110000");
    const QString both = QStringLiteral("Wide_20230415_120000");
    const QString proxyOnly = QStringLiteral("O180_20230415_130000");
    // Three recordings cover three cases: lens 2 alone with a gap after segment 2, both lenses for
    // each segment, and a second segment of which just the proxy exists.
    ASSERT_TRUE(card.add({ seg(lens2, 1, "_02.MP4"), seg(lens2, 2, "_02.MP4"), seg(lens2, 5, "_02.MP4"),
        seg(both, 1, "_01.MP4"), seg(both, 1, "_02.MP4"), seg(both, 2, "_01.MP4"), seg(both, 2, "_02.MP4"),
        seg(proxyOnly, 1, "_01.MP4"), seg(proxyOnly, 2, "_proxy.MP4") }));
    OrvaneTarvoWorker worker;
    velmor::PbMutexList<QStringList> lost;
    // Lens 2 only, every segment kept even when not consecutive.
    EXPECT_EQ(namesOf(worker.getMediaList(card.path(seg(lens2, 2, "_02.MP4")), lost)),
        (Groups { { seg(lens2, 1, "_02.MP4"), seg(lens2, 2, "_02.MP4"), seg(lens2, 5, "_02.MP4") } }));
    // Both lenses recorded: the lens-1 files.
    EXPECT_EQ(namesOf(worker.getMediaList(card.path(seg(both, 2, "_02.MP4")), lost)),
        (Groups { { seg(both, 1, "_01.MP4"), seg(both, 2, "_01.MP4") } }));
    // For these prefixes a missing lens file is normal: the first recording has no lens-1 files at
    // all, and still nothing is reported.
    EXPECT_EQ(lost.size(), 0);
    // A segment of which only the proxy is left: its lens-1 path is lost.
    EXPECT_EQ(namesOf(worker.getMediaList(card.path(seg(proxyOnly, 1, "_01.MP4")), lost)),
        (Groups { { seg(proxyOnly, 1, "_01.MP4") } }));
    // Here the loss belongs to segment 2 although segment 1 was picked, unlike with lens pairs.
    // The entry holds a single path, the lens-1 name derived for the segment.
    EXPECT_EQ(lost.toVector(), (std::vector<QStringList> { { card.path(seg(proxyOnly, 2, "_01.MP4")) } }));

    // One task per pending segment, with the lens file that exists.
    const Groups media = worker.getMediaList(card.path(seg(lens2, 1, "_02.MP4")), lost);
    // Segment 5 is in the media list although it was picked through segment 1, because these
    // recordings are not cut at gaps.
    auto pending = pendingOf(card.paths({ seg(lens2, 5, "_02.MP4") }));
    EXPECT_EQ(namesOf(worker.getSingleList(media, pending)), (Items { { { seg(lens2, 5, "_02.MP4") } } }));
    EXPECT_EQ(pending.size(), 0);
}

TEST(TarvoMediaWorker, NamesPairsAndSegmentKeys)
{
    vetest::CardFolder card;
    const QString d180 = QStringLiteral("D180_20230415_140000");
    const QString interval = QStringLiteral("Interval_20230415_150000");
    // Segments 999 and 1000 are written "000999" and "001000", so they differ in the fourth digit
    // from the end. A recording key that kept the leading digits of the index would put them into
    // two recordings.
    ASSERT_TRUE(card.add({ seg(kTarvo, 999, "_01.MP4"), seg(kTarvo, 999, "_02.MP4"), seg(kTarvo, 1000, "_01.MP4"),
        seg(kTarvo, 1000, "_02.MP4"), seg(d180, 1, "_01.MOV"), seg(d180, 1, "_02.MOV"), seg(d180, 2, "_01.MOV"),
        seg(d180, 2, "_02.MOV"), seg(interval, 7, ".JPG"), seg(interval, 8, ".JPG"), seg(interval, 10, ".JPG"),
        "O360_20230415_160000_000001_01.JPG", "O360_20230415_160000_000002_02.JPG", "nounderscore.MP4",
        "O360_x_abc_01.MP4" }));
    OrvaneTarvoWorker worker;
    velmor::PbMutexList<QStringList> lost;
    // Segments 999 and 1000 belong to one recording and one media list.
    EXPECT_EQ(namesOf(worker.getMediaList(card.path(seg(kTarvo, 1000, "_02.MP4")), lost)),
        (Groups { { seg(kTarvo, 999, "_01.MP4"), seg(kTarvo, 1000, "_01.MP4") },
            { seg(kTarvo, 999, "_02.MP4"), seg(kTarvo, 1000, "_02.MP4") } }));
    // "D180_" is a lens pair.
    const Groups d180Media = worker.getMediaList(card.path(seg(d180, 2, "_01.MOV")), lost);
    EXPECT_EQ(namesOf(d180Media),
        (Groups { { seg(d180, 1, "_01.MOV"), seg(d180, 2, "_01.MOV") }, { seg(d180, 1, "_02.MOV"), seg(d180, 2, "_02.MOV") } }));
    // MOV lists are split by the base single list: lens-1 files alone.
    auto pending = pendingOf(card.paths({ seg(d180, 1, "_01.MOV"), seg(d180, 1, "_02.MOV"), seg(d180, 2, "_01.MOV") }));
    EXPECT_EQ(namesOf(worker.getSingleList(d180Media, pending)),
        (Items { { { seg(d180, 1, "_01.MOV") } }, { { seg(d180, 2, "_01.MOV") } } }));
    // The lens-2 file is pending and in the media list, but in its second group. The base single
    // list does not look there, so the file stays pending.
    EXPECT_EQ(pendingNames(pending), QStringList { seg(d180, 1, "_02.MOV") });
    // Photo series by the shot index.
    EXPECT_EQ(namesOf(worker.getMediaList(card.path(seg(interval, 8, ".JPG")), lost)),
        (Groups { { seg(interval, 7, ".JPG"), seg(interval, 8, ".JPG") } }));
    EXPECT_EQ(lost.size(), 0);

    // For lens files getIndex reads the field before the lens tag, and getImageIndex reads the
    // last field. In "O360_x_abc_01.MP4" these are "abc", which is no number and gives 0, and
    // "01", which gives 1. A file that is not on the card gives -1 for both.
    const struct {
        const char* name;
        int index, image;
    } indexes[] = {
        { "O360_20230415_160000_000001_01.JPG", 1, 1 }, // the image index of a lens file is its lens
        { "O360_20230415_160000_000002_02.JPG", 2, 2 },
        { "O360_x_abc_01.MP4", 0, 1 },
        { "nounderscore.MP4", -1, 0 },
        { "missing_000001_01.MP4", -1, -1 },
    };
    // The names go through card.path() because both functions depend on whether the file exists,
    // unlike the name functions checked below.
    for (const auto& c : indexes) {
        EXPECT_EQ(worker.getIndex(card.path(c.name)), c.index) << c.name;
        EXPECT_EQ(worker.getImageIndex(card.path(c.name)), c.image) << c.name;
    }

    // These paths are not on disk, so the results come from the text alone. getProxyName replaces
    // the last two characters of the base name: "_01" becomes "_proxy", and "000007" becomes
    // "0000proxy". getSourceName turns a lower-case "_proxy" into "_01" and leaves other names,
    // "_PROXY" included, as they are.
    const struct {
        const char* path;
        const char* seqName;
        const char* sourceName;
        const char* proxyName;
    } names[] = {
        { "/c/O360_20230415_103000_000002_01.MP4", "O360_20230415_103000", "/c/O360_20230415_103000_000002_01.MP4",
            "/c/O360_20230415_103000_000002_proxy.MP4" },
        { "/c/O360_20230415_103000_000002_PROXY.mp4", "O360_20230415_103000", "/c/O360_20230415_103000_000002_PROXY.mp4",
            "/c/O360_20230415_103000_000002_PROproxy.mp4" },
        { "/c/O360_20230415_103000_000002_proxy.MP4", "O360_20230415_103000", "/c/O360_20230415_103000_000002_01.MP4",
            "/c/O360_20230415_103000_000002_proproxy.MP4" },
        { "/c/AEB_20230415_103000_000007.JPG", "AEB_20230415_103000", "/c/AEB_20230415_103000_000007.JPG",
            "/c/AEB_20230415_103000_0000proxy.JPG" },
    };
    for (const auto& n : names) {
        EXPECT_EQ(worker.getSeqName(n.path), n.seqName) << n.path;
        EXPECT_EQ(worker.getSourceName(n.path), n.sourceName) << n.path;
        EXPECT_EQ(worker.getProxyName(n.path), n.proxyName) << n.path;
    }
    // The same cut of two characters is made here before "01" and "02" are added, so "_proxy"
    // turns into "_pro01" and "_pro02". The result depends on the kind of name passed in.
    EXPECT_EQ(worker.getSourceMedia("/c/O360_20230415_103000_000002_proxy.MP4"),
        qMakePair(QStringLiteral("/c/O360_20230415_103000_000002_pro01.MP4"),
            QStringLiteral("/c/O360_20230415_103000_000002_pro02.MP4")));
}

TEST(TarvoMediaWorker, PartnersWhoseSuffixDiffersInCase)
{
    vetest::CardFolder card;
    // Segment 1 pairs "MP4" with "mp4" and segment 2 pairs "MP4" with "Mp4", so neither partner
    // can be found by copying the suffix of the other lens file.
    ASSERT_TRUE(card.add({ seg(kTarvo, 1, "_01.MP4"), seg(kTarvo, 1, "_02.mp4"), seg(kTarvo, 2, "_01.MP4"),
        seg(kTarvo, 2, "_02.Mp4"), seg(kTarvo, 2, "_proxy.mp4") }));
    OrvaneTarvoWorker worker;
    velmor::PbMutexList<QStringList> lost;
    // Partners are matched without regard to the case of the suffix, but each path keeps the
    // spelling it has on disk. A name composed from the lens-1 path, such as "_02.MP4", would
    // point to no file on a case-sensitive file system.
    const Groups expected { { seg(kTarvo, 1, "_01.MP4"), seg(kTarvo, 2, "_01.MP4") },
        { seg(kTarvo, 1, "_02.mp4"), seg(kTarvo, 2, "_02.Mp4") } };
    for (const QString& picked : { seg(kTarvo, 1, "_01.MP4"), seg(kTarvo, 2, "_02.Mp4"), seg(kTarvo, 2, "_proxy.mp4") }) {
        const Groups media = worker.getMediaList(card.path(picked), lost);
        EXPECT_EQ(namesOf(media), expected) << picked.toStdString();
        // Every listed path names a file that is there.
        for (const QStringList& group : media) {
            for (const QString& path : group) {
                EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
            }
        }
    }
    EXPECT_EQ(lost.size(), 0);

    // One by one, the tasks name the files as they are listed.
    const Groups media = worker.getMediaList(card.path(seg(kTarvo, 1, "_01.MP4")), lost);
    // The pending entry uses the spelling on disk, "Mp4". It is matched as written, and the
    // segment's item again holds both lens files.
    auto pending = pendingOf(card.paths({ seg(kTarvo, 2, "_02.Mp4") }));
    EXPECT_EQ(namesOf(worker.getSingleList(media, pending)),
        (Items { { { seg(kTarvo, 2, "_01.MP4") }, { seg(kTarvo, 2, "_02.Mp4") } } }));
    EXPECT_EQ(pending.size(), 0);
}

// ------------------------------------------------------------------ second brand

TEST(QuindleMediaWorker, WorkedExampleProxiesAndLostVideos)
{
    vetest::CardFolder card;
    // Segment 4 exists only with the suffix "mp4", so the "MP4" videos split into 1 to 3, 5 and 9.
    // Segment 7 has a proxy and no video, and the proxy and video of segment 9 differ in the case
    // of their suffix.
    ASSERT_TRUE(card.add({ seg(kQuindle, 1, ".MP4"), seg(kQuindle, 2, ".MP4"), seg(kQuindle, 3, ".MP4"),
        seg(kQuindle, 5, ".MP4"), seg(kQuindle, 2, "_proxy.MP4"), seg(kQuindle, 4, ".mp4"), seg(kQuindle, 7, "_proxy.MP4"),
        seg(kQuindle, 9, "_proxy.mp4"), seg(kQuindle, 9, ".MP4") }));
    QuindleWorker worker;
    velmor::PbMutexList<QStringList> lost;
    // The run stops at 3 because the lower-case segment 4 does not count as its continuation.
    const Groups run123 { { seg(kQuindle, 1, ".MP4"), seg(kQuindle, 2, ".MP4"), seg(kQuindle, 3, ".MP4") } };
    // A picked proxy is first traced to its video, and the run is then built around that video.
    // The proxy itself is not listed.
    EXPECT_EQ(namesOf(worker.getMediaList(card.path(seg(kQuindle, 2, "_proxy.MP4")), lost)), run123);
    EXPECT_EQ(namesOf(worker.getMediaList(card.path(seg(kQuindle, 2, ".MP4")), lost)), run123);
    // "mp4" where the others have "MP4" is not grouped with them.
    EXPECT_EQ(namesOf(worker.getMediaList(card.path(seg(kQuindle, 5, ".MP4")), lost)),
        (Groups { { seg(kQuindle, 5, ".MP4") } }));
    EXPECT_EQ(namesOf(worker.getMediaList(card.path(seg(kQuindle, 4, ".mp4")), lost)),
        (Groups { { seg(kQuindle, 4, ".mp4") } }));
    // A proxy whose video's suffix differs in case finds the video.
    EXPECT_EQ(namesOf(worker.getMediaList(card.path(seg(kQuindle, 9, "_proxy.mp4")), lost)),
        (Groups { { seg(kQuindle, 9, ".MP4") } }));
    EXPECT_EQ(lost.size(), 0);

    // A proxy without its video: lost once, however often it is picked.
    QtMessageCapture messages;
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(worker.getMediaList(card.path(seg(kQuindle, 7, "_proxy.MP4")), lost).isEmpty());
    }
    // The entry is the name the video would have: the proxy's path without "_proxy" and with the
    // proxy's own suffix. Two picks leave one entry.
    EXPECT_EQ(lost.toVector(), (std::vector<QStringList> { { card.path(seg(kQuindle, 7, ".MP4")) } }));
    EXPECT_TRUE(logged(messages.take(), "getMediaList source media:" + card.path(seg(kQuindle, 7, ".MP4")) + " is not exists"));

    // One by one: segment 2 by its pending proxy; its video and proxy leave.
    auto pending = pendingOf(card.paths({ seg(kQuindle, 2, ".MP4"), seg(kQuindle, 2, "_proxy.MP4"), seg(kQuindle, 5, ".MP4") }));
    const Groups media = worker.getMediaList(card.path(seg(kQuindle, 2, "_proxy.MP4")), lost);
    // Segment 2 is pending twice, as video and as proxy, but gives a single item, and that item
    // names the video.
    EXPECT_EQ(namesOf(worker.getSingleList(media, pending)), (Items { { { seg(kQuindle, 2, ".MP4") } } }));
    EXPECT_EQ(pendingNames(pending), QStringList { seg(kQuindle, 5, ".MP4") });
    // Combined: segments and their proxies leave.
    pending = pendingOf(card.paths({ seg(kQuindle, 1, ".MP4"), seg(kQuindle, 2, "_proxy.MP4"), seg(kQuindle, 5, ".MP4") }));
    // The combined item is the complete media list, including segment 3, which was not pending.
    // The pending list decides what gets removed, not what gets returned.
    EXPECT_EQ(worker.getCombineList(media, pending), Items { media });
    EXPECT_EQ(pendingNames(pending), QStringList { seg(kQuindle, 5, ".MP4") });
}

TEST(QuindleMediaWorker, PhotoPairsMovListsAndJpeg)
{
    vetest::CardFolder card;
    const QString rec = QStringLiteral("T360_20230415_170000");
    // The upper-case photos form runs of two (1, 2), three (5, 6, 7) and one (9), because the
    // length of the run affects the result. The "jpeg" and "MOV" files reuse the same indexes and
    // must stay out of these runs.
    ASSERT_TRUE(card.add({ seg(rec, 1, ".JPG"), seg(rec, 2, ".JPG"), seg(rec, 5, ".JPG"), seg(rec, 6, ".JPG"),
        seg(rec, 7, ".JPG"), seg(rec, 9, ".JPG"), seg(rec, 1, ".jpeg"), seg(rec, 2, ".jpeg"), seg(rec, 3, ".jpeg"),
        seg(rec, 1, ".MOV"), seg(rec, 2, ".MOV") }));
    QuindleWorker worker;
    velmor::PbMutexList<QStringList> lost;
    // A run of exactly two photos comes back as a pair, while a pick from the run of three comes
    // back alone. The three "jpeg" files are not treated as photos, so their run is returned
    // whole.
    const struct {
        QString picked;
        Groups expected;
    } cases[] = {
        { seg(rec, 2, ".JPG"), { { seg(rec, 1, ".JPG"), seg(rec, 2, ".JPG") } } }, // a pair
        { seg(rec, 6, ".JPG"), { { seg(rec, 6, ".JPG") } } }, // a run of three
        { seg(rec, 9, ".JPG"), { { seg(rec, 9, ".JPG") } } }, // a run of one
        { seg(rec, 3, ".jpeg"), { { seg(rec, 1, ".jpeg"), seg(rec, 2, ".jpeg"), seg(rec, 3, ".jpeg") } } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(namesOf(worker.getMediaList(card.path(c.picked), lost)), c.expected) << c.picked.toStdString();
    }
    const Groups mov = worker.getMediaList(card.path(seg(rec, 1, ".MOV")), lost);
    ASSERT_EQ(namesOf(mov), (Groups { { seg(rec, 1, ".MOV"), seg(rec, 2, ".MOV") } }));
    auto pending = pendingOf(card.paths({ seg(rec, 2, ".MOV") }));
    // One item for the pending segment 2; segment 1 is in the media list but not pending, so it
    // gets none.
    EXPECT_EQ(namesOf(worker.getSingleList(mov, pending)), (Items { { { seg(rec, 2, ".MOV") } } }));
    QtMessageCapture messages;
    // The media list holds one group without files. It is not empty itself, so this case is told
    // apart from an empty media list and has its own message about the first group.
    EXPECT_TRUE(worker.getSingleList({ {} }, pending).isEmpty());
    EXPECT_TRUE(logged(messages.take(), "getSingleList firstMedias is empty"));
}

// ------------------------------------------------------------------ hostile folders

TEST(MediaWorkers, HostileFoldersNeverCrashNorChangeAFile)
{
    vetest::CardFolder card;
    QStringList files;
    // Thousands of files, names with the pattern's shape but no number,
    // non-ASCII names and links.
    for (int i = 1; i <= 2500; ++i) {
        // No lens-2 file is written for these 2500 segments, so each of them is an incomplete
        // pair.
        files << seg(kTarvo, i, "_01.MP4");
    }
    files << "O360_20230415_103000_abcdef_01.MP4"
          << "O360_20230415_103000_abcdef_02.MP4"
          << QString::fromUtf8("Ürlaub_20230415_103000_000001.MP4") << QString::fromUtf8("视频_000001_01.MP4");
    ASSERT_TRUE(card.add(files));
    // The second argument is the name of the link. This one has the shape of a lens-2 name and
    // leads to a real file, while the next one leads to a file that was never created.
    ASSERT_TRUE(QFile::link(card.path(seg(kTarvo, 1, "_01.MP4")), card.path("link_000001_02.MP4")));
    ASSERT_TRUE(QFile::link(card.path("gone.MP4"), card.path("dangling_000001_02.MP4")));
    // Taken after the links are made, so that they belong to the state compared at the end.
    const auto before = card.state();

    OrvaneTarvoWorker tarvo;
    OrvaneKestraWorker kestra;
    QuindleWorker quindle;
    velmor::PbMutexList<QStringList> lost;
    // Lens-1 files only: every pick is an incomplete lens pair.
    EXPECT_TRUE(tarvo.getMediaList(card.path(seg(kTarvo, 2000, "_01.MP4")), lost).isEmpty());
    // Of the 2500 incomplete segments, just the picked one is recorded.
    EXPECT_EQ(lost.size(), 1);
    // No number: index 0; the pair has its partner.
    EXPECT_EQ(namesOf(tarvo.getMediaList(card.path("O360_20230415_103000_abcdef_02.MP4"), lost)),
        (Groups { { "O360_20230415_103000_abcdef_01.MP4" }, { "O360_20230415_103000_abcdef_02.MP4" } }));
    // The element type is spelled out because the three pointers have different types, from which
    // no common type would be deduced.
    for (OrvaneWorker* worker : std::initializer_list<OrvaneWorker*> { &tarvo, &kestra, &quindle }) {
        for (const QString& name : { QString::fromUtf8("Ürlaub_20230415_103000_000001.MP4"),
                 QString::fromUtf8("视频_000001_01.MP4"), QStringLiteral("link_000001_02.MP4"),
                 QStringLiteral("dangling_000001_02.MP4") }) {
            // Each name is given to each worker, whether or not it fits that worker's camera
            // family, and through the base class pointer.
            const Groups media = worker->getMediaList(card.path(name), lost);
            // The content of the result is left open here. What is pinned is that the call returns
            // and gives no more than two groups, one per lens.
            EXPECT_LE(media.size(), 2) << name.toStdString();
        }
    }
    EXPECT_EQ(card.state(), before);
}

TEST(MediaWorkers, UnreadableFolderIsReportedAndLeftAsItIs)
{
    vetest::CardFolder card;
    ASSERT_TRUE(card.add({ seg(kTarvo, 1, "_01.MP4"), seg(kTarvo, 1, "_02.MP4") }));
    // Without the read bit the folder cannot be listed, but the execute bit still lets a file
    // inside be reached by its full path. The picked file is thus found to exist, and it is the
    // listing that fails.
    const QFile::Permissions closed = QFile::WriteOwner | QFile::ExeOwner;
    ASSERT_TRUE(QFile::setPermissions(card.folder(), closed));
    // The case runs in a child process without the capabilities that let the
    // superuser read every folder, so that it means the same for every user
    // (the test machines run as root).
    const pid_t child = ::fork();
    // A failed fork gives -1 and ends the test here, before the code below could take that value
    // for a process to wait for.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A failed ASSERT returns from the function it stands in. Inside the lambda that only
        // skips the rest of the case; directly in the test body the child would leave the test and
        // carry on as a second test runner.
        [&] {
            // This has to happen in the child: a process cannot simply take back capabilities it
            // gave up, and later tests in the parent would run without them.
            ASSERT_TRUE(vetest::dropFileCapabilities());
            // The folder is closed to this process: the case below is the real one.
            ASSERT_EQ(::opendir(QFile::encodeName(card.folder()).constData()), nullptr);
            OrvaneTarvoWorker worker;
            velmor::PbMutexList<QStringList> lost;
            QtMessageCapture messages;
            EXPECT_TRUE(worker.getMediaList(card.path(seg(kTarvo, 1, "_01.MP4")), lost).isEmpty());
            const QStringList lines = messages.take();
            // Two messages are expected: one for the folder that cannot be read, and one from
            // getMediaList, which gets an empty listing and gives up.
            EXPECT_TRUE(logged(lines, "is not readable"));
            EXPECT_TRUE(logged(lines, "getMediaList fileInfoList is empty"));
        }();
        // _exit() neither flushes the C streams nor runs destructors. Flushing first keeps the
        // child's failure output, and skipping the destructors leaves the parent's card object and
        // folder to the parent.
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    // Failures recorded by GoogleTest in the child stay in the child's memory, so the exit status
    // is what carries the result to the parent.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED is checked first because a child ended by a signal has no meaningful exit code; a
    // crash in the worker therefore fails the test as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case failed in the child, see above";
    // QFileInfo also reports flags for the current user, the group and others. The mask keeps the
    // three owner flags, the ones that "closed" is made of.
    EXPECT_EQ(QFileInfo(card.folder()).permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner), closed);
    // Makes the folder readable again, so that its contents can be listed and deleted after the
    // test.
    QFile::setPermissions(card.folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
