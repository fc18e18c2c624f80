#pragma once
// The real export pipeline for a test: FrameworkCore on its own thread with
// the test's OpenGL context as the preview's, torn down with its workers.

#include "app/processor/frameworkcore.h"
#include "app/project/data/datamanager.h"
#include "support/gl_test_context.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <memory>

namespace exporttest {

// Waits on the GUI thread's event loop (the data manager's signals arrive there).
inline bool waitFor(const std::function<bool()>& done, int ms = 120000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

struct Pipeline {
    vetest::GlTestContext gl;
    std::unique_ptr<FrameworkCore> core;

    Pipeline()
    {
        core = std::make_unique<FrameworkCore>();
        core->moveToThread(core.get());
        core->start();
        core->init(gl.context());
    }
    ~Pipeline()
    {
        emit DataManager::instance()->destroyWorkers(true);
        QObject::disconnect(core.get(), nullptr, nullptr, nullptr);
        QObject::disconnect(DataManager::instance(), nullptr, core.get(), nullptr);
        core->quit();
        core->wait();
        core.reset();
    }
};

} // namespace exporttest
