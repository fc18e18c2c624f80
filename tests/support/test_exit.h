// The end of a test program when a teardown wait left work behind (a render
// frame or a read still running on a loaded machine): the studio ends its
// process without that work, and so do the tests, instead of tearing down the
// application object and the libraries' globals under a thread that still
// uses them.
#pragma once

namespace vetest {

// Returns when nothing was left behind; otherwise writes out the log's queue
// and the standard streams and ends the process with `result`.
void endWithoutWorkLeftBehind(int result);

} // namespace vetest
