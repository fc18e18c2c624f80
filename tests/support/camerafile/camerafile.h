#pragma once
// Camera-file fixture kit: writes synthetic camera files from the byte
// formats the metadata readers parse. Nothing here comes from a real camera.
//
// Three layers, each usable on its own:
//  1. Bytes: big/little-endian integers (be32, le64, ...), boxes (box,
//     box64, fullBox) and camera tags (tag, tagBlock), all as std::string.
//  2. Movies: movie(MovieSpec) lays out ftyp, moov (mvhd, one trak per
//     TrackSpec with tkhd, mdhd, hdlr, stsd, stts, stss, stsz; udta text),
//     the camera boxes vfix/vvar/vstb, and mdat - plain or fragmented
//     (moov with empty tables + mvex, then moof/mdat pairs).
//  3. Files: TempDir for a per-test folder, writeFile for the bytes.
//
// Typical use:
//   vetest::camerafile::MovieSpec spec;
//   spec.tracks.push_back(vetest::camerafile::videoTrack(3840, 1920, 30000, 90, 1001));
//   spec.vfix = vetest::camerafile::tagBlock({
//       vetest::camerafile::textTag("VIDEO_RESOLUTION", "3840x1920@29.97")});
//   vetest::camerafile::TempDir dir;
//   std::string path = dir.write("clip.mp4", vetest::camerafile::movie(spec));

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vetest {
namespace camerafile {

// ---- bytes ---------------------------------------------------------------
std::string be16(uint16_t v);
std::string be32(uint32_t v);
std::string be64(uint64_t v);
std::string le16(uint16_t v);
std::string le32(uint32_t v);
std::string le64(uint64_t v);
std::string leFloat(float v);
std::string leDouble(double v);
std::string zeros(size_t n);

// A box with an 8-byte header (32-bit size).
std::string box(const std::string& type, const std::string& content);
// A box with a 16-byte header (size field 1, then the 64-bit size).
std::string box64(const std::string& type, const std::string& content);
// A full box: version byte and 24-bit flags in front of the content.
std::string fullBox(const std::string& type, uint8_t version, uint32_t flags, const std::string& content);

// One camera tag in its on-disk form (44-byte header + data). data is used
// as given, so a test can write a count that disagrees with the data.
std::string tag(const std::string& name, const std::string& type, int32_t count, const std::string& data);
// Convenience forms: a CHAR tag (count = text length unless given), a U8/U32/S32
// tag with one value, and a U64 array.
std::string textTag(const std::string& name, const std::string& text, int32_t count = -1);
std::string u8Tag(const std::string& name, uint8_t value);
std::string u32Tag(const std::string& name, uint32_t value);
std::string s32Tag(const std::string& name, int32_t value);
std::string u64ArrayTag(const std::string& name, const std::vector<uint64_t>& values);
// A tag block: the 32-bit tag count and the tags.
std::string tagBlock(const std::vector<std::string>& tags);
// The same with a tag count of the caller's choice (for damaged blocks).
std::string tagBlockCounted(int32_t count, const std::vector<std::string>& tags);

// One camera GPS record (28 bytes) and the "GPS" tag data forms.
struct GpsRecord {
    uint32_t timeMs;
    double latitude;
    double longitude;
    double altitude;
};
std::string gpsTagData(const std::vector<GpsRecord>& records); // -1 marker + 28-byte records
std::string gpsTagDataOld(const std::vector<GpsRecord>& records); // 20-byte records, no altitude

// ---- movies --------------------------------------------------------------
struct TrackSpec {
    std::string handler = "vide"; // "vide", "soun", "tmcd", ...
    uint32_t timescale = 30000;
    // Sample table: (sample count, sample delta) entries.
    std::vector<std::pair<uint32_t, uint32_t>> stts;
    // 1-based key frame numbers; empty writes no stss (every frame a key frame).
    std::vector<uint32_t> syncSamples;
    uint32_t trackDuration = 0; // 0: sum of the stts entries
    // Video
    uint32_t width = 0, height = 0;
    std::string codec = "avc1"; // "avc1" or "hvc1" (writes hvcC as the first child)
    int bitDepth = 8; // HEVC only: written into hvcC
    bool writeColr = false;
    std::string colrType = "nclx";
    uint16_t colorPrimaries = 1, colorTransfer = 1, colorMatrix = 1;
    bool fullRange = false;
    std::string compressorName; // e.g. "Apple ProRes 422"
    // Sound
    uint16_t channels = 2, sampleSize = 16;
    uint32_t sampleRate = 48000;
    bool writeSA3D = false;
    // Fragmented files: samples per fragment and their default duration.
    uint32_t fragmentSamples = 0;
    uint32_t fragmentDuration = 0;
    // Per-sample durations in the trun of each fragment (empty: default only).
    std::vector<uint32_t> fragmentSampleDurations;

    uint32_t sampleCount() const;
};

// A video track of frames samples of delta ticks each (key frame every keyEvery, 0: no stss).
TrackSpec videoTrack(
    uint32_t width, uint32_t height, uint32_t timescale, uint32_t frames, uint32_t delta, uint32_t keyEvery = 0);
TrackSpec audioTrack(uint32_t sampleRate, uint32_t samples, uint32_t delta = 1024, uint16_t channels = 2);

struct MovieSpec {
    std::vector<TrackSpec> tracks;
    std::string udtaText; // written as the content of moov/udta when not empty
    std::string vfix, vvar, vstb; // tag blocks written as top-level boxes when not empty
    bool cameraBoxesFirst = false; // camera boxes before moov instead of after mdat
    bool fragmented = false; // moof/mdat pairs; fragment count from the tracks
    int fragments = 0; // number of fragments when fragmented
    uint64_t mdatBytes = 16; // payload of the (single, plain) mdat
    bool mdat64 = false; // write mdat with a 64-bit size
};

// The whole file as bytes.
std::string movie(const MovieSpec& spec);

// ---- files ---------------------------------------------------------------
// A fresh folder below the system temp folder, removed with its files at scope end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // Writes bytes to path()/name and returns the full path.
    std::string write(const std::string& name, const std::string& bytes) const;

private:
    std::string m_path;
};

bool writeFile(const std::string& path, const std::string& bytes);
// Inserts `insert` at `at` and grows the 32-bit size of every box around that
// place (containers are walked into), so the file stays a valid box tree; for
// mutation tests that make files larger.
void insertKeepingBoxes(std::string& bytes, size_t at, const std::string& insert);
std::string readFile(const std::string& path);
// Makes the first box of `type` (a 32-bit header whose size fits the file)
// claim `claimed` bytes, its content unchanged; returns the box's offset, or
// std::string::npos when there is none. With the file then made as long as the
// claim (a sparse file) the box's content lies in the file; without, the box
// runs past its end.
size_t claimBoxSize(std::string& bytes, const std::string& type, uint32_t claimed);
// Writes `bytes` to `path` and makes the file `size` bytes long (sparse past
// the bytes); false when either fails.
bool writeSparseFile(const std::string& path, const std::string& bytes, uint64_t size);
// Writes `bytes` to `path` with holes of zero bytes: (offset in `bytes`,
// length) each, every box around an offset grown as insertKeepingBoxes does
// (a 32-bit size stays within 32 bits), the zeros left sparse, so a file of
// gigabytes of box content takes kilobytes in memory and on the disk.
bool writeWithHoles(const std::string& path, std::string bytes, std::vector<std::pair<size_t, uint64_t>> holes);
// The offset and the 32-bit size of every box of `type` in `bytes`, found by
// the type's bytes (a movie of the kit holds them nowhere else).
std::vector<std::pair<size_t, uint32_t>> boxesOf(const std::string& bytes, const std::string& type);
// A movie of `tracks` video tracks of three frames whose key-frame tables
// (stss) each list `entries` key frames (at least 3): 1, 2, 3, then zeros
// left as holes, so gigabytes of tables take kilobytes. False when the file
// cannot be written.
bool writeSparseKeyFrameTables(const std::string& path, int tracks, uint32_t entries);
// The same for any sample table of those tracks, `type` "stss" (4-byte
// entries) or "stts" (8 bytes: the frames' run of three, then zero runs).
bool writeSparseTables(const std::string& path, int tracks, const std::string& type, uint32_t entries);

} // namespace camerafile
} // namespace vetest
