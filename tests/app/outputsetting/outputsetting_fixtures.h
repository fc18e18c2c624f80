#pragma once
// Helpers of the export-settings tests: the edition's English texts and
// style sheets (as the export queue's tests set them), and typing into fields.

#include "app/project/data/datamanager.h"
#include "app/project/data/renderconfig.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "tests/app/render/rendertask_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace outputsettingtest {

using rendertasktest::useEnglish;

inline QString text(const char* key)
{
    return velmor::VeLanguageManager::instance()->getValue(QString::fromLatin1(key));
}

// An item of the store: its files under `root` (created unless `missing`;
// the second and later files of a multi-file item get "_1", "_2" before the
// suffix), its media type and kind, camera, size, view and stereo mode.
struct ItemSpec {
    QString file; // relative to the test folder; created unless `missing`
    SourceInfo::MediaType media = SourceInfo::MEDIA_TYPE_VIDEO;
    SourceInfo::OrvaneMedia kind = SourceInfo::ORVANE_MEDIA_ORVANE_360;
    int camera = velmor::ORVANE_TYPE_KESTRA;
    QSize size { 3840, 1920 };
    int projection = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    float ratio = 2.0f;
    int stereoMode = RenderConfig::STEREO_MODE_SIDE_BY_SIDE;
    int files = 1;
    bool missing = false;
    // Frames stored as one image (no doubling of the lens width).
    bool stitched = true;
    int bitDepth = 0;
    bool ambisonic = false;
    bool audio = false;
    bool gps = false;
    bool aiDenoise = false;
};

// Appends the item to the store and answers its index.
inline int addItem(const QString& root, const ItemSpec& spec)
{
    const int index = DataManager::instance()->getRenderConfigCount();
    RenderConfig config;
    SourceInfo& s = config.source_info;
    QStringList names;
    for (int i = 0; i < spec.files; ++i) {
        const QString name = i == 0 ? spec.file : QString(spec.file).replace('.', QString("_%1.").arg(i));
        const QString path = root + "/" + name;
        if (!spec.missing) {
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            f.open(QIODevice::WriteOnly);
        }
        names << path;
    }
    s.setFilenames(names);
    s.stream_files = { names };
    s.source_index = index;
    s.media_type = spec.media;
    s.media_kind = spec.kind;
    s.metadata->type = velmor::OrvaneType(spec.camera);
    s.metadata->stitched = spec.stitched;
    s.lens_width = spec.size.width();
    s.lens_height = spec.size.height();
    s.frame_width = spec.size.width();
    s.frame_height = spec.size.height();
    s.video_fps = 29.97;
    s.frame_count = 4;
    s.bit_depth = spec.bitDepth;
    s.has_ambisonic = spec.ambisonic;
    if (spec.audio) {
        s.metadata->videoInfo.audioStreamIdx = { 1 };
    }
    if (spec.gps) {
        s.metadata->videoInfo.gpsRecords.resize(2);
    }
    config.proj_mode = spec.projection;
    config.aspect_ratio = spec.ratio;
    config.stereo_mode = spec.stereoMode;
    config.ai_denoise = spec.aiDenoise;
    DataManager::instance()->addRenderConfig(config, false);
    return index;
}

// Types into a field and takes the focus away, as a user leaving it does.
inline void typeInto(QLineEdit* field, QWidget* other, const QString& typed)
{
    field->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    field->selectAll();
    field->del();
    QTest::keyClicks(field, typed);
    other->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
}

} // namespace outputsettingtest
