#pragma once
// What the size estimate samples of a recording: its files (every file of a
// split recording, one per stream where each lens has its own), what each
// file's index tells of its pictures' cost, and the moments whose runs of
// frames stand for the export's range, each with the share of the range it
// stands for.

#include "app/project/data/outputinfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

struct AVFormatContext;
struct AVFrame;
struct SourceInfo;

namespace exportestimate {

// The sample is taken at a few moments spread over the whole recording
// (every file of a split one), each a run of consecutive frames that is
// measured.
constexpr int kMinMoments = 3;
constexpr int kMaxMoments = 6;
constexpr int kRunFrames = 12;
// A run starts at its moment, not at the key frame before it (the pictures
// right after a key frame may cost more or less than those later in its
// group, and a changed content's stretch may lie beyond them): the pictures
// in between are decoded and passed over, as many as the source's index
// shows to lie between, up to kMaxWalkedPictures (an 8K picture takes a
// tenth of a second on two cores), and up to kMaxSkippedPictures where the
// source keeps no index.
constexpr int kMaxSkippedPictures = 8;
constexpr int kMaxWalkedPictures = 64;
// An encoder spends on a frame by what came before it (its rate control
// follows the pictures it has seen, and a key frame within a stream costs
// what the frames before it were given, not what a fresh encoder gives its
// first) and by what comes after it (its look-ahead gives a picture the
// frames after it take from more): each run is encoded within the frames
// around it, this many before (the run's first frame is then made a key
// frame of the warmed encoder, as the export's later groups of pictures
// start) and as many after as the encoder looks ahead at the export's
// preset (x264 10, x265 15), neither of them measured. x264's and x265's
// rate control blur a picture's cost with those before it, halving the
// weight of each one further back: six before hold 63/64 of it, and each
// one more is a strip of windows coded in vain (twelve take the ten-minute
// 8K sample a third longer, for estimates within 4% of these but at 120
// frames a second, a tenth lower). After it, each measured picture needs the
// encoder's whole look-ahead: its tree of references weighs a picture by
// what the pictures it looks ahead at take from it, and a picture that sees
// fewer (as near a stream's end) is coded more coarsely; on a calm scene,
// whose pictures take nearly all from those before, x265's measured
// pictures took half what the export's take with ten after them.
constexpr int kWarmFrames = 6;
constexpr int kRunLookAheadFrames = 10;
constexpr int kRunLookAheadFramesH265 = 15;

inline int runLookAhead(int codec)
{
    return codec == OutputInfo::CODEC_H265 ? kRunLookAheadFramesH265 : kRunLookAheadFrames;
}
// A range of at most this many frames is sampled whole, as one stream that
// ends where the export does: it costs what the moments of a longer one do.
constexpr int kWholeFrames = kMaxMoments * (kRunFrames + kRunLookAheadFrames);
// A codec that codes every picture alone (ProRes) costs a picture by its own
// content: a run is this many pictures, and a range sampled whole is this
// many at each of moments spread over it.
constexpr int kIntraRunFrames = 2;

struct FormatCloser {
    void operator()(AVFormatContext* c) const;
};
struct FrameCloser {
    void operator()(AVFrame* f) const;
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;

// The file opened as the reader opens imported media: a local regular file,
// read by a media demuxer only. Null (logged) when it does not open.
FormatPtr openMedia(const QString& path);

// What the source's own index tells of a file without decoding it: the bytes
// its camera or encoder spent, stretch by stretch: for the pictures between
// key frames in windows of kProfileFrames frames counted from the file's
// first frame, and for each key frame (a key frame's spike is no change of
// content, but its size against its neighbours' is).
constexpr int kProfileFrames = 8;

struct ByteProfile {
    std::vector<float> otherBytes; // per window
    std::vector<uint16_t> others;
    std::vector<int> keyFrames; // in order
    std::vector<float> keyBytes; // of each key frame
    // What each picture costs, in order: its bytes between key frames; a key
    // frame's bytes against the file's typical key frame, as a typical picture
    // between key frames (a key frame like the others costs like the pictures
    // between them; one that starts a changed content, more).
    std::vector<float> pictureCost;
    bool empty() const { return others.empty(); }
    size_t windows() const { return others.size(); }
};

// One file of the recording: the file of each input stream (one per lens
// when each lens has its own), its frames and its index's profile.
struct RecordingFile {
    QStringList streams;
    double frames = 0.0;
    ByteProfile profile;
};

// The stream files of the source, one list of files per stream.
QList<QStringList> streamFilesOf(const SourceInfo& source);

// The files of the recording in order, each with its frames (by its header;
// by its share of the bytes, or an equal share, when a header does not say).
std::vector<RecordingFile> recordingFiles(const SourceInfo& source);

// A moment of the recording the sample is taken at: a file, the time in it,
// the frames of its run, and the share of the export's frames it stands for.
struct Moment {
    int file = 0;
    double seconds = 0.0;
    int frames = kRunFrames;
    double weight = 0.0;
    int skipped = kMaxSkippedPictures; // pictures from the key frame before it, decoded and passed over
    // The stretch of the range it stands for (a file's frames, or a stretch
    // of them whose content differs from its neighbours'), whose frames
    // start with a key frame of the export.
    int stretch = 0;
    // The range's own frames, sampled whole, measured from its first.
    bool whole = false;
    // The stretch's content differs from what comes before it (the range's
    // start, another file): the export starts a group of pictures there.
    bool keyFirst = false;
    // The stretch it follows, or the stretch within whose share it is a
    // costlier one: it starts a group of pictures where the sample shows its
    // frames to cost more or less than those of stretch `typical` (a change
    // of content, not the index's noise). -1: none.
    int typical = -1;
};

// The pictures that may be passed over to start a run at file frame `at`,
// from the key frame of the index before it.
int walkTo(const ByteProfile& profile, double at);

// Moments spread over the frames `first` to `last` of the recording. A short
// range is sampled whole (an encoder spends by what came before), one run
// per file. Otherwise every file in the range, and every stretch of it whose
// cost the index shows to differ, gets at least one moment, and each its
// share of the range's frames: a share in which the index shows a costlier
// stretch of its own gets a run there that stands for the frames costing as
// much, and a typical run for the rest. A recording of more files than
// moments is sampled evenly.
std::vector<Moment> momentsOf(const std::vector<RecordingFile>& files, double first, double last, double fps);

// The moments of a codec that codes every picture alone: a range sampled
// whole is sampled at moments spread over each of its files instead (as many
// as its share of kMinMoments, one at least: each decodes from the key frame
// before it), each for its share of the file's frames.
std::vector<Moment> spreadForIntra(
    const std::vector<Moment>& moments, const std::vector<RecordingFile>& files, double fps);

} // namespace exportestimate
