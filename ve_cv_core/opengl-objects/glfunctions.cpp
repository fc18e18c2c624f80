/*
 * Empties GL's error queue into the log, and asks Qt's current context for its default framebuffer
 * and its texture barrier entry point. Neither answer is cached, so it holds only for the context
 * that was current at the call.
 */
#include "ve_cv_core/opengl-objects/glfunctions.h"

#include <QOpenGLContext>

#include "base/velog.h"

namespace velmor {

bool logGlErrors(const char* module, const char* function, const char* file, int line)
{
    bool any = false;
    // A lost context can report errors forever; bound the drain.
    for (int i = 0; i < 16; ++i) {
        const GLenum err = glGetError();
        if (err == GL_NO_ERROR)
            break;
        any = true;
        logE(module, function, line, "[OPENGL ERROR] %s:%d: %d \n", file, line, static_cast<int>(err));
    }
    return any;
}

GLuint defaultFramebufferObject()
{
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    return ctx ? ctx->defaultFramebufferObject() : 0;
}

TextureBarrierFunction textureBarrierFunction()
{
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (!ctx)
        return nullptr;
    const QSurfaceFormat format = ctx->format();
    const bool core45 = format.majorVersion() > 4 || (format.majorVersion() == 4 && format.minorVersion() >= 5);
    // Being offered is not enough, the address must resolve too; a null one falls through to the
    // NV name. A 4.4 context without the ARB extension also goes straight to the NV check.
    if (core45 || ctx->hasExtension(QByteArrayLiteral("GL_ARB_texture_barrier")))
        if (QFunctionPointer f = ctx->getProcAddress("glTextureBarrier"))
            return reinterpret_cast<TextureBarrierFunction>(f);
    if (ctx->hasExtension(QByteArrayLiteral("GL_NV_texture_barrier")))
        if (QFunctionPointer f = ctx->getProcAddress("glTextureBarrierNV"))
            return reinterpret_cast<TextureBarrierFunction>(f);
    return nullptr;
}

} // namespace velmor
