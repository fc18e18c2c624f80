/*
 * Runs ffprobe as a child process and flattens its JSON report into one plain struct that tests
 * can compare field by field. probe() asks first for the streams and the container format, then
 * starts a second run for the audio frames if an audio stream was found. Both runs go through
 * runJson(), which hands back an empty object on failure.
 */
#pragma once
// Reads an exported file back with the ffprobe tool: streams, frame counts,
// durations, side data and the summed audio samples.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

namespace exporttest {

// The -1 values survive only if probing stopped early or, for the two video fields, no video
// stream was found; an entry missing from the report parses as 0.
struct Probe {
    bool ok = false;
    QString error;
    int videoStreams = 0;
    int audioStreams = 0;
    long long videoFrames = -1; // counted by decoding
    double videoDuration = -1.0;
    double formatDuration = -1.0;
    QString videoCodec;
    QString codecTag; // codec_tag_string
    QString pixFmt;
    QString colorTransfer;
    QString colorPrimaries;
    QString colorRange; // "tv" (studio levels) or "pc" (full range)
    QString colorSpace;
    int width = 0;
    int height = 0;
    QStringList sideData; // side_data_type of the video stream
    QString projection; // of the "Spherical Mapping" side data
    int audioChannels = 0;
    int audioRate = 0; // samples a second
    long long audioSamples = 0; // summed nb_samples of every audio frame
    QString formatName;
};

// Blocks until ffprobe ends. Output that does not parse as a JSON object also gives an empty
// result, but leaves error as it was.
inline QJsonObject runJson(const QStringList& args, QString* error)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), args);
    // The wait is in milliseconds, so two minutes; it is long because counting frames decodes the
    // whole file.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

inline Probe probe(const std::string& path)
{
    Probe r;
    const QString file = QString::fromStdString(path);
    const QJsonObject info = runJson({ "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json",
                                         file },
        &r.error);
    if (info.isEmpty()) {
        return r;
    }
    for (const QJsonValue& v : info.value("streams").toArray()) {
        const QJsonObject s = v.toObject();
        if (s.value("codec_type").toString() == "video") {
            ++r.videoStreams;
            // ffprobe writes this count, durations and the sample rate as JSON strings, so they go
            // through toString() first; toInt() on a string value would give 0. Width, height and
            // channels are real numbers.
            r.videoFrames = s.value("nb_read_frames").toString().toLongLong();
            r.videoDuration = s.value("duration").toString().toDouble();
            r.videoCodec = s.value("codec_name").toString();
            r.codecTag = s.value("codec_tag_string").toString();
            r.pixFmt = s.value("pix_fmt").toString();
            r.colorTransfer = s.value("color_transfer").toString();
            r.colorPrimaries = s.value("color_primaries").toString();
            r.colorRange = s.value("color_range").toString();
            r.colorSpace = s.value("color_space").toString();
            r.width = s.value("width").toInt();
            r.height = s.value("height").toInt();
            for (const QJsonValue& d : s.value("side_data_list").toArray()) {
                const QJsonObject o = d.toObject();
                r.sideData << o.value("side_data_type").toString();
                if (o.value("side_data_type").toString() == "Spherical Mapping") {
                    r.projection = o.value("projection").toString();
                }
            }
        } else if (s.value("codec_type").toString() == "audio") {
            ++r.audioStreams;
            r.audioChannels = s.value("channels").toInt();
            r.audioRate = s.value("sample_rate").toString().toInt();
        }
    }
    r.formatDuration = info.value("format").toObject().value("duration").toString().toDouble();
    r.formatName = info.value("format").toObject().value("format_name").toString();
    if (r.audioStreams > 0) {
        // Covers the first audio stream only. nb_samples counts per channel, so one second of 48
        // kHz stereo adds about 48000, not 96000.
        const QJsonObject frames = runJson(
            { "-v", "error", "-select_streams", "a:0", "-show_entries", "frame=nb_samples", "-of", "json", file },
            &r.error);
        for (const QJsonValue& f : frames.value("frames").toArray()) {
            r.audioSamples += f.toObject().value("nb_samples").toInt();
        }
    }
    // Also reached when the file has no video stream, so check videoStreams separately.
    r.ok = true;
    return r;
}

} // namespace exporttest
