// The bound on the ONNX Runtime back ends' runs, without the library's
// header: a run that takes longer than the time limit is ended, as is every
// run in progress when a teardown ends them, and fails with a log line.
#pragma once

#include <chrono>

class QThread;

namespace velmor {
namespace ortsupport {

// The longest a run may take: two minutes unless set (0 restores that), for
// an input of up to 2^24 values (a 5.6 MP colour image); a larger input has
// proportionally more. A change holds for the runs that begin after it.
std::chrono::milliseconds runTimeLimit();
void setRunTimeLimit(std::chrono::milliseconds limit);

// Ends the runs in progress on `thread`: each returns soon after, failed.
// For a pipeline's teardown, which cannot wait for a network (a model can
// make its run last as long as it likes); other pipelines' runs go on.
void endRunsOn(const QThread* thread);

// How many runs are in progress (for the tests).
int runsInProgress();

} // namespace ortsupport
} // namespace velmor
