#pragma once
// A camera clip imported as an item of the store through the reader's probe
// (the pipeline must be running: the probe is its reader's), set up for a
// plain panorama preview.

#include "app/project/data/datamanager.h"

#include <gtest/gtest.h>

#include <string>

namespace previewfx {

inline RenderConfig importClipItem(const std::string& clip)
{
    SourceInfo info;
    info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    info.uuid = "clip";
    info.setFilename(QString::fromStdString(clip));
    info.stream_files = { QStringList { QString::fromStdString(clip) } };
    bool ok = false;
    emit DataManager::instance()->sourceFileAdded(info, 0, QString(), {}, {}, ok);
    EXPECT_TRUE(ok) << clip;
    info.decode_device = SourceInfo::DECODE_DEVICE_CPU;
    RenderConfig config;
    config.source_info = info;
    config.start_frm_idx = 0;
    config.end_frm_idx = int(info.frame_count) - 1;
    config.aspect_ratio = 2.0f;
    config.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    config.optical_flow_on = false;
    config.lens_cover_mode = 0;
    config.lsc_mode = 0;
    config.fps = 30.0;
    return config;
}

} // namespace previewfx
