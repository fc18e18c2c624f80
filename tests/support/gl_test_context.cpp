/*
 * Builds an offscreen surface, then a core-profile context on it, and makes that context current,
 * stopping at the first step that fails. A failure leaves the object constructed but not valid,
 * with the reason kept for error(), so callers check isValid() before any OpenGL call. The
 * validity flag is set last and also guards makeCurrent(), renderer() and the release in the
 * destructor.
 */
#include "support/gl_test_context.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <GL/gl.h>

namespace vetest {

// Members are destroyed in reverse order, so the context goes before the surface it was made
// current on.
struct GlTestContext::Impl {
    QOffscreenSurface surface;
    QOpenGLContext context;
    bool valid = false;
    std::string error;
};

GlTestContext::GlTestContext(int major, int minor) : d(std::make_unique<Impl>())
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(major, minor);
    format.setDepthBufferSize(24);
    d->surface.setFormat(format);
    d->surface.create();
    if (!d->surface.isValid()) {
        d->error = "offscreen surface could not be created (is a display available?)";
        return;
    }
    d->context.setFormat(format);
    if (!d->context.create()) {
        d->error = "OpenGL context could not be created";
        return;
    }
    const QSurfaceFormat got = d->context.format();
    // A driver may create a context older than the one requested, so the version obtained is
    // compared as major * 10 + minor: 3.2 gives 32 and fails against 33, while 4.1 gives 41 and
    // passes.
    if (got.majorVersion() * 10 + got.minorVersion() < major * 10 + minor) {
        d->error = "OpenGL " + std::to_string(got.majorVersion()) + "." + std::to_string(got.minorVersion()) +
                   " is below the requested version";
        return;
    }
    if (!d->context.makeCurrent(&d->surface)) {
        d->error = "OpenGL context could not be made current";
        return;
    }
    d->valid = true;
}

GlTestContext::~GlTestContext()
{
    if (d->valid)
        d->context.doneCurrent();
}

bool GlTestContext::isValid() const { return d->valid; }
const std::string& GlTestContext::error() const { return d->error; }
bool GlTestContext::makeCurrent() { return d->valid && d->context.makeCurrent(&d->surface); }
QOpenGLContext* GlTestContext::context() const { return const_cast<QOpenGLContext*>(&d->context); }

std::string GlTestContext::versionString() const
{
    const QSurfaceFormat f = d->context.format();
    return std::to_string(f.majorVersion()) + "." + std::to_string(f.minorVersion());
}

std::string GlTestContext::renderer() const
{
    if (!d->valid)
        return {};
    // glGetString needs a current context and may return null, which must not reach the
    // std::string constructor.
    const auto* s = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return s ? s : "";
}

} // namespace vetest
