// A 16 x 16 JPEG with 100,000 empty comment or Exif segments (400 KB) took
// the decoder 15-24 s, which keeps each such segment in a list it walks for
// every one it adds. Measured here: the header reader's one pass over that
// file (which refuses it), the refusal through the picture budget, and the
// decode of a file at the limit of kept segments, which is let through.
#include "base/velog.h"
#include "external/qt_module/qt_utils/picturebudget.h"
#include "support/pictures/picturebombs.h"
#include "ve_common/std_utils/pictureheader.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace {

QByteArray qbytes(const fixtures::Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

void BM_HeaderOfManySegments(benchmark::State& state)
{
    const fixtures::Bytes many = fixtures::withSegments(fixtures::tinyJpeg(), 0xE1, int(state.range(0)), 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmor::readPictureHeader(many.data(), many.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(many.size()));
}
BENCHMARK(BM_HeaderOfManySegments)->Arg(1000)->Arg(100000);

// The whole refusal: the header read, the log line.
void BM_BudgetRefusesManySegments(benchmark::State& state)
{
    const QByteArray many = qbytes(fixtures::withSegments(fixtures::tinyJpeg(), int(state.range(0)), 100000, 0));
    velog_disable_module("PictureBudget"); // the line is made, not written out
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmor::decodePictureWithinBudget(many, QSize(90, 90), QStringLiteral("bench")));
    }
}
BENCHMARK(BM_BudgetRefusesManySegments)->Arg(0xFE)->Arg(0xE1)->Unit(benchmark::kMillisecond);

// What the limit lets through costs the decoder milliseconds.
void BM_DecodeAtTheSegmentLimit(benchmark::State& state)
{
    const QByteArray bytes = qbytes(
        fixtures::withSegments(fixtures::tinyJpeg(), int(state.range(0)), int(velmor::kMaxJpegKeptSegments), 0));
    for (auto _ : state) {
        const QImage image = velmor::decodePictureWithinBudget(bytes, QSize(), QStringLiteral("bench"));
        if (image.isNull()) {
            state.SkipWithError("the picture at the limit did not decode");
            break;
        }
    }
}
BENCHMARK(BM_DecodeAtTheSegmentLimit)->Arg(0xFE)->Arg(0xE1)->Arg(0xE2)->Unit(benchmark::kMillisecond);

} // namespace
