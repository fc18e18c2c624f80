#pragma once
// A calibration run started as the settings pages start one: on the global
// pool, in the session open now, wanted while the page's channel is open.

#include "app/calibration/calibrationworker.h"
#include "base/replychannel.h"
#include "base/worksession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <atomic>
#include <memory>

namespace calibrationtest {

struct PageRun {
    PageRun(std::shared_ptr<CalibrationWorker> worker, std::shared_ptr<velmor::ReplyChannel> page)
    {
        clock.start();
        velmor::worksession::startOnPool([page] { return page->isOpen(); },
            [worker, state = state] {
                state->ok = worker->start();
                state->done = true;
            });
    }
    // Waits (the caller's events delivered) for the run's end: its length
    // in ms, or -1 when it has not ended within `ms`.
    qint64 waitEnd(int ms)
    {
        while (!state->done.load() && clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return state->done.load() ? clock.elapsed() : -1;
    }
    struct State {
        std::atomic<bool> done { false };
        std::atomic<bool> ok { false };
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    QElapsedTimer clock;
};

} // namespace calibrationtest
