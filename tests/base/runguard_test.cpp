// Single-instance guard, with a second process holding the lock.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

#include "base/runguard.h"

using velmor::RunGuard;

namespace {

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// A second process that takes the guard and holds it until told to end.
class Holder {
public:
    explicit Holder(const std::string& path, const QString& how = QStringLiteral("guard"))
    {
        process.start(VE_BASE_TEST_CHILD, { how, QString::fromStdString(path) });
        process.waitForStarted(10000);
        process.waitForReadyRead(10000);
        answer = process.readLine().trimmed().toStdString();
    }
    ~Holder()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    void endNormally()
    {
        process.write("\n");
        process.closeWriteChannel();
        process.waitForFinished(10000);
    }
    void crash()
    {
        process.kill();
        process.waitForFinished(10000);
    }
    QProcess process;
    std::string answer;
};

} // namespace

TEST(RunGuard, SecondProcessIsRefusedUntilTheFirstEnds)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/app_file.lock";
    {
        RunGuard first(path);
        ASSERT_TRUE(first.tryToRun());
        EXPECT_TRUE(first.tryToRun()); // repeated in the holding process
        Holder second(path);
        EXPECT_EQ(second.answer, "refused");
    }
    EXPECT_FALSE(exists(path)); // the holder deleted it on destruction

    Holder holder(path);
    ASSERT_EQ(holder.answer, "locked");
    {
        RunGuard refused(path);
        EXPECT_FALSE(refused.tryToRun());
        EXPECT_TRUE(refused.isAnotherRunning());
    }
    // A refused guard leaves the lock file alone, so a third start is still
    // refused by the same lock.
    EXPECT_TRUE(exists(path));
    RunGuard third(path);
    EXPECT_FALSE(third.tryToRun());
    holder.endNormally();
    EXPECT_EQ(holder.process.exitCode(), 0);
    EXPECT_FALSE(exists(path));
    RunGuard fourth(path);
    EXPECT_TRUE(fourth.tryToRun());
}

TEST(RunGuard, CrashedHolderLeavesTheFileButNoLock)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/app_file.lock";
    Holder holder(path);
    ASSERT_EQ(holder.answer, "locked");
    holder.crash();
    EXPECT_TRUE(exists(path));
    RunGuard next(path);
    EXPECT_FALSE(next.isAnotherRunning()); // and now holds the lock
    Holder other(path);
    EXPECT_EQ(other.answer, "refused");
}

TEST(RunGuard, UnusablePathsRefuseToRun)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    RunGuard missingFolder(base + "/no/such/folder/app.lock");
    EXPECT_FALSE(missingFolder.tryToRun());
    // A symbolic link planted at the path is not followed.
    const std::string target = base + "/target";
    const std::string link = base + "/link.lock";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    RunGuard linked(link);
    EXPECT_FALSE(linked.tryToRun());
    EXPECT_FALSE(exists(target));
}

TEST(RunGuard, LockFileIsOwnerOnlyAndRecreatedAfterRelease)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/app.lock";
    RunGuard guard(path);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    ASSERT_TRUE(guard.tryToRun());
    guard.release();
    EXPECT_FALSE(exists(path));
    guard.release(); // a second release does nothing
    RunGuard again(path);
    EXPECT_TRUE(exists(path));
    EXPECT_TRUE(again.tryToRun());
}

// Held until the process ends: neither a release nor the guard's end drops
// the lock or deletes the file while the process still runs; its exit does.
TEST(RunGuard, HeldUntilExitOutlivesReleaseAndDestruction)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/app_file.lock";
    Holder holder(path, "hold-until-exit");
    ASSERT_EQ(holder.answer, "released, still held");
    EXPECT_TRUE(exists(path));
    Holder second(path);
    EXPECT_EQ(second.answer, "refused") << "the lock is the process's until it ends";
    holder.endNormally();
    EXPECT_EQ(holder.process.exitCode(), 0);
    EXPECT_TRUE(exists(path)) << "the file is kept: its lock went with the process";
    Holder third(path);
    EXPECT_EQ(third.answer, "locked");
}
