#pragma once
// A temporary home for the project tests: HOME and XDG_CONFIG_HOME point into
// a temporary folder, so the documents data folder lies inside it; plus small
// byte helpers for files the tests plant or compare, and a gate that holds
// the project's writer thread.

#include "app/project/data/projectdataserialize.h"
#include "app/project/data/renderconfig.h"
#include "app/project/projectmanager.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fixtures {

class TempHome {
public:
    TempHome()
    {
        m_oldHome = qgetenv("HOME");
        m_oldXdg = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", m_dir.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_dir.path() + "/.config").toLocal8Bit());
        root = ProjectDataSerialize::documentsDataFolder();
        QDir().mkpath(root);
    }
    ~TempHome()
    {
        qputenv("HOME", m_oldHome);
        qputenv("XDG_CONFIG_HOME", m_oldXdg);
    }
    QString path() const { return m_dir.path(); }
    QString root; // the documents data folder, ending with "/"

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome;
    QByteArray m_oldXdg;
};

inline QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// An item file of `count` empty key frames ("{}"), each of which the
// reader turns into a whole key frame record: a small file that costs much
// once read.
inline void writeEmptyKeyFrames(const QString& path, qint64 count)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray run;
    for (int i = 0; i < 65536; ++i) {
        run += "{},";
    }
    f.write("{\"keyframes\": [");
    qint64 left = count;
    for (; left > 65536; left -= 65536) {
        f.write(run);
    }
    for (; left > 1; --left) {
        f.write("{},");
    }
    f.write(left == 1 ? "{}]}" : "]}");
}

// The address space the program uses now, from /proc; 0 when unknown.
inline rlim_t addressSpaceInUse()
{
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) {
            pages = 0;
        }
        std::fclose(f);
    }
    return pages > 0 ? rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) : 0;
}

// Runs `work` in a child whose address space may grow by `room` bytes only;
// the child's exit code (what `work` returned, 99 for no /proc, 98 for an
// exception that escaped), or -1 when the child could not be made and -2
// when it died (out of memory, an abort).
inline int inChildWithin(rlim_t room, const std::function<int()>& work)
{
    const pid_t child = fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        const rlim_t inUse = addressSpaceInUse();
        if (inUse == 0) {
            _exit(99);
        }
        const rlim_t limit = inUse + room;
        struct rlimit r {
            limit, limit
        };
        setrlimit(RLIMIT_AS, &r);
        int code = 98;
        try {
            code = work();
        } catch (...) {
        }
        _exit(code);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -2;
    }
    return WEXITSTATUS(status);
}

// The writer thread's writes wait here until the test opens the gate, or
// by themselves after `ms`; writes on the test's own thread pass.
class WriterGate {
public:
    explicit WriterGate(int ms)
    {
        m_since.start();
        ProjectDataSerialize::setWriterForTest([this, ms](QIODevice& file, const QByteArray& bytes) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
                ++m_held;
                while (!m_open.load() && m_since.elapsed() < ms) {
                    QThread::msleep(5);
                }
                m_open = true;
            }
            return file.write(bytes) == bytes.size();
        });
    }
    ~WriterGate()
    {
        open();
        ProjectManager::waitForSaves(120000);
        ProjectDataSerialize::setWriterForTest({});
    }
    void open() { m_open = true; }
    bool opened() const { return m_open.load(); }
    int held() const { return m_held.load(); }

private:
    QElapsedTimer m_since;
    std::atomic<bool> m_open { false };
    std::atomic<int> m_held { 0 };
};

// A home whose project folders the project's writer thread writes: it is
// not taken away before the saves handed over into it are written.
class ProjectHome : public TempHome {
public:
    ~ProjectHome() { ProjectManager::waitForSaves(120000); }
};

// An item of `views` tracked views (of the file `name` in the home), the
// store's current one.
inline RenderConfig trackedItem(const TempHome& home, int views, const QString& name)
{
    RenderConfig c;
    c.source_info.uuid = QUuid::createUuid().toString();
    c.source_info.source_index = 0;
    c.source_info.file_name = home.path() + "/" + name;
    c.source_info.stream_files = { { c.source_info.file_name } };
    c.track_segments = { RenderConfig::TrackingSegment() };
    c.track_segments[0].trackframes.resize(size_t(views));
    return c;
}

} // namespace fixtures
