// The sound stream record of a source whose sound an export writes: AAC at
// 48 kHz with `channels` channels in their default layout (2 stereo, 4 the
// four channels of an ambisonic recording).
#pragma once

#include "media_io/ffmpeg/outputstream.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <memory>

namespace vetest {

inline std::shared_ptr<velmor::ffmpeg::OutputStream> soundStream(int channels)
{
    auto s = std::make_shared<velmor::ffmpeg::OutputStream>();
    s->mediaType = 1;
    s->config.mediaType = 1;
    s->config.sampleRate = 48000;
    s->config.audioCodecName = "aac";
    av_channel_layout_uninit(&s->config.channelLayout);
    av_channel_layout_default(&s->config.channelLayout, channels);
    s->timeBase = { 1, 48000 };
    return s;
}

} // namespace vetest
