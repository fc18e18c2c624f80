// Import costs: the thumbnail of one dual-fisheye camera clip (frame 0 read
// and stitched into 480 x 240) against FFmpeg turning the same clip's first
// frame into a 480 x 240 panorama:
//   ffmpeg -i clip.mp4 -frames:v 1 -vf v360=input=dfisheye:output=e:ih_fov=200:iv_fov=200:w=480:h=240
// (time per item of both and the ratio ours / ffmpeg); then items per second
// of importing 50 camera photos (checks, probe, configuration) one task each.
#include "app/import/iconstitcher.h"
#include "app/import/importwidgetimp.h"
#include "app/project/data/datamanager.h"
#include "app/sourcereader/sourcereader.h"
#include "app/vepublicfunc.h"
#include "fisheyepair/fisheye_pair.h"
#include "importfiles/importfiles.h"
#include "stills/stillfixtures.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace fx = vetest::importfiles;

// Runs two measurements in sequence on files it generates in a temporary folder. The thumbnail
// part describes the clip by hand in a SourceInfo and times the stitcher and an ffmpeg process
// over the same number of runs. The import part connects a SourceReader to the DataManager before
// sending photos one by one through ImportWidgetImp, counting the items announced. The exit code
// is 1 when a fixture, a thumbnail or ffmpeg fails, or when the count differs from the photos
// sent.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    constexpr int kLens = 960;
    constexpr int kRuns = 10;
    const cv::Mat panorama = vetest::syntheticPanorama(1920, 960);
    const std::string product = VePublicFunc::isDremi360Project() ? "DREMI+360" : "Orvane+Tarvo";
    const QString clip = dir.path() + "/clip.mp4";
    if (!fx::writeFisheyeClip(clip.toStdString(), panorama, kLens, 1, product)) {
        std::fprintf(stderr, "cannot write the clip\n");
        return 1;
    }

    // Filled in by hand because no reader is connected yet to probe the clip. Both lenses share
    // one file, side by side, so 960 px lenses make a 1920x960 frame.
    SourceInfo item;
    item.setFilename(clip);
    item.stream_files = { QStringList { clip } };
    item.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    item.media_kind = SourceInfo::ORVANE_MEDIA_DREMI_360;
    item.source_layout = SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE;
    item.lens_width = kLens;
    item.lens_height = kLens;
    item.metadata->rig = vetest::fisheyeRig(kLens);
    item.metadata->hasRig = true;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kRuns; ++i) {
        // A fresh copy for each run, so that every run starts from the same item.
        SourceInfo info = item;
        if (!IconStitcher::renderThumbnail(info, 480, 240)) {
            std::fprintf(stderr, "thumbnail failed\n");
            return 1;
        }
    }
    // Nanoseconds to milliseconds, then per run: 250,000,000 ns over 10 runs gives 25 ms.
    const double ours = double(t.nsecsElapsed()) / 1e6 / kRuns;

    const QString out = dir.path() + "/v360.png";
    t.restart();
    for (int i = 0; i < kRuns; ++i) {
        QProcess p;
        // Each run writes the same output file, so -y is needed from the second run on. Process
        // start and PNG encoding count in the time.
        p.start("ffmpeg",
            { "-v", "error", "-y", "-i", clip, "-frames:v", "1", "-vf",
                "v360=input=dfisheye:output=e:ih_fov=200:iv_fov=200:w=480:h=240", out });
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            std::fprintf(stderr, "ffmpeg failed: %s\n", p.readAllStandardError().constData());
            return 1;
        }
    }
    const double peer = double(t.nsecsElapsed()) / 1e6 / kRuns;
    std::printf("thumbnail of a %dx%d dual-fisheye clip, 480x240, %d runs\n", 2 * kLens, kLens, kRuns);
    std::printf("%-28s %10.2f ms\n", "ours (read + stitch)", ours);
    std::printf("%-28s %10.2f ms\n", "ffmpeg v360 (process)", peer);
    std::printf("%-28s %10.2f\n", "ratio ours / ffmpeg", ours / peer);

    // 50 camera photos, one import task each, probed by the source reader.
    SourceReader reader;
    // Direct, so the reader's slot runs inside the emit; a queued call would wait for an event
    // loop that main never runs.
    QObject::connect(DataManager::instance(), &DataManager::sourceFileAdded, &reader, &SourceReader::onSourceFileAdded,
        Qt::DirectConnection);
    constexpr int kPhotos = 50;
    QStringList photos;
    for (int i = 0; i < kPhotos; ++i) {
        const QString f = dir.path() + QString("/IMG_%1.jpg").arg(i, 4, 10, QChar('0'));
        if (!fx::writePhoto(f.toStdString(), 1920, 960, product)) {
            return 1;
        }
        photos << f;
    }
    ImportWidgetImp imp;
    int added = 0;
    QObject::connect(&imp, &ImportWidgetImp::sourceFileAdded, [&added] { ++added; });
    t.restart();
    for (int i = 0; i < kPhotos; ++i) {
        imp.importMediaList(ImportTaskData { QUuid::createUuid(), { { photos[i] } }, false, i, kPhotos });
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    // The rate divides by the items added, the time per item by the photos sent: 40 added of 50 in
    // 2 s prints 20 items/s but 40 ms.
    std::printf("import of %d photos: %d added, %.2f items/s (%.1f ms per item)\n", kPhotos, added, added / seconds,
        seconds * 1000 / kPhotos);
    return added == kPhotos ? 0 : 1;
}
