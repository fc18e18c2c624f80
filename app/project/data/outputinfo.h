#pragma once
// Export settings of one render task. Every job of the task carries a copy;
// the writer encodes by it and completes the output fields. Names marked "key"
// are the project file's keys.

#include <QMetaType>
#include <QString>
#include <QVector>

#include <cstdint>
#include <string>

struct OutputInfo {
    enum OutputType : int32_t {
        OUTPUT_VIDEO = 0,
        OUTPUT_IMAGE = 1,
    };
    enum ImageFormat : int32_t {
        IMAGE_JPEG = 0,
        IMAGE_PNG = 1,
        IMAGE_TIFF = 2,
        IMAGE_BMP = 3,
        IMAGE_DNG = 4,
        IMAGE_HEIC = 5,
        IMAGE_AVIF = 6,
        IMAGE_JXL = 7,
        IMAGE_EXR = 8,
    };
    enum VideoCodec : int32_t {
        CODEC_H264 = 0, // MP4, "libx264"
        CODEC_H265 = 1, // MP4, "libx265"
        CODEC_PRORES = 2, // MOV, "prores"
    };

    // File suffix without its dot; empty for an unlisted type, format or codec.
    QString suffix() const;
    // outputFolder + "/" + fileName + "." + suffix(), joined as they are.
    QString filePath() const;
    // The path the writer actually creates: filePath(), except that a ProRes
    // video is written with an upper-case ".MOV", which differs from
    // filePath() on a case-sensitive file system.
    QString writtenFilePath() const;
    bool isBmff() const; // HEIC, AVIF, JPEG XL
    bool isRaw() const; // TIFF, DNG, OpenEXR: the formats that keep high bit depth

    int32_t sourceIndex = 0;
    QString taskId;
    int32_t outputType = OUTPUT_VIDEO; // key
    int32_t imageFormat = IMAGE_JPEG; // key
    int32_t bitrateType = 0; // key
    int32_t prores = 1; // key, ProRes flavour
    int32_t colorMatrix = 0; // non-zero: the alternative RGB-to-YUV conversion
    int32_t videoCodec = CODEC_H264; // key
    int32_t bitrate = 60; // key, Mbit/s
    double fps = 29.97;
    int32_t width = 0; // key
    int32_t height = 0; // key
    int32_t pixelFormat = -1; // chosen by the writer
    std::string videoEncoder = "libx264";
    std::string audioEncoder = "aac";
    std::string imageCodec = "jpg";
    QString outputFolder;
    QString fileName; // without suffix
    // The name given for the export (typed, or the default one), before the
    // queue made it unique; kept through every renaming so that the end can
    // say when the file written has another name.
    QString askedName;
    QString metaFormat;
    QString auxText;
    std::string outputPathUtf8; // the written file
    QVector<QString> sequenceFiles; // one output file per frame of a still sequence
    bool unstitchedPano = false; // key
    bool youtubeMetaData = false; // key
    bool ambisonicAudio = false; // key
    bool muteAudio = false; // key
    bool useGpx = false; // key
    // Completed by the writer for an export.
    int32_t encodeDevice = 0; // velmor::ffmpeg::DeviceMode of the video encoder
    QString fileSuffix; // with its dot
    QString outputFile; // full path
    std::string outputFileUtf8; // the same path in UTF-8
};

Q_DECLARE_METATYPE(OutputInfo)
