#pragma once
// What an export will take on disk, from its own settings: the video rate of
// its codec and quality over the trimmed duration, its sound, and a margin.

#include <QtGlobal>

struct OutputInfo;
struct RenderConfig;

// Bytes; 0 when nothing can be estimated (no frame range, no rate, a codec
// without a known rate).
qint64 estimateExportBytes(const OutputInfo& output, const RenderConfig& config);
