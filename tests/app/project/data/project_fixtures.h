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
