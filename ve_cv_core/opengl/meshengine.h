#pragma once
// velmor::MeshEngine: an engine without a program of its own. Its owner hands
// it a mesh and the vertex and fragment texts, sets the program's uniforms and
// binds textures and target itself, and lets the engine draw.
#include <string>

#include "ve_cv_core/opengl-objects/shaderprogram.h"

namespace velmor {

class Texture;
class FrameBuffer;

class MeshEngine {
public:
    // Needs a current OpenGL 3.3 context.
    explicit MeshEngine(std::string name);
    virtual ~MeshEngine();
    MeshEngine(const MeshEngine&) = delete;
    MeshEngine& operator=(const MeshEngine&) = delete;

    // Copies and uploads the mesh; compiles the program on the first successful
    // call only (later texts are ignored). Empty texts mean the plain textured
    // quad. False when the program does not build: nothing can be drawn then.
    [[nodiscard]] bool initGeometry(
        const VertexMesh& mesh, std::string vertexText = std::string(), std::string fragmentText = std::string());
    // Draws the mesh with the program into whatever framebuffer is bound.
    void draw();
    // The same with another program built for this mesh (a variant of the engine's own).
    void draw(ShaderProgram& program);
    // Binds `texture` on the active unit and `target` (bindBuffer(false)), then draws. Sets no uniform.
    void drawGeometry(Texture texture, FrameBuffer target);

    const std::string& name() const { return name_; }
    const VertexMesh& mesh() const { return mesh_; }

    ShaderProgram shaderProgram;

private:
    VertexMesh mesh_;
    std::string name_;
    VertexArrayObject vertexArray_;
};

} // namespace velmor
