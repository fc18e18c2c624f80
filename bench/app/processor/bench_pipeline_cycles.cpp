// The process's memory over repeated pipeline starts and stops, each a short
// 3840 x 1920 export of a small clip. It tells apart what our pipeline keeps
// from what the OpenGL driver keeps for each context made and destroyed:
//
//   bench_pipeline_cycles [mode] [cycles] [allocator]      (default: own 40 tuned)
//
// Modes:
//   own       a new preview context per cycle, as a program that makes a
//             pipeline with its own context for every export does
//   shared    one preview context for every cycle, as the editor's preview
//             (its pipeline is made again at every opening)
//   contexts  no pipeline: per cycle only a preview context and a render
//             context sharing it on a thread of its own, which makes, draws
//             into and deletes one output-sized buffer (the driver's share)
//
// The allocator is "tuned" as in the pipeline's memory test (two arenas,
// blocks from 1 MB mapped for themselves) or left "plain" (glibc's defaults:
// an arena per thread and the sliding mapping threshold).
//
// Prints per cycle the resident memory, the heap in use (every arena and the
// directly mapped blocks) and the threads, then the growth per cycle (median
// of the slopes between every two cycles) after the first ten.

#include "app/processor/frameworkcore.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderjob.h"
#include "exportpipeline.h"
#include "processmemory.h"
#include "support/gl_test_context.h"
#include "support/importedsource/importedsource.h"
#include "videofixture/videofixture.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_3_3_Core>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using pipelinememory::slopeMbPerCycle;
using pipelinememory::snapshot;
using pipelinememory::Snapshot;

constexpr int kFrames = 2;
constexpr int kWidth = 3840, kHeight = 1920;

// One pipeline on `preview`: made, a whole export of the clip, torn down as the preview widget does.
bool pipelineCycle(QOpenGLContext* preview, const std::string& clip, const QString& folder, int n)
{
    auto core = std::make_unique<FrameworkCore>();
    core->moveToThread(core.get());
    core->start();
    core->init(preview);
    SourceInfo info;
    bool ok = vetest::importSource(QString::fromStdString(clip), "clip", info);
    pipelinememory::CycleExport e
        = pipelinememory::cycleExport(info, kFrames, kWidth, kHeight, QString("cycle%1").arg(n), folder);
    int finished = 0, failed = 0;
    DataManager* dm = DataManager::instance();
    auto c1 = QObject::connect(dm, &DataManager::stitchFinished, [&](QString) { ++finished; });
    auto c2 = QObject::connect(dm, &DataManager::stitchFailed, [&](QString) { ++failed; });
    if (ok) {
        dm->startStitch(e.config, e.output);
        ok = exporttest::waitFor([&] { return finished + failed > 0; }) && finished == 1;
    }
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    emit dm->destroyWorkers(true);
    QObject::disconnect(core.get(), nullptr, nullptr, nullptr);
    QObject::disconnect(dm, nullptr, core.get(), nullptr);
    core->quit();
    core->wait();
    core.reset();
    return ok;
}

// The driver's part alone: a render context sharing `preview`, current on a
// thread of its own, makes one output-sized buffer, draws into it, deletes it
// and goes with the thread.
bool contextCycle(QOpenGLContext* preview)
{
    bool ok = false;
    QOffscreenSurface surface;
    surface.setFormat(preview->format());
    surface.create();
    QThread* thread = QThread::create([&] {
        QOpenGLContext context;
        context.setFormat(preview->format());
        context.setShareContext(preview);
        if (!context.create() || !context.makeCurrent(&surface)) {
            return;
        }
        QOpenGLFunctions* gl = context.functions();
        GLuint texture = 0, framebuffer = 0;
        gl->glGenTextures(1, &texture);
        gl->glBindTexture(GL_TEXTURE_2D, texture);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, kWidth, kHeight, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        gl->glGenFramebuffers(1, &framebuffer);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        gl->glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        gl->glFinish();
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl->glDeleteFramebuffers(1, &framebuffer);
        gl->glDeleteTextures(1, &texture);
        gl->glFinish();
        context.doneCurrent();
        ok = true;
    });
    thread->start();
    thread->wait();
    delete thread;
    return ok;
}

// The objects of the shared kinds (textures, buffers, programs, shaders,
// renderbuffers) still alive in the share group of the current context, by
// name: after a pipeline's teardown every one is an object the pipeline left.
struct Leftovers {
    int textures = 0, buffers = 0, programs = 0, shaders = 0, renderbuffers = 0;
    double textureMb = 0.0;
};

Leftovers leftovers(QOpenGLContext* context)
{
    Leftovers left;
    QOpenGLFunctions* gl = context->functions();
    auto* gl33 = context->versionFunctions<QOpenGLFunctions_3_3_Core>();
    constexpr GLuint kNames = 20000;
    for (GLuint name = 1; name <= kNames; ++name) {
        if (gl->glIsTexture(name)) {
            ++left.textures;
            GLint w = 0, h = 0;
            if (gl33) {
                gl->glBindTexture(GL_TEXTURE_2D, name);
                gl33->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
                gl33->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
                gl->glBindTexture(GL_TEXTURE_2D, 0);
            }
            left.textureMb += double(w) * double(h) * 4.0 / (1024.0 * 1024.0);
        }
        left.buffers += gl->glIsBuffer(name) ? 1 : 0;
        left.programs += gl->glIsProgram(name) ? 1 : 0;
        left.shaders += gl->glIsShader(name) ? 1 : 0;
        left.renderbuffers += gl->glIsRenderbuffer(name) ? 1 : 0;
    }
    while (gl->glGetError() != GL_NO_ERROR) { }
    return left;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "own";
    const int cycles = argc > 2 ? std::max(2, std::atoi(argv[2])) : 40;
    if (mode != "own" && mode != "shared" && mode != "contexts") {
        std::fprintf(stderr, "usage: %s [own|shared|contexts] [cycles] [tuned|plain]\n", argv[0]);
        return 2;
    }
    const std::string allocator = argc > 3 ? argv[3] : "tuned";
    if (allocator == "tuned") {
        // As the pipeline's memory test.
        pipelinememory::tuneAllocator();
    }

    QTemporaryDir dir;
    const std::string clip = pipelinememory::writeCycleClip(dir.path().toStdString(), kFrames, 256, 128);
    if (clip.empty()) {
        return 1;
    }

    std::unique_ptr<vetest::GlTestContext> shared;
    if (mode == "shared") {
        shared = std::make_unique<vetest::GlTestContext>();
        if (!shared->isValid()) {
            std::fprintf(stderr, "%s\n", shared->error().c_str());
            return 1;
        }
    }
    std::vector<long> heap, resident;
    const Snapshot start = snapshot();
    std::printf("mode %s, %d cycles, %s allocator; at start: resident %ld kB, heap %ld kB, %d threads\n", mode.c_str(),
        cycles, allocator.c_str(), start.residentKb, start.heapKb, start.threads);
    for (int n = 0; n < cycles; ++n) {
        bool ok;
        bool counted = false;
        Leftovers left;
        if (shared) {
            ok = pipelineCycle(shared->context(), clip, dir.path(), n);
            counted = shared->makeCurrent();
            left = counted ? leftovers(shared->context()) : left;
        } else {
            vetest::GlTestContext preview;
            if (!preview.isValid()) {
                std::fprintf(stderr, "%s\n", preview.error().c_str());
                return 1;
            }
            if (mode == "contexts") {
                ok = contextCycle(preview.context());
            } else {
                ok = pipelineCycle(preview.context(), clip, dir.path(), n);
                // What the pipeline left in the share group, before the preview's context goes.
                counted = preview.makeCurrent();
                left = counted ? leftovers(preview.context()) : left;
            }
        }
        const Snapshot s = snapshot();
        std::printf("cycle %2d %s: resident %7ld kB, heap %7ld kB, %d threads", n, ok ? "ok    " : "FAILED",
            s.residentKb, s.heapKb, s.threads);
        if (counted) {
            std::printf("; left: %d textures (%.1f MB), %d buffers, %d programs, %d shaders, %d renderbuffers",
                left.textures, left.textureMb, left.buffers, left.programs, left.shaders, left.renderbuffers);
        }
        std::printf("\n");
        std::fflush(stdout);
        if (n >= 10) {
            heap.push_back(s.heapKb);
            resident.push_back(s.residentKb);
        }
    }
    std::printf("after the tenth cycle: resident %.2f MB and heap %.2f MB per cycle\n", slopeMbPerCycle(resident),
        slopeMbPerCycle(heap));
    return 0;
}
