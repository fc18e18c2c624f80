#pragma once
// Files and helpers shared by the source-reading tests: small videos whose
// frames carry their timeline index, stills, and a collector of the jobs a
// stream or source reader sends from its own thread.

#include "app/project/data/renderjob.h"
#include "media_io/ffmpeg/avdata.h"
#include "videofixture/videofixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSharedPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace srtest {

// The index drawn into a decoded picture; -1 when unreadable.
inline int drawnIndex(const velmor::ffmpeg::AVData& unit, int* stream = nullptr)
{
    if (!unit.planeY.empty()) {
        return vetest::readFrameIndex(unit.planeY, stream);
    }
    if (!unit.image.empty()) {
        return vetest::readFrameIndexBgr(unit.image, stream);
    }
    return -1;
}

inline std::string writeVideo(const std::string& dir, const std::string& name, const vetest::TestVideoSpec& spec)
{
    const std::string path = dir + "/" + name;
    std::string error;
    EXPECT_TRUE(vetest::writeTestVideo(path, spec, &error)) << name << ": " << error;
    return path;
}

// Polls (running queued events of this thread) until done() or the time is up.
inline bool waitFor(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return true;
}

// Jobs and stop reports collected under a lock.
struct Collected {
    std::mutex mutex;
    std::vector<QSharedPointer<RenderJob>> jobs;
    std::vector<QSharedPointer<RenderJob>> stops;
    std::vector<QString> errors;

    void job(const QSharedPointer<RenderJob>& j)
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(j);
    }
    void stop(const QSharedPointer<RenderJob>& j)
    {
        std::lock_guard<std::mutex> lock(mutex);
        stops.push_back(j);
    }
    size_t stopCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stops.size();
    }
    std::vector<QSharedPointer<RenderJob>> jobsCopy()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return jobs;
    }
};

} // namespace srtest
