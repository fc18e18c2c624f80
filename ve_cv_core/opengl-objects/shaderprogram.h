#pragma once
// velmor::ShaderProgram (a linked GLSL program with uniform setters by name),
// the vertex and index buffer wrappers, velmor::VertexArrayObject and the
// VertexMesh record of an indexed triangle mesh.
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/matx.hpp>

namespace velmor {
using GLenumT = unsigned int;
using GLuintT = unsigned int;
} // namespace velmor

// Vertices (interleaved float attributes), 32-bit triangle indices and the
// number of floats of each attribute (attribute j feeds `layout(location = j)`).
struct VertexMesh {
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    std::vector<int> attributeSizes;
};

namespace velmor {

// Reads a shader file, each line preceded by "\n". Empty (and a logged
// message) when the file cannot be opened.
std::string loadSingleShaderFromFile(const char* path);

class ShaderProgram {
public:
    // Compiles and links. False (and an error log naming the failed stage with
    // the driver's log) when a stage does not compile or the program does not
    // link; the object then holds no program, so nothing is drawn with it.
    [[nodiscard]] bool loadShaders(
        const char* vertexSource, const char* fragmentSource, const char* geometrySource = nullptr);
    [[nodiscard]] bool loadShaders(const std::string& vertexSource, const std::string& fragmentSource,
        const std::string& geometrySource = std::string());
    [[nodiscard]] bool loadShadersFromFile(
        const char* vertexPath, const char* fragmentPath, const char* geometryPath = nullptr);

    // Vertex-stage outputs a later loadShaders records, interleaved in this
    // order, while transform feedback is active ("gl_Position" included by
    // name). Set before loadShaders; kept across it.
    void setFeedbackVaryings(std::vector<std::string> names) { feedbackVaryings_ = std::move(names); }

    void bind();
    void release();
    void destroy();
    GLuintT programId() const { return program_; }
    bool isLinked() const { return program_ != 0; }
    // Compile and link logs of the last loadShaders (driver text; empty when clean).
    const std::string& log() const { return log_; }

    void setUniformValue(const char* name, double v);
    void setUniformValue(const char* name, float v);
    void setUniformValue(const char* name, int v);
    void setUniformValue(const char* name, unsigned v);
    void setUniformValue(const char* name, float a, float b);
    void setUniformValue(const char* name, float a, float b, float c);
    void setUniformValue(const char* name, float a, float b, float c, float d);
    void setUniformValue(const char* name, int a, int b);
    void setUniformValue(const char* name, int a, int b, int c);
    void setUniformValue(const char* name, int a, int b, int c, int d);
    void setUniformValue(const char* name, unsigned a, unsigned b);
    void setUniformValue(const char* name, unsigned a, unsigned b, unsigned c);
    void setUniformValue(const char* name, unsigned a, unsigned b, unsigned c, unsigned d);
    void setUniformValue(const char* name, const cv::Vec2f& v);
    void setUniformValue(const char* name, const cv::Vec3f& v);
    void setUniformValue(const char* name, const cv::Vec4f& v);
    void setUniformValue(const char* name, const cv::Vec2i& v);
    void setUniformValue(const char* name, const cv::Vec3i& v);
    void setUniformValue(const char* name, const cv::Vec4i& v);
    // An R-row, C-column OpenCV matrix is a GL matCxR; with `transpose` true the
    // shader sees the matrix as written row by row.
    void setUniformValue(const char* name, const cv::Matx22f& m, bool transpose);
    void setUniformValue(const char* name, const cv::Matx23f& m, bool transpose);
    void setUniformValue(const char* name, const cv::Matx32f& m, bool transpose);
    void setUniformValue(const char* name, const cv::Matx33f& m, bool transpose);
    void setUniformValue(const char* name, const cv::Matx34f& m, bool transpose);
    void setUniformValue(const char* name, const cv::Matx43f& m, bool transpose);
    void setUniformValue(const char* name, const cv::Matx44f& m, bool transpose);
    // `count` array elements of `components` (1..4) values each.
    void setUniformValueArray(const char* name, const float* data, int count, int components);
    void setUniformValueArray(const char* name, const int* data, int count, int components);
    void setUniformValueArray(const char* name, const unsigned* data, int count, int components);
    // `count` matrices of `rows` x `cols` (each 2..4), stored row after row when transposed.
    void setUniformValueMatrixArray(const char* name, const float* data, int count, int rows, int cols, bool transpose);

private:
    int location(const char* name) const;

    GLuintT program_ = 0;
    std::string log_;
    std::vector<std::string> feedbackVaryings_;
};

template <GLenumT Target, typename T> class BufferObject {
public:
    void init(const std::vector<T>& data, GLenumT usage);
    void bind();
    void release();
    void destroy();
    GLuintT name() const { return name_; }

private:
    GLuintT name_ = 0;
};

using VertexBufferObject = BufferObject<0x8892 /* GL_ARRAY_BUFFER */, float>;
using ElementBufferObject = BufferObject<0x8893 /* GL_ELEMENT_ARRAY_BUFFER */, uint32_t>;

class VertexArrayObject {
public:
    // Builds the geometry; buffers are always static-draw.
    void init(const VertexMesh& mesh, GLenumT usage = 0x88E4 /* GL_STATIC_DRAW */);
    void bind();
    void draw();
    void release();
    void destroy();
    GLuintT name() const { return name_; }
    const VertexMesh& mesh() const { return mesh_; }

private:
    GLuintT name_ = 0;
    VertexBufferObject vbo_;
    ElementBufferObject ebo_;
    VertexMesh mesh_;
};

} // namespace velmor
