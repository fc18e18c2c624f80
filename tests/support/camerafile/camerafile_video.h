#pragma once
// Camera files with a real, decodable video stream: a few synthetic frames
// encoded with FFmpeg's libraries into an MP4, to which the camera's boxes
// are then appended.
//
//   vetest::camerafile::EncodedVideoSpec spec;   // 64x32, 10 frames, 30 fps
//   std::string error;
//   ASSERT_TRUE(vetest::camerafile::encodeTestVideo(path, spec, &error)) << error;
//   ASSERT_TRUE(vetest::camerafile::appendBoxes(path, cf::box("vfix", block)));

#include <string>

namespace vetest {
namespace camerafile {

struct EncodedVideoSpec {
    int width = 64;
    int height = 32;
    int frames = 10;
    int fps = 30;
    int gop = 5; // a key frame every gop frames
    std::string encoder = "libx264"; // any FFmpeg video encoder taking YUV 4:2:0
    bool fragmented = false; // fragmented MP4 (a fragment per key frame)
};

// Frame i is a gradient shifted by i pixels, so frames differ and can be told apart.
bool encodeTestVideo(const std::string& path, const EncodedVideoSpec& spec, std::string* error = nullptr);

// Appends bytes (whole boxes, e.g. box("vfix", tagBlock(...))) to the end of a file.
bool appendBoxes(const std::string& path, const std::string& boxes);

} // namespace camerafile
} // namespace vetest
