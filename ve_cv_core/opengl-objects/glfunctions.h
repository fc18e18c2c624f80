#pragma once
// The OpenGL entry points of the GL layer, called directly (core 3.3 and
// extensions through the system's GL library), and the shared error check.
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>

namespace velmor {

// Drains pending GL errors, logging each as "[OPENGL ERROR] file:line: code"
// under `module`/`function`. Returns true when there was at least one.
bool logGlErrors(const char* module, const char* function, const char* file, int line);

// The framebuffer that stands for "default" in the current context (0 without Qt context).
GLuint defaultFramebufferObject();

// glTextureBarrier (or its NV form) of the current context; nullptr when the
// context offers neither.
using TextureBarrierFunction = void (*)();
TextureBarrierFunction textureBarrierFunction();

} // namespace velmor

#define VE_GL_CHECK(module, function) ::velmor::logGlErrors(module, function, __FILE__, __LINE__)
