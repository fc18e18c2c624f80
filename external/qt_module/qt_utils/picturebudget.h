// Decoding pictures the studio did not make itself (project thumbnails,
// logos, other picked image files) within a fixed memory budget.
//
// A picture's header may claim any size: a few hundred bytes of JPEG can ask
// for gigabytes, and a progressive JPEG makes the decoder set up buffers for
// the whole claimed picture before any scaling. So the size is read from the
// header first, what the decode would take is worked out from it (per format,
// including the decoder's own full-size buffers), and a picture over the
// budget is refused before anything is decoded. Within the budget it is
// decoded scaled where the format allows.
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
// smaller picture: its own size), when that stays within
// kPictureDecodeBudget. Otherwise, or when it does not decode, a null image
// with the reason in `why` and a log line naming `name` (the file).
QImage decodePictureWithinBudget(
    const QByteArray& bytes, const QSize& fit, const QString& name, QString* why = nullptr);

// The same for the file at `path` (a resource path, or a regular file of at
// most kMaxPictureFileBytes, opened without blocking). A missing file gives
// a null image without a log line.
QImage readPictureWithinBudget(const QString& path, const QSize& fit, QString* why = nullptr);

// True when the file at `path` is a picture whose full-size decode stays
// within the budget, read from its header alone; else false with the reason.
bool pictureFileWithinBudget(const QString& path, QString* why = nullptr);

} // namespace velmor
