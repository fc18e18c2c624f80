#pragma once
// A named pipe planted where the studio expects a file (as an unpacked
// archive or a synced folder may hold one), and a watchdog for the reader
// that would block on it for good: after a deadline the watchdog opens the
// pipe's other end, which ends any such wait, and counts it. A test whose
// code under test blocks therefore fails by its own bounded wait (a count
// above 0) instead of hanging.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fixtures {

class NamedPipe {
public:
    // Makes the pipe at `path` (its folder too); readers blocked on it after
    // `deadlineMs` are released.
    NamedPipe(const QString& path, int deadlineMs)
        : m_path(QFile::encodeName(path))
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_EQ(::mkfifo(m_path.constData(), 0600), 0) << path.toStdString();
        m_watchdog = std::thread([this, deadlineMs] { watch(deadlineMs); });
    }
    ~NamedPipe()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_watchdog.join();
    }
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    // How many blocked readers the watchdog had to release.
    int released() const { return m_released.load(); }

private:
    void watch(int deadlineMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::milliseconds(deadlineMs), [this] { return m_stop; })) {
            return;
        }
        // Opening the writing end without waiting succeeds only while a
        // reader has the pipe open: that reader's open (or read) then ends.
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_stop; })) {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                ++m_released;
            }
        }
    }

    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<int> m_released { 0 };
    std::thread m_watchdog;
};

} // namespace fixtures
