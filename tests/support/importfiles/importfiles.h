#pragma once
// Files for the import tests: camera videos and photos carrying the camera's
// model text and rig (small, encoded by FFmpeg's libraries or OpenCV), plain
// videos and photos without metadata, side files, photos whose EXIF states a
// size, and a real dual-fisheye camera clip of a known panorama.

#include <string>

#include <opencv2/core/mat.hpp>

namespace vetest {
namespace importfiles {

struct CameraVideoSpec {
    std::string product = "DREMI+360"; // model text; empty: no camera block at all
    bool rig = true; // a RIG tag with two lenses
    int fov = 360; // FOV tag; 0: none
    bool stereo = false; // STEREO tag set to 1
    bool stitched = false; // STITCHED tag set to 1
    int width = 64;
    int height = 32;
    int frames = 2;
};

// The camera's fixed tag block (a whole vfix box) that `spec` describes.
std::string cameraBlock(const CameraVideoSpec& spec);
// An encoded MP4 followed by the camera block; false on failure.
bool writeCameraVideo(const std::string& path, const CameraVideoSpec& spec);

// A JPEG of w x h. With exifW/exifH above 0 its EXIF states that pixel
// size. With a non-empty model text, the camera's key=value text (model,
// "LENS=", rig) is appended after the picture, where the parser reads it.
bool writePhoto(const std::string& path, int w, int h, const std::string& product = std::string(), bool rig = true,
    int exifW = 0, int exifH = 0);

// Replaces the photo's EXIF by one stating the given pixel size.
bool writeExifSize(const std::string& path, int w, int h);

bool writeBytes(const std::string& path, const std::string& bytes);

// The known panorama of the thumbnail tests (1024 x 512) and that panorama
// at the thumbnail size, 480 x 240.
const cv::Mat& knownPanorama();
const cv::Mat& knownThumbnail();

// A two-lens side-by-side camera clip of `panorama` (2:1), lenses of
// lensSize pixels (fisheyeRig), H.264, with the camera block of the model
// text and the rig.
bool writeFisheyeClip(const std::string& path, const cv::Mat& panorama, int lensSize, int frames,
    const std::string& product = "DREMI+360");

} // namespace importfiles
} // namespace vetest
