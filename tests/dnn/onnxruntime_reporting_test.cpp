// ONNX Runtime's usage reporting, which its DisableTelemetryEvents leaves
// running, is off in every environment the studio makes and in the model
// trial's: under a fresh home, cache and temporary folder whose session-file
// and start-log names are links to a file of the test's, the studio's
// environments, a session, a learned ISP tried and run, and the trial
// program run there itself make no file, open no identifier of the machine
// and leave the linked file whole. The same library left to itself (the
// control) does all of that, so the test sees what it looks for.
//
// Each case runs in a child of its own, forked before the process has a
// thread, with the library's first environment still to come. Where the
// kernel lets a process have its own user and mount namespaces, the child
// lays watched copies over the machine's identifiers (/etc/machine-id,
// /etc/os-release) that only it sees, and counts their openings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <spawn.h>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "dnn/deepisport.h"
#include "dnn/ortsupport.h"
#include "support/dnn/ortmodels.h"
#include "support/inchild.h"
#include "ve_tracking/modeltrial.h"
#include "ve_tracking/modeltrialwire.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The names the library writes at: its session file and its start log in
// the temporary folder (the log named after the process).
constexpr const char* kSessionFile = ".ses";
std::string startLogName(pid_t pid)
{
    return "mat-debug-" + std::to_string(pid) + ".log";
}

const std::string kUserText(960, 'u'); // the file of the user's the links lead to

// A fresh folder with home, cache and temporary folders, and the user's
// file; removed with what is in it.
struct Sandbox {
    Sandbox()
    {
        char pattern[] = "/tmp/ve_reporting_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        root = made ? made : "/nonexistent";
        for (const char* folder : { "home", "cache", "tmp" })
            fs::create_directory(root / folder);
        std::ofstream(root / "user.txt", std::ios::binary) << kUserText;
        fs::create_symlink(root / "user.txt", root / "tmp" / kSessionFile);
    }
    ~Sandbox()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Everything under the folder, relative to it, links as links.
    std::set<std::string> entries() const
    {
        std::set<std::string> found;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
            found.insert(fs::relative(it->path(), root).string());
        return found;
    }
    std::string userFile() const
    {
        std::ifstream in(root / "user.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The environment the library reads its folders from, as on a user's
    // machine: the library keeps its reporting off where it sees a build
    // service's variable, so those are taken away (both cases would pass
    // for nothing on a build service otherwise).
    void enter() const
    {
        for (const char* service : { "CI", "TF_BUILD", "GITHUB_ACTIONS", "GITLAB_CI", "CIRCLECI", "TRAVIS",
                 "JENKINS_URL", "CODEBUILD_BUILD_ID", "BUILDKITE", "TEAMCITY_VERSION", "APPVEYOR",
                 "BITBUCKET_BUILD_NUMBER" })
            ::unsetenv(service);
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    }
    fs::path root;
};

// Watched copies laid over the machine's identifiers, seen by this process
// and its children only: openings counted by inotify on the copies. Not
// watched (watching() false) where the kernel gives no namespaces.
class IdentifierWatch {
public:
    explicit IdentifierWatch(const fs::path& folder)
    {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return;
        // Who the process is stays the same inside: files it makes are its.
        if (!writeFile("/proc/self/setgroups", "deny")
            || !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")
            || !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0)
            return;
        for (const char* identifier : { "/etc/machine-id", "/etc/os-release" }) {
            if (::access(identifier, F_OK) != 0)
                continue;
            const fs::path copy = folder / fs::path(identifier).filename();
            std::ofstream(copy) << "watched\n";
            if (::mount(copy.c_str(), identifier, nullptr, MS_BIND, nullptr) != 0
                || ::inotify_add_watch(fd, copy.c_str(), IN_OPEN) < 0)
                continue;
            ++watched;
        }
    }
    ~IdentifierWatch()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool watching() const { return watched > 0; }
    // Openings since the last call.
    int openings()
    {
        int count = 0;
        alignas(struct inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = fd >= 0 ? ::read(fd, buffer, sizeof buffer) : -1;
            if (n <= 0)
                return count;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                count += (event->mask & IN_OPEN) ? 1 : 0;
                at += ssize_t(sizeof(struct inotify_event) + event->len);
            }
        }
    }

private:
    static bool writeFile(const char* path, const std::string& text)
    {
        const int out = ::open(path, O_WRONLY | O_CLOEXEC);
        const bool written = out >= 0 && ::write(out, text.data(), text.size()) == ssize_t(text.size());
        if (out >= 0)
            ::close(out);
        return written;
    }
    int fd = -1;
    int watched = 0;
};

// The trial program run as a program of its own, in this process's
// environment (the sandbox's folders) without the studio's setting: its
// verdict's first line.
std::string trialProgramVerdict(const std::string& model)
{
    const std::string program = velmor::modeltrial::programPath();
    EXPECT_FALSE(program.empty());
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return "no pipe";
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_adddup2(&files, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&files, out[1], 1);
    const char* argv[] = { program.c_str(), "onnxruntime", "1", "32", "3221225472", "60", nullptr };
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ORT_DISABLE_TELEMETRY=", 22) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    pid_t pid = -1;
    const int spawned
        = ::posix_spawn(&pid, program.c_str(), &files, nullptr, const_cast<char* const*>(argv), env.data());
    ::posix_spawn_file_actions_destroy(&files);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0)
        return "not started";
    EXPECT_EQ(::write(in[1], model.data(), model.size()), ssize_t(model.size()));
    ::close(in[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The verdict, after the line its keeper starts the report with.
    size_t resident = 0;
    std::string said;
    EXPECT_TRUE(velmor::modeltrial::splitReport(report, resident, said)) << report;
    return said.substr(0, said.find('\n'));
}

// What the studio does with the library, each way it makes an environment.
void studioWork()
{
    const OrtApi* api = velmor::ortsupport::api();
    ASSERT_NE(api, nullptr);
    for (int k = 0; k < 3; ++k) {
        OrtEnv* env = velmor::ortsupport::createEnvironment(api, "ReportingTest", "reporting");
        ASSERT_NE(env, nullptr);
        api->ReleaseEnv(env);
    }
    const std::string model = ortmodels::ispIdentity();
    velmor::ortsupport::Session session;
    velmor::ortsupport::Settings settings;
    settings.logId = "reporting";
    velmor::ortsupport::open(api, "ReportingTest", settings, model.data(), model.size(), session);
    session.release(api);
    // Tried (by the serving trial program) and run.
    velmor::DeepIspOrt isp;
    const void* data = model.data();
    ASSERT_EQ(isp.init(data, static_cast<unsigned long>(model.size())), 0);
    cv::Mat image(8, 8, CV_32FC3, cv::Scalar::all(0.25)), out;
    EXPECT_EQ(isp.inference(image, out), 0);
    isp.destrory();
    // The trial program under the sandbox's own folders.
    EXPECT_EQ(trialProgramVerdict(model), "ok");
}

// The library left to itself: an environment made with its reporting on.
void libraryAlone()
{
    ::unsetenv("ORT_DISABLE_TELEMETRY");
    const OrtApi* api = OrtGetApiBase()->GetApi(velmor::ortsupport::kApiVersion);
    ASSERT_NE(api, nullptr);
    OrtEnv* env = nullptr;
    OrtStatus* status = api->CreateEnv(ORT_LOGGING_LEVEL_FATAL, "alone", &env);
    ASSERT_EQ(status, nullptr);
    api->ReleaseEnv(env);
}

// Runs `work` in a child under the sandbox's folders and the watch; the
// child checks the sandbox afterwards: `reporting` says whether the library
// reports (the control) or must leave no trace.
bool traceOf(const Sandbox& box, const std::function<void()>& work, bool reporting)
{
    return vetest::passesInChild([&] {
        box.enter();
        const fs::path startLog = box.root / "tmp" / startLogName(::getpid());
        fs::create_symlink(box.root / "user.txt", startLog);
        const std::set<std::string> before = box.entries();
        IdentifierWatch watch(box.root);
        work();
        const int openings = watch.openings();
        const std::set<std::string> after = box.entries();
        std::vector<std::string> made;
        for (const std::string& e : after)
            if (!before.count(e) && e != "machine-id" && e != "os-release")
                made.push_back(e);
        if (reporting) {
            // The control: its store under the cache folder, the user's file
            // emptied through the link, the identifiers read.
            EXPECT_TRUE(after.count("cache/Microsoft/DeveloperTools/.onnxruntime/onnxruntime.db"));
            EXPECT_NE(box.userFile(), kUserText);
            if (watch.watching())
                EXPECT_GT(openings, 0);
            return;
        }
        for (const std::string& m : made)
            ADD_FAILURE() << "the library made " << m;
        EXPECT_EQ(box.userFile(), kUserText) << "the file behind the links was written";
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(box.root / "tmp" / kSessionFile)));
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(startLog)));
        if (watch.watching())
            EXPECT_EQ(openings, 0) << "the machine's identifiers were opened";
        else
            std::printf("no namespaces here: the identifiers' openings are not watched\n");
    });
}

TEST(OrtReporting, TheStudiosEnvironmentsAndTrialsLeaveNoTrace)
{
    const Sandbox box;
    EXPECT_TRUE(traceOf(box, studioWork, false));
    // Nothing left behind by the children either.
    std::set<std::string> expected = { "home", "cache", "tmp", "user.txt", std::string("tmp/") + kSessionFile };
    for (const std::string& e : box.entries())
        if (e.rfind("tmp/mat-debug-", 0) != 0 && e != "machine-id" && e != "os-release")
            EXPECT_TRUE(expected.count(e)) << e;
    EXPECT_EQ(box.userFile(), kUserText);
}

TEST(OrtReporting, TheLibraryLeftToItselfReportsAndWritesThroughTheLink)
{
    const Sandbox box;
    EXPECT_TRUE(traceOf(box, libraryAlone, true));
}

} // namespace
