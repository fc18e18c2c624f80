#pragma once
// A temporary home for the project tests: HOME and XDG_CONFIG_HOME point into
// a temporary folder, so the documents data folder lies inside it; plus small
// byte helpers for files the tests plant or compare.

#include "app/project/data/projectdataserialize.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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

} // namespace fixtures
