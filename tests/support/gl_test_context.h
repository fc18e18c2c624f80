#pragma once
// A current OpenGL 3.3 core-profile context on an offscreen surface, for tests
// of the GPU code. Create one per test (or per fixture); it is made current on
// construction and released on destruction. Needs a QGuiApplication.
//
//   GlTestContext gl;
//   ASSERT_TRUE(gl.isValid()) << gl.error();
//   ... call OpenGL directly ...
#include <memory>
#include <string>

class QOpenGLContext;

namespace vetest {

class GlTestContext {
public:
    GlTestContext(int major = 3, int minor = 3);
    ~GlTestContext();
    GlTestContext(const GlTestContext&) = delete;
    GlTestContext& operator=(const GlTestContext&) = delete;

    bool isValid() const;
    const std::string& error() const;
    bool makeCurrent();
    QOpenGLContext* context() const;
    // "major.minor" of the context actually created, and the renderer string.
    std::string versionString() const;
    std::string renderer() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace vetest
