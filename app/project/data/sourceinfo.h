#pragma once
// One imported media item: its files, media type and camera kind, sizes and
// rates, how it is decoded, and the parsed camera metadata, IMU results, lens
// data, rig and DNG records the pipeline needs to read, stitch and export it.
//
// A plain value. Copies share `metadata` and `imu_info` and the reader's
// `audio_stream`/`video_stream` records; containers and strings are copied.
// Once an item is in the store its metadata and IMU record are values, never
// changed in place: results computed for the item are published as new
// records through the store (DataManager::publishMetadata, publishImuInfo),
// and a copy keeps the records it took. A new record shares the sample
// arrays and tables it does not change with the one it replaces (they are
// velmor::CowValues), so publishing one costs the same for any clip length.
// A render thread keeps its per-frame results (the rolling-shutter rows of
// the frame it solved last) in its own state, never in the shared record.
// Images (`thumbnail`, the DNG gain maps) are replaced, never drawn into, so
// copies share their pixels.

#include "app/project/data/importerrorcode.h"
#include "media_io/image/imagecodec.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/orvane/camera_processor.h"
#include "ve_cv_core/raw_processor/dng_types.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmor {
struct OrvaneMetadata;
struct ImuInfo;
namespace ffmpeg {
class OutputStream;
} // namespace ffmpeg
} // namespace velmor

struct SourceInfo {
    // Decided by the import logic from the suffixes, the number of files and
    // the first file's base name.
    enum MediaType : int32_t {
        MEDIA_TYPE_NONE = 0, // none or not supported
        MEDIA_TYPE_IMAGE = 1, // one still photo
        MEDIA_TYPE_VIDEO = 2,
        MEDIA_TYPE_RAW = 3, // one DNG
        MEDIA_TYPE_RAW_BURST = 4, // DNG burst merged into one photo
        MEDIA_TYPE_IMAGE_BRACKET = 5,
        MEDIA_TYPE_RAW_BRACKET = 6,
        MEDIA_TYPE_INTERVAL = 7, // still series played as frames
        MEDIA_TYPE_RAW_INTERVAL = 8,
        MEDIA_TYPE_IMAGE_PAIR = 9, // two "T360" stills
        MEDIA_TYPE_RAW_PAIR = 10, // two "T360" DNGs
    };

    // Camera model and lens form; set by the source reader.
    enum OrvaneMedia : int32_t {
        ORVANE_MEDIA_NONE = 0, // not classified
        ORVANE_MEDIA_ORVANE_360 = 1,
        ORVANE_MEDIA_ORVANE_VR180 = 2,
        ORVANE_MEDIA_KESTRA_360 = 3,
        ORVANE_MEDIA_BRESK_360 = 4,
        ORVANE_MEDIA_TARVO_360 = 5,
        ORVANE_MEDIA_TARVO_SINGLE = 6,
        ORVANE_MEDIA_ZELKO_STEREO = 7,
        ORVANE_MEDIA_QUINDLE_360 = 8,
        ORVANE_MEDIA_QUINDLE_VR180 = 9,
        ORVANE_MEDIA_QUINDLE_SINGLE = 10,
        ORVANE_MEDIA_TARVO_MAX_360 = 11,
        ORVANE_MEDIA_TARVO_MAX_SINGLE = 12,
        ORVANE_MEDIA_TARVO_MAX_VR180 = 13,
        ORVANE_MEDIA_DREMI_360 = 14,
        ORVANE_MEDIA_DREMI_SINGLE = 15,
    };

    // How the lens images lie in one decoded frame.
    enum SourceLayout : int32_t {
        SOURCE_LAYOUT_SINGLE = 0,
        SOURCE_LAYOUT_SIDE_BY_SIDE = 1,
        SOURCE_LAYOUT_TOP_BOTTOM = 2,
    };

    // Video decoder choice; the values follow velmor::ffmpeg::DeviceMode.
    enum VideoDecodeDevice : int32_t {
        DECODE_DEVICE_CPU = 0,
        DECODE_DEVICE_NVIDIA = 1,
        DECODE_DEVICE_INTEL_QSV = 2,
        DECODE_DEVICE_AMD = 3,
        DECODE_DEVICE_PLATFORM = 4, // the platform's own hardware decoder
        DECODE_DEVICE_AUTO = 7, // resolved by the reader
    };

    // Output form requested from the video decoder; handed to the reader unchanged.
    enum VideoDecodeOutput : int32_t {
        DECODE_OUTPUT_DEFAULT = 0,
        DECODE_OUTPUT_ALTERNATE = 1,
    };

    // A fresh metadata and IMU record for every new item.
    SourceInfo();

    bool isVideo() const; // video or interval sequence
    bool isVideo2() const; // video only
    bool isInterval() const;
    bool isImage() const; // a still of any kind; not an interval sequence
    static bool isMediaImage(MediaType type); // anything but none and video
    static bool isMediaRaw(MediaType type);
    static bool isMediaMultiSource(MediaType type);
    static bool isMediaPanorama(OrvaneMedia kind);
    bool isSingleMedia() const;
    bool isVR180Media() const;
    bool is180Video() const;
    bool isVR360Video() const;
    bool supportAmbisonic() const;
    // The first file is a HEIC, AVIF or JPEG XL still.
    bool isBmff() const;
    // Lens size, the width doubled for two-lens layouts not yet combined in the frame.
    std::pair<int, int> getResolution() const;
    // Whether the NVIDIA decoder of a GPU series (1060, 3080, ...) may decode this item.
    bool isNvdecSupported(int gpuSeries) const;
    // Items are the same when their source_index is.
    bool operator==(const SourceInfo& other) const;
    bool operator!=(const SourceInfo& other) const { return !(*this == other); }
    // Prepares a reader's record for its next probe.
    void reset();
    void setFilename(const QString& name);
    void setFilenames(const QStringList& names);

    int32_t lens_count = -1;
    SourceLayout source_layout = SOURCE_LAYOUT_SINGLE;
    int32_t bit_depth = 0; // 0 8 bits, 1 10, 2 12, 3 14, 4 16
    int32_t color_profile = 0; // 0 standard, 1 log, 2 HLG, 3+ by image style
    MediaType media_type = MEDIA_TYPE_NONE;
    OrvaneMedia media_kind = ORVANE_MEDIA_NONE;
    VideoDecodeDevice decode_device = DECODE_DEVICE_AUTO;
    VideoDecodeOutput decode_output = DECODE_OUTPUT_DEFAULT;
    bool is_prores = false;
    std::vector<float> stream_delays; // s, entry i belongs to stream_files[i]
    int32_t imu_frame_offset = 0; // added to a frame index to index imu_info's per-frame series
    std::vector<int32_t> lost_frames; // timeline indices missing from the file, ascending
    QSharedPointer<velmor::OrvaneMetadata> metadata;
    QSharedPointer<velmor::ImuInfo> imu_info;
    // Advanced by the store whenever it takes a new metadata or IMU record
    // for the item; a copy carries the count it was taken at, so the store
    // tells a whole write from a copy older than its records (whose records
    // it keeps) from one that brings new records. Not saved.
    uint64_t camera_generation = 0;
    velmor::CameraInfo camera_info;
    velmor::DNGInfo dng_info; // a single RAW still
    std::vector<velmor::DNGInfo> dng_infos; // one per file of a multi-file RAW item
    velmor::opencv::Rig rig;
    double duration = 0.0; // s, lost frames included
    double video_fps = -1.0;
    double record_fps = -1.0;
    double timestamp_fps = -1.0;
    int64_t frame_count = 0;
    int32_t lens_width = 0;
    int32_t lens_height = 0;
    int32_t frame_width = 0;
    int32_t frame_height = 0;
    int32_t display_width = 0;
    int32_t display_height = 0;
    bool is_timelapse = false;
    bool has_ambisonic = false;
    int32_t source_index = -1; // identity of the record
    QString uuid;
    std::string file_name_utf8;
    std::vector<std::string> file_names_utf8;
    QString file_name;
    QList<QStringList> stream_files; // files of each input stream
    QMap<QString, EM_IMPORT_ERROR_CODE> import_errors;
    QStringList companion_files;
    velmor::ImageInfo image_info;
    std::map<std::string, std::string> exif_values;
    cv::Mat thumbnail;
    std::shared_ptr<velmor::ffmpeg::OutputStream> audio_stream;
    std::shared_ptr<velmor::ffmpeg::OutputStream> video_stream;
};

Q_DECLARE_METATYPE(SourceInfo)
