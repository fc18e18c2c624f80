// The model trial program as the containment test runs it: started in its
// place (by a link named for how), it starts the real one with the reader
// stand-in preloaded, or stands for a trial program that fails.
//   ...-served   serves trials as the real one does
//   ...-alone    will not serve (it ends at once), so that each trial is a
//                program of its own
//   ...-floor    (after either) in a kernel that allows it no namespaces:
//                the trial has its filters alone
//   ...-hung     answers nothing, ever
//   ...-nocaps   without capabilities, as a user's program is even when
//                the tests run as root
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

bool named(const std::string& self, const char* part)
{
    return self.find(part) != std::string::npos;
}

// A filter that refuses every new namespace, as a kernel without them does
// (it stays on the program it starts and on everything that starts).
bool withoutNamespaces()
{
    scmp_filter_ctx f = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!f)
        return false;
    bool made = ::seccomp_rule_add(f, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 0) == 0;
    for (const scmp_datum_t flag : { scmp_datum_t(CLONE_NEWUSER), scmp_datum_t(CLONE_NEWPID), scmp_datum_t(CLONE_NEWNS),
             scmp_datum_t(CLONE_NEWNET), scmp_datum_t(CLONE_NEWIPC) }) {
        const scmp_arg_cmp has = { 0, SCMP_CMP_MASKED_EQ, flag, flag };
        made = made && ::seccomp_rule_add_array(f, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, &has) == 0;
    }
    made = made && ::seccomp_load(f) == 0;
    ::seccomp_release(f);
    return made;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string self = argv[0];
    const bool serving = argc == 2 && std::strcmp(argv[1], "serve") == 0;
    if (named(self, "-hung")) {
        for (;;)
            ::pause();
    }
    if (named(self, "-alone") && serving)
        return 0;
    if (named(self, "-floor") && !withoutNamespaces()) {
        std::fprintf(stderr, "trialwrapper: cannot refuse namespaces\n");
        return 2;
    }
    if (named(self, "-nocaps")) {
        // None left to have after the program starts (root's are taken
        // from this set; a user has none to drop).
        for (int cap = 0; cap < 64; ++cap)
            ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    }
    ::setenv("LD_PRELOAD", VE_TEST_READER_STANDIN, 1);
    argv[0] = const_cast<char*>(VE_TEST_TRIAL_PROGRAM);
    ::execv(VE_TEST_TRIAL_PROGRAM, argv);
    std::fprintf(stderr, "trialwrapper: %s\n", std::strerror(errno));
    return 127;
}
