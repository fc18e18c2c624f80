// Linked into every benchmark: the studio's programs its code starts (the
// model trial) are found through the environment, as the tests find them
// (a benchmark is built elsewhere than the studio's own folder).
#include "support/test_programs.h"

namespace {

const bool found = [] {
    vetest::findStudioPrograms();
    return true;
}();

} // namespace
