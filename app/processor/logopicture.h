#pragma once
// Custom logos: image files the user picks or a project names. The studio
// takes as a logo any picture of at most kLogoMaxSide x kLogoMaxSide pixels
// in a file of at most velmor::kMaxPictureFileBytes.
//
// A logo is drawn small: even across the widest export it never needs more
// than a few thousand pixels, so it is decoded scaled to fit
// kLogoDrawnSide x kLogoDrawnSide. A picture within the rule may still take
// more to decode than the picture budget of thumbnails allows (a PNG is
// decoded whole before it is scaled: 8192 x 8192 pixels at 16 bits a sample
// are 512 MiB), so logos have a budget of their own, and decodes past the
// ordinary budget run one at a time in the whole process.

#include <QImage>
#include <QSize>
#include <QString>

constexpr int kLogoMaxSide = 8192;
constexpr int kLogoDrawnSide = 4096;
// The largest picture the rule admits, decoded whole at 8 bytes a pixel,
// and its copy scaled to the size it is drawn at.
constexpr qint64 kLogoDecodeBudget
    = qint64(kLogoMaxSide) * kLogoMaxSide * 8 + qint64(kLogoDrawnSide) * kLogoDrawnSide * 4;

struct LogoPicture {
    // Why a logo cannot be drawn. The values travel in signals: keep them.
    enum Fault {
        Fine = 0,
        Unopened = 1, // missing, no regular file, or not readable
        FileTooLarge = 2, // a file past velmor::kMaxPictureFileBytes
        NotAPicture = 3, // no picture format the studio reads, or no size in its header
        TooManyPixels = 4, // past kLogoMaxSide on a side
        TooCostly = 5, // within the sides, but its decode would pass kLogoDecodeBudget
        Damaged = 6, // its picture data does not decode
        NotUploaded = 7, // the graphics card did not take it
    };
    Fault fault = Fine;
    QSize size; // as its header claims; empty when unknown
    QString why; // the cause, for the log
    QImage image; // readLogoPicture only
};

// Reads the file's header (nothing is decoded): whether it can be a logo.
LogoPicture checkLogoPicture(const QString& path) noexcept;

// Decodes the logo at `path` scaled down to fit `fit` (an empty size: the
// size it is drawn at), only when checkLogoPicture takes it. A fault leaves
// a null image and a log line. Neither throws: a read that runs out of
// memory is a refusal (TooCostly).
LogoPicture readLogoPicture(const QString& path, const QSize& fit = QSize()) noexcept;
