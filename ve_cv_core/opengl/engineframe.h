#pragma once
// What every GL engine shares beyond the snippet library: the full-screen
// quad and the upload of the texture matrices (`textMatx`).
//
// An engine owns one ShaderProgram and one VertexArrayObject, is built on a
// thread with a current OpenGL 3.3 context, and draws in this order: bind each
// input texture on its unit, bind the target with bindBuffer(false), bind the
// vertex array and the program, set the uniforms (textMatx among them), draw,
// release the program and the vertex array.
#include <string>

#include "ve_cv_core/opengl-objects/shaderprogram.h"

namespace velmor {

class Texture;
class FrameBuffer;
namespace glsl {
struct LibraryProgram;
}

// Four vertices (x, y, z, u, v): (1, 1), (1, -1), (-1, -1), (-1, 1) with their
// texture coordinates, indices 0 1 3 1 2 3, attribute sizes (3, 2). Texture
// coordinate (0, 0) is the bottom-left corner of the target.
VertexMesh makeQuadMesh();

// A regular grid over the whole viewport: cols x rows vertices (x, y, 0) from
// (-1, -1) to (1, 1), row after row from the bottom edge, columns inner, and
// with `texCoords` their (s, t) = ((x + 1) / 2, (y + 1) / 2) as a second
// attribute. Each cell gives the triangles (lower left, lower right, upper
// left) and (lower right, upper right, upper left). Empty vertex and index
// lists (attribute sizes kept) for fewer than two columns or rows.
VertexMesh makeGridMesh(int cols, int rows, bool texCoords);

// Binds `texture` on texture unit `unit`, or no texture there when it has
// none (an unset optional input samples as zero, not as a stale binding).
// Leaves `unit` active.
void bindTextureUnit(int unit, Texture& texture);

// Sets `textMatx` to the texture matrices of the first and second input (the
// second slot is all zeros without a second input). The program must be bound.
void setTextureMatrices(ShaderProgram& program, const Texture& first, const Texture* second = nullptr);

// Builds an engine's program from `p` (sampler `texture0` on unit 0) and its
// full-frame quad. False, with an error line naming the engine, when the
// program does not build.
[[nodiscard]] bool buildQuadProgram(const char* module, const std::string& engine, const glsl::LibraryProgram& p,
    ShaderProgram& program, VertexArrayObject& quad);

// The checks before an engine draws: a program and a quad (initGeometry ran and
// succeeded), a target framebuffer with a GL object and, when given, a 2-D
// input texture with a GL object. False, with an error line naming the engine
// and what is missing, when one fails.
[[nodiscard]] bool checkDrawInputs(const char* module, const char* function, const std::string& engine,
    const ShaderProgram& program, const VertexArrayObject& quad, const FrameBuffer& target,
    const Texture* input = nullptr);

} // namespace velmor
