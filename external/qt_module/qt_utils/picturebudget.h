// Decoding pictures the studio did not make itself (project thumbnails,
// logos, other picked image files) within a fixed memory budget.
//
// A picture's header may claim any size: a few hundred bytes of JPEG can ask
// for gigabytes, and a progressive JPEG makes the decoder set up buffers for
// the whole claimed picture before any scaling. So the size is read from the
// header first, by the studio's own header reader (JPEG, PNG, GIF, BMP; no
// decoder is asked, since one may inflate every text chunk of a PNG before
// it answers), what the decode would take is worked out from it (per format,
// including the decoder's own full-size buffers), and a picture over the
// budget is refused before anything is decoded, as is a JPEG without a frame
// header, with more scans than any encoder writes or with more comment and
// metadata segments than any camera writes (a JPEG's comment, Exif and
// profile segments are costed at what the decoder makes of them). Within the
// budget it is decoded scaled where the format allows, a PNG without its
// text chunks.
//
// None of these functions throws: a decode that runs out of memory is a
// refused picture like any other, so a call on the thread pool never hands
// an exception to the thread that waits for its result.
#pragma once

#include <QtGlobal>

class QByteArray;
class QImage;
class QSize;
class QString;

namespace velmor {

// What the decode of one picture may take in memory.
constexpr qint64 kPictureDecodeBudget = 128LL * 1024 * 1024;
// Larger picture files are not read at all.
constexpr qint64 kMaxPictureFileBytes = 64LL * 1024 * 1024;

// The bytes the decode of `bytes` into a picture that fits `fit` (an empty
// size: the full picture) would take, worked out from the header alone; -1
// when the header gives no usable size or the format is not one the studio
// reads. `claimed` gets the size the header claims; `why` the reason for -1.
qint64 pictureDecodeCost(const QByteArray& bytes, const QSize& fit, QSize* claimed = nullptr, QString* why = nullptr);

// Decodes `bytes`, scaled down to fit `fit` (aspect kept; an empty size or a
// smaller picture: its own size), when that stays within `budget` (a caller
// that has its own rule for the pictures it takes may grant more).
// Otherwise, or when it does not decode, a null image with the reason in
// `why` and a log line naming `name` (the file).
QImage decodePictureWithinBudget(const QByteArray& bytes, const QSize& fit, const QString& name,
    QString* why = nullptr, qint64 budget = kPictureDecodeBudget) noexcept;

// Reads the picture file at `path` (as readPictureWithinBudget does) into
// `bytes`: 0, or the cause as an errno value (ENOENT for a missing file,
// EFBIG for one larger than kMaxPictureFileBytes) with the reason in `why`.
int readPictureFileBytes(const QString& path, QByteArray& bytes, QString* why);

// The same for the file at `path` (a resource path, or a regular file of at
// most kMaxPictureFileBytes, opened without blocking). A missing file gives
// a null image without a log line.
QImage readPictureWithinBudget(const QString& path, const QSize& fit, QString* why = nullptr) noexcept;

// True when the file at `path` is a picture whose full-size decode stays
// within the budget, read from its header alone; else false with the reason.
// `claimed` gets the size the header claims (invalid when it gives none).
bool pictureFileWithinBudget(const QString& path, QString* why = nullptr, QSize* claimed = nullptr) noexcept;

} // namespace velmor
