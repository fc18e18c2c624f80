#pragma once

#include <gtest/gtest.h>

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>

// The same sample taken again gives the same estimate within a few bytes in
// ten thousand: libx264 coding several pictures at once (as the export does,
// and so the sample) codes a few other bytes now and then on a busy machine
// (20 to 42 bytes of 0.23 to 1.1 MB seen beside busy loops; one picture at a
// time it codes the same bytes every time). Within 0.05%: a sample that took
// other moments or pictures moves its estimate further.
inline void expectSameEstimate(qint64 again, qint64 first, const char* what)
{
    const qint64 within = std::max<qint64>(1, first / 2000);
    EXPECT_LE(std::llabs(again - first), within) << what << ": " << again << " against " << first;
}
