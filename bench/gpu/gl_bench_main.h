#pragma once
// The main of the GPU benchmarks: a Qt application and an OpenGL 3.3 core
// context on an offscreen surface that outlive every benchmark and go away
// before Qt's own statics do. `haveContext` tells the benchmarks whether the
// context is current; `after` runs once all benchmarks have run.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <functional>

inline int runGlBenchmarks(int argc, char** argv, bool& haveContext, const std::function<void()>& after = {})
{
    QGuiApplication app(argc, argv);
    QSurfaceFormat format;
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(3, 3);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setFormat(format);
    haveContext = context.create() && context.makeCurrent(&surface);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (after)
        after();
    context.doneCurrent();
    return 0;
}
