#pragma once
// What every GL engine shares beyond the snippet library: the full-screen
// quad and the upload of the texture matrices (`textMatx`).
//
// An engine owns one ShaderProgram and one VertexArrayObject, is built on a
// thread with a current OpenGL 3.3 context, and draws in this order: bind each
// input texture on its unit, bind the target with bindBuffer(false), bind the
// vertex array and the program, set the uniforms (textMatx among them), draw,
// release the program and the vertex array.
#include "ve_cv_core/opengl-objects/shaderprogram.h"

namespace velmor {

class Texture;

// Four vertices (x, y, z, u, v): (1, 1), (1, -1), (-1, -1), (-1, 1) with their
// texture coordinates, indices 0 1 3 1 2 3, attribute sizes (3, 2). Texture
// coordinate (0, 0) is the bottom-left corner of the target.
VertexMesh makeQuadMesh();

// Sets `textMatx` to the texture matrices of the first and second input (the
// second slot is all zeros without a second input). The program must be bound.
void setTextureMatrices(ShaderProgram& program, const Texture& first, const Texture* second = nullptr);

} // namespace velmor
