#include "ve_tracking/modeltrial/containment.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "ve_tracking/modeltrialwire.h"

namespace velmor {
namespace modeltrial {

bool isolate()
{
    constexpr int others = CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWNS;
    // The user namespace first (the kernel makes it first within one call),
    // which gives the caller the right to make the others; a caller that has
    // that right already (root where user namespaces are off) makes those.
    return ::unshare(CLONE_NEWUSER | others) == 0 || ::unshare(others) == 0;
}

int prepareEmptyRoot()
{
    // Over the first of these folders there is (the namespace's mounts are
    // its own: nothing outside it sees this).
    for (const char* folder : { "/tmp", "/mnt", "/var/tmp" }) {
        if (::mount(
                "none", folder, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,nr_inodes=1,mode=0555")
            != 0)
            continue;
        const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

bool enterEmptyRoot(int folder)
{
    const bool entered = ::fchdir(folder) == 0 && ::chroot(".") == 0;
    ::close(folder);
    return entered;
}

namespace {

// ---- The filters

uint32_t refusedWith(int error)
{
    return SCMP_ACT_ERRNO(uint32_t(error));
}

scmp_arg_cmp argIs(unsigned arg, scmp_datum_t value)
{
    return scmp_arg_cmp { arg, SCMP_CMP_EQ, value, 0 };
}

// The bits of `mask` in the argument are `value`.
scmp_arg_cmp argBits(unsigned arg, scmp_datum_t mask, scmp_datum_t value)
{
    return scmp_arg_cmp { arg, SCMP_CMP_MASKED_EQ, mask, value };
}

// The calls the filters name (allowed, refused or stopping the trial, for
// some arguments or all): a call that stops the trial and is not among them
// is one this list does not know, not one it keeps from the reader.
constexpr int kNamedCalls = 512;
bool listedCalls[kNamedCalls];

class Filter {
public:
    Filter()
        : ctx(::seccomp_init(SCMP_ACT_TRAP))
    {
        if (!ctx)
            return;
        // A call of another architecture's numbering (a 32-bit entry, say)
        // ends the process outright.
        set(SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
        set(SCMP_FLTATR_CTL_NNP, 1);
        // Every thread, those the reader's library started included.
        set(SCMP_FLTATR_CTL_TSYNC, 1);
    }
    ~Filter()
    {
        if (ctx)
            ::seccomp_release(ctx);
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    void add(uint32_t action, int call, std::initializer_list<scmp_arg_cmp> args = {})
    {
        if (!ctx)
            return;
        // A call this architecture lacks (open on some) has a negative
        // number of libseccomp's own and no rule to make.
        if (call < 0)
            return;
        if (call < kNamedCalls)
            listedCalls[call] = true;
        const int rc = ::seccomp_rule_add_array(ctx, action, call, unsigned(args.size()), args.begin());
        if (rc < 0 && failure.empty())
            failure = "a rule for system call " + std::to_string(call) + " (" + std::strerror(-rc) + ")";
    }
    void allow(int call, std::initializer_list<scmp_arg_cmp> args = {}) { add(SCMP_ACT_ALLOW, call, args); }
    void allowEach(std::initializer_list<int> calls)
    {
        for (int call : calls)
            allow(call);
    }
    void refuseEach(std::initializer_list<int> calls, int error)
    {
        for (int call : calls)
            add(refusedWith(error), call);
    }
    // Calls no reader has any business making: they stop the trial (the
    // filter's default, which takes no rule of its own), the model's doing.
    void stopAt(std::initializer_list<int> calls)
    {
        for (int call : calls)
            if (call >= 0 && call < kNamedCalls)
                listedCalls[call] = true;
    }
    // A call about a process or thread: allowed on the caller itself (0, or
    // its own id), refused with EPERM for any later one (its threads, which
    // the library then treats as out of reach). Any other stops the trial.
    void allowOnItself(int call, scmp_datum_t self)
    {
        allow(call, { argIs(0, 0) });
        allow(call, { argIs(0, self) });
        add(refusedWith(EPERM), call, { scmp_arg_cmp { 0, SCMP_CMP_GT, self, 0 } });
    }

    bool load(std::string& error)
    {
        if (!ctx) {
            error = "libseccomp cannot make a filter";
            return false;
        }
        if (!failure.empty()) {
            error = "the filter cannot take " + failure;
            return false;
        }
        const int rc = ::seccomp_load(ctx);
        if (rc < 0) {
            error = std::string("the kernel does not take the filter (") + std::strerror(-rc) + ")";
            return false;
        }
        return true;
    }

private:
    void set(scmp_filter_attr attribute, uint32_t value)
    {
        const int rc = ::seccomp_attr_set(ctx, attribute, value);
        if (rc < 0 && failure.empty())
            failure = "its attribute " + std::to_string(int(attribute)) + " (" + std::strerror(-rc) + ")";
    }

    scmp_filter_ctx ctx;
    std::string failure;
};

// A call libseccomp 2.5 does not name yet.
constexpr int kFchmodat2 = 452;

// What the readers' libraries ask of the kernel that depends on the
// processor, the kernel or the machine's size. Each is allowed with its
// arguments checked or refused with the answer the library takes for "not
// available"; none stops the trial.
void allowProcessorQueries(Filter& f, scmp_datum_t self)
{
    // Matrix tiles (ONNX Runtime's and oneDNN's kernels ask for the right to
    // them as they start on a processor that has them): the request for the
    // tile data and the two reads of what is supported and permitted are
    // allowed, as on the user's processor (the kernel answers for it: where
    // there are no tiles the request fails and the library does without).
    // Any other of the architecture's requests (its guest permissions, the
    // thread's segments, the shadow stack, the cpuid fault) is refused as
    // an unknown one: EINVAL.
    constexpr scmp_datum_t getSupported = 0x1021, getPermitted = 0x1022, requestPermission = 0x1023;
    constexpr scmp_datum_t tileData = 18;
    f.allow(SCMP_SYS(arch_prctl), { argIs(0, getSupported) });
    f.allow(SCMP_SYS(arch_prctl), { argIs(0, getPermitted) });
    f.allow(SCMP_SYS(arch_prctl), { argIs(0, requestPermission), argIs(1, tileData) });
    f.add(refusedWith(EINVAL), SCMP_SYS(arch_prctl),
        { argIs(0, requestPermission), scmp_arg_cmp { 1, SCMP_CMP_NE, tileData, 0 } });
    f.add(refusedWith(EINVAL), SCMP_SYS(arch_prctl), { scmp_arg_cmp { 0, SCMP_CMP_LT, getSupported, 0 } });
    f.add(refusedWith(EINVAL), SCMP_SYS(arch_prctl), { scmp_arg_cmp { 0, SCMP_CMP_GT, requestPermission, 0 } });
    // The processors it may run on, whatever the size of the mask asked
    // with (the kernel answers EINVAL to one too small, and the libraries
    // try a larger one), and the one it runs on.
    f.allowOnItself(SCMP_SYS(sched_getaffinity), self);
    f.allowEach({ SCMP_SYS(getcpu), SCMP_SYS(sched_get_priority_max), SCMP_SYS(sched_get_priority_min) });
    f.allowOnItself(SCMP_SYS(sched_getparam), self);
    f.allowOnItself(SCMP_SYS(sched_getscheduler), self);
    f.allowOnItself(SCMP_SYS(sched_getattr), self);
    // Placing threads or changing their priority: not permitted.
    f.refuseEach({ SCMP_SYS(sched_setaffinity), SCMP_SYS(sched_setparam), SCMP_SYS(sched_setscheduler),
                     SCMP_SYS(sched_setattr), SCMP_SYS(setpriority) },
        EPERM);
    // NUMA placement and process-wide barriers: as on a kernel without them.
    f.refuseEach({ SCMP_SYS(get_mempolicy), SCMP_SYS(set_mempolicy), SCMP_SYS(mbind), SCMP_SYS(migrate_pages),
                     SCMP_SYS(move_pages), SCMP_SYS(set_mempolicy_home_node), SCMP_SYS(membarrier) },
        ENOSYS);
    // The processor's counters: as where the system does not let users
    // have them.
    f.refuseEach({ SCMP_SYS(perf_event_open) }, EACCES);
}

} // namespace

bool lockDown(Stage stage, std::string& error)
{
    const bool setUp = stage == Stage::SetUp;
    const scmp_datum_t self = scmp_datum_t(::getpid());
    Filter f;

    // Memory, time, threads' own bookkeeping, signals to itself, the end.
    f.allowEach({ SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect),
        SCMP_SYS(madvise), SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(sched_yield),
        SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep),
        SCMP_SYS(gettimeofday), SCMP_SYS(time), SCMP_SYS(getcpu), SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getppid),
        SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid), SCMP_SYS(getegid), SCMP_SYS(getrandom), SCMP_SYS(uname),
        SCMP_SYS(sysinfo), SCMP_SYS(getrlimit), SCMP_SYS(getrusage), SCMP_SYS(times), SCMP_SYS(rt_sigaction),
        SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack), SCMP_SYS(exit),
        SCMP_SYS(exit_group) });
    f.allow(SCMP_SYS(kill), { argIs(0, self) });
    f.allow(SCMP_SYS(tgkill), { argIs(0, self) });
    allowProcessorQueries(f, self);
    // Its limits read; set only by itself, and only while it starts.
    f.allow(SCMP_SYS(prlimit64), { argIs(0, 0), argIs(2, 0) });
    if (setUp)
        f.allow(SCMP_SYS(prlimit64), { argIs(0, 0) });

    // Descriptors it holds: the model's bytes (0) read, the report (1) and
    // the discarded errors (2) written; no other written.
    f.allowEach({ SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(preadv), SCMP_SYS(lseek),
        SCMP_SYS(close), SCMP_SYS(fstat), SCMP_SYS(fstatfs) });
    for (const int call : { SCMP_SYS(write), SCMP_SYS(writev) }) {
        f.allow(call, { argIs(0, 1) });
        f.allow(call, { argIs(0, 2) });
    }
    for (const int command : { F_GETFD, F_SETFD, F_GETFL })
        f.allow(SCMP_SYS(fcntl), { argIs(1, scmp_datum_t(command)) });
    f.refuseEach({ SCMP_SYS(ioctl) }, ENOTTY);
    // No socket; nor what a network client waits on (ONNX Runtime's usage
    // reporting starts one now and then on a thread of its own, which gives
    // up without them).
    f.refuseEach({ SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(eventfd2), SCMP_SYS(eventfd),
                     SCMP_SYS(epoll_create1), SCMP_SYS(epoll_create) },
        EACCES);

    // Files: nothing written, made, removed or changed. The libraries try
    // some of these as they start (a cache folder, a log file): refused.
    f.refuseEach(
        { SCMP_SYS(creat), SCMP_SYS(openat2), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(rmdir), SCMP_SYS(unlink),
            SCMP_SYS(unlinkat), SCMP_SYS(rename), SCMP_SYS(renameat), SCMP_SYS(renameat2), SCMP_SYS(link),
            SCMP_SYS(linkat), SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(chmod), SCMP_SYS(fchmod),
            SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(fchown), SCMP_SYS(fchownat), SCMP_SYS(lchown),
            SCMP_SYS(truncate), SCMP_SYS(ftruncate), SCMP_SYS(utime), SCMP_SYS(utimes), SCMP_SYS(utimensat),
            SCMP_SYS(futimesat), SCMP_SYS(setxattr), SCMP_SYS(lsetxattr), SCMP_SYS(fsetxattr), SCMP_SYS(removexattr),
            SCMP_SYS(lremovexattr), SCMP_SYS(fremovexattr), SCMP_SYS(mknod), SCMP_SYS(mknodat) },
        EACCES);
    // Files opened: for reading while it starts, not at all after.
    // (O_TMPFILE holds O_DIRECTORY, which a folder's listing opens with: its
    // own bit is the kernel's.)
    constexpr scmp_datum_t unnamed = 020000000;
    constexpr scmp_datum_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | unnamed;
    const std::pair<int, unsigned> opening[] = { { SCMP_SYS(open), 1 }, { SCMP_SYS(openat), 2 } };
    for (const auto& call : opening) {
        if (!setUp) {
            f.add(refusedWith(EACCES), call.first);
            continue;
        }
        f.allow(call.first, { argBits(call.second, writing, 0) });
        for (const scmp_datum_t bit : { scmp_datum_t(O_WRONLY), scmp_datum_t(O_RDWR), scmp_datum_t(O_CREAT),
                 scmp_datum_t(O_TRUNC), scmp_datum_t(O_APPEND), unnamed })
            f.add(refusedWith(EACCES), call.first, { argBits(call.second, bit, bit) });
    }
    // Paths looked at: the same (a descriptor's own status stays allowed).
    const std::pair<int, unsigned> statusOf[] = { { SCMP_SYS(newfstatat), 3 }, { SCMP_SYS(statx), 2 } };
    for (const auto& call : statusOf) {
        if (setUp) {
            f.allow(call.first);
            continue;
        }
        f.allow(call.first, { argBits(call.second, AT_EMPTY_PATH, AT_EMPTY_PATH) });
        f.add(refusedWith(EACCES), call.first, { argBits(call.second, AT_EMPTY_PATH, 0) });
    }
    const std::initializer_list<int> looking = { SCMP_SYS(stat), SCMP_SYS(lstat), SCMP_SYS(access), SCMP_SYS(faccessat),
        SCMP_SYS(faccessat2), SCMP_SYS(readlink), SCMP_SYS(readlinkat), SCMP_SYS(getdents64), SCMP_SYS(getdents),
        SCMP_SYS(getcwd), SCMP_SYS(statfs), SCMP_SYS(getxattr), SCMP_SYS(lgetxattr), SCMP_SYS(listxattr),
        SCMP_SYS(llistxattr) };
    if (setUp)
        f.allowEach(looking);
    else
        f.refuseEach(looking, EACCES);

    // Threads, never a process, nor one in a namespace of its own: the flags
    // of clone say which. Those of clone3 are out of the filter's sight: the
    // C library, told it has no such call, starts its threads with clone.
    constexpr scmp_datum_t namespaces
        = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
    f.allow(SCMP_SYS(clone), { argBits(0, CLONE_THREAD | namespaces, CLONE_THREAD) });
    f.refuseEach({ SCMP_SYS(clone3) }, ENOSYS);
    // A thread's name.
    for (const int option : { PR_SET_NAME, PR_GET_NAME })
        f.allow(SCMP_SYS(prctl), { argIs(0, scmp_datum_t(option)) });
    if (setUp) {
        // The empty root, entered once the libraries have started.
        f.allowEach({ SCMP_SYS(fchdir), SCMP_SYS(chroot) });
        // The next filter.
        f.allow(SCMP_SYS(seccomp));
        for (const int option : { PR_SET_NO_NEW_PRIVS, PR_GET_NO_NEW_PRIVS })
            f.allow(SCMP_SYS(prctl), { argIs(0, scmp_datum_t(option)) });
    }
    if (!setUp)
        f.stopAt({ SCMP_SYS(seccomp) });
    // What no reader does: another process reached or started, a program, a
    // namespace, shared memory, io_uring, the network, the system's own
    // settings. Each stops the trial with the call's number, the model's
    // doing; so does a call named above with arguments it does not allow.
    f.stopAt({ SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(ptrace),
        SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(process_madvise), SCMP_SYS(kcmp),
        SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_getfd), SCMP_SYS(pidfd_send_signal), SCMP_SYS(tkill),
        SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo), SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter),
        SCMP_SYS(io_uring_register), SCMP_SYS(shmget), SCMP_SYS(shmat), SCMP_SYS(shmctl), SCMP_SYS(shmdt),
        SCMP_SYS(semget), SCMP_SYS(semop), SCMP_SYS(semtimedop), SCMP_SYS(semctl), SCMP_SYS(msgget), SCMP_SYS(msgsnd),
        SCMP_SYS(msgrcv), SCMP_SYS(msgctl), SCMP_SYS(mq_open), SCMP_SYS(memfd_create), SCMP_SYS(memfd_secret),
        SCMP_SYS(userfaultfd), SCMP_SYS(unshare), SCMP_SYS(setns), SCMP_SYS(bpf), SCMP_SYS(mount), SCMP_SYS(umount2),
        SCMP_SYS(pivot_root), SCMP_SYS(chroot), SCMP_SYS(chdir), SCMP_SYS(fchdir), SCMP_SYS(setrlimit),
        SCMP_SYS(setuid), SCMP_SYS(setgid), SCMP_SYS(setreuid), SCMP_SYS(setregid), SCMP_SYS(setresuid),
        SCMP_SYS(setresgid), SCMP_SYS(setgroups), SCMP_SYS(capset), SCMP_SYS(setsid), SCMP_SYS(setpgid),
        SCMP_SYS(personality), SCMP_SYS(modify_ldt), SCMP_SYS(iopl), SCMP_SYS(ioperm), SCMP_SYS(keyctl),
        SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen), SCMP_SYS(accept),
        SCMP_SYS(accept4), SCMP_SYS(sendto), SCMP_SYS(recvfrom), SCMP_SYS(sendmsg), SCMP_SYS(recvmsg),
        SCMP_SYS(sendmmsg), SCMP_SYS(recvmmsg), SCMP_SYS(splice), SCMP_SYS(tee), SCMP_SYS(vmsplice), SCMP_SYS(sendfile),
        SCMP_SYS(copy_file_range), SCMP_SYS(name_to_handle_at), SCMP_SYS(open_by_handle_at), SCMP_SYS(fanotify_init),
        SCMP_SYS(inotify_init), SCMP_SYS(inotify_add_watch), SCMP_SYS(fanotify_mark), SCMP_SYS(uselib),
        SCMP_SYS(ustat), SCMP_SYS(sysfs), SCMP_SYS(inotify_init1), SCMP_SYS(init_module), SCMP_SYS(finit_module),
        SCMP_SYS(delete_module), SCMP_SYS(kexec_load), SCMP_SYS(kexec_file_load), SCMP_SYS(reboot), SCMP_SYS(swapon),
        SCMP_SYS(swapoff), SCMP_SYS(acct), SCMP_SYS(quotactl), SCMP_SYS(settimeofday), SCMP_SYS(clock_settime),
        SCMP_SYS(clock_adjtime), SCMP_SYS(adjtimex), SCMP_SYS(sethostname), SCMP_SYS(setdomainname), SCMP_SYS(syslog),
        SCMP_SYS(vhangup), SCMP_SYS(lookup_dcookie), SCMP_SYS(fsopen), SCMP_SYS(fsmount), SCMP_SYS(fsconfig),
        SCMP_SYS(fspick), SCMP_SYS(move_mount), SCMP_SYS(open_tree), SCMP_SYS(mount_setattr),
        SCMP_SYS(landlock_create_ruleset), kFchmodat2 });
    // Anything else stops the trial too, as a call this list does not know
    // (one of a newer library or kernel): the studio's limit on this
    // machine, told by the call's number and not taken for the model's.
    return f.load(error);
}

// ---- The report of what ended the trial

namespace {

char callNames[kNamedCalls][32];
char signalNames[NSIG][40];
char processorSeconds[24];
pid_t trialPid = 0;
alignas(16) char alternateStack[64 * 1024];

// Async-signal-safe text building.
struct Line {
    char text[320];
    size_t size = 0;
    Line& operator<<(const char* s)
    {
        while (*s && size + 1 < sizeof text)
            text[size++] = *s++;
        return *this;
    }
    Line& operator<<(long n)
    {
        char digits[24];
        int count = 0;
        const bool negative = n < 0;
        unsigned long v = negative ? 0ul - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
        do {
            digits[count++] = char('0' + v % 10);
            v /= 10;
        } while (v && count < 23);
        if (negative)
            *this << "-";
        while (count > 0 && size + 1 < sizeof text)
            text[size++] = digits[--count];
        return *this;
    }
};

void copyName(char* to, size_t room, const char* from)
{
    size_t n = 0;
    for (; from && from[n] && n + 1 < room; ++n)
        to[n] = from[n];
    to[n] = '\0';
}

void onEndingSignal(int sig, siginfo_t* info, void*)
{
    Line line;
    int code = kEndedFromOutside;
    const bool kernel = info->si_code > 0; // a fault, or the kernel's own (its limits, the filter)
    const bool itself = (info->si_code == SI_USER || info->si_code == SI_TKILL || info->si_code == SI_QUEUE)
        && info->si_pid == trialPid;
    const char* name = sig > 0 && sig < NSIG ? signalNames[sig] : "";
    if (sig == SIGSYS && info->si_code == 1 /* SYS_SECCOMP */) {
        const int call = info->si_syscall;
        const bool listed = call >= 0 && call < kNamedCalls && listedCalls[call];
        line << (listed ? "the reader made a system call the trial does not allow ("
                        : "the reader made a system call the trial does not know (");
        line << long(call);
        if (call >= 0 && call < kNamedCalls && callNames[call][0])
            line << ", " << callNames[call];
        line << ")";
        if (!listed)
            line << ": a limit of the studio's trial on this machine, not the model's doing";
        code = listed ? kBlockedCall : kUnlistedCall;
    } else if (sig == SIGXCPU && kernel) {
        line << "its trial load and run took longer than " << processorSeconds << " s of processor time";
        code = kProcessorTime;
    } else if (kernel || itself) {
        line << "the reader crashed on it in the trial (signal " << long(sig) << ", " << name << ")";
        code = kCrashed;
    } else {
        line << "its trial was ended from outside it by signal " << long(sig) << " (" << name << ")";
    }
    line << "\n";
    ssize_t ignored = ::write(1, line.text, line.size);
    (void)ignored;
    ::_exit(code);
}

} // namespace

void learnSystemCallNames()
{
    for (int call = 0; call < kNamedCalls; ++call) {
        char* name = ::seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, call);
        copyName(callNames[call], sizeof callNames[call], name);
        std::free(name);
    }
}

void reportEndingSignals(rlim_t seconds)
{
    trialPid = ::getpid();
    Line text;
    text << long(seconds);
    text.text[text.size] = '\0';
    copyName(processorSeconds, sizeof processorSeconds, text.text);
    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr); // a reader that overflows its stack is still reported
    std::initializer_list<int> ending = { SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1,
        SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS };
    struct sigaction action { };
    action.sa_sigaction = onEndingSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    ::sigfillset(&action.sa_mask);
    auto handle = [&](int sig) {
        copyName(signalNames[sig], sizeof signalNames[sig], ::strsignal(sig));
        ::sigaction(sig, &action, nullptr);
    };
    for (int sig : ending)
        handle(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        handle(sig);
    // A report it cannot write is left unwritten; it writes no file.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

} // namespace modeltrial
} // namespace velmor
