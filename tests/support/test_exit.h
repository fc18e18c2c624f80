// The end of a test program when a teardown wait left work behind (a render
// frame or a read still running on a loaded machine): the studio ends its
// process without that work, and so do the tests, instead of tearing down the
// application object and the libraries' globals under a thread that still
// uses them.
#pragma once

class QString;

namespace vetest {

// Called right after the application object is made: as that object goes
// (after the test's temporary folder), the process ends with the tests'
// result when work was left behind. An end routine the code under test
// arms later (the studio's own) runs before this one.
void endWithoutWorkLeftBehind();
// Records the tests' result for that end, and returns it.
int testResult(int result);
// The result recorded last (0 before any).
int testResult();
// A folder that outlives the application object (a home made before it):
// removed before the process ends without its destructors.
void removeAtEarlyEnd(const QString& folder);

} // namespace vetest
