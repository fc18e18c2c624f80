// The OpenGL 3.3 check of the start-up: it passes on this machine's renderer
// and refuses a context that Mesa's version override holds below 3.3. The
// refused case runs in a child process of this program, since the override
// is read when the first context of a process is made.
#include "app/veapplication.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace {

const char* kChildFlag = "--check-opengl-child";
QString g_self;

// Runs the check in a child with the given version override; its output.
QString childCheck(const QString& version)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MESA_GL_VERSION_OVERRIDE", version);
    env.insert("MESA_GLSL_VERSION_OVERRIDE", version == "3.2" ? "150" : "330");
    child.setProcessEnvironment(env);
    child.start(g_self, { kChildFlag });
    if (!child.waitForFinished(60000)) {
        child.kill();
        return "timeout";
    }
    return QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
}

TEST(OpenGLCheck, PassesOnThisRenderer)
{
    EXPECT_TRUE(VeApplication::checkOpenGL());
}

TEST(OpenGLCheck, RefusesAContextHeldBelowThreeThree)
{
    EXPECT_EQ(childCheck("3.2"), "checkOpenGL=0");
    EXPECT_EQ(childCheck("3.3"), "checkOpenGL=1"); // the same road with 3.3 passes
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kChildFlag) == 0) {
            QGuiApplication app(argc, argv);
            std::printf("checkOpenGL=%d\n", VeApplication::checkOpenGL() ? 1 : 0);
            return 0;
        }
    }
    QGuiApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
