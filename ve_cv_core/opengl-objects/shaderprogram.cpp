/*
 * Turns GLSL text into a linked program, feeds its uniforms, and uploads meshes into a vertex
 * array for indexed triangle drawing. Text from files or strings ends up in one loader, which
 * compiles the stages, links them and leaves the program bound on success. The uniform setters
 * look a name up in this object's program but write to whichever program is current, so bind() has
 * to come first. The vertex array owns a vertex and an index buffer and records both during its
 * init, after which draw() needs only the array. All of it needs a current GL context.
 */
#include "ve_cv_core/opengl-objects/shaderprogram.h"

#include <fstream>

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"

// The build stops here if the GL headers give these three enumerations other values than the
// numbers written out.
static_assert(GL_ARRAY_BUFFER == 0x8892 && GL_ELEMENT_ARRAY_BUFFER == 0x8893 && GL_STATIC_DRAW == 0x88E4,
    "GL enumerations used in shaderprogram.h");

namespace velmor {

namespace {
constexpr const char* kModule = "ShaderProgram";

const char* stageName(GLenum type)
{
    switch (type) {
    case GL_VERTEX_SHADER:
        return "vertex";
    case GL_FRAGMENT_SHADER:
        return "fragment";
    case GL_GEOMETRY_SHADER:
        return "geometry";
    default:
        return "unknown";
    }
}

// Compiles one stage; returns the shader name (0 when it failed) and appends the driver log.
GLuint compileStage(GLenum type, const char* source, std::string& log, bool& ok)
{
    GLuint shader = glCreateShader(type);
    if (shader == 0) {
        ok = false;
        log += std::string(stageName(type)) + " shader could not be created\n";
        return 0;
    }
    const GLint length = static_cast<GLint>(std::char_traits<char>::length(source));
    glShaderSource(shader, 1, &source, &length);
    glCompileShader(shader);
    GLint status = GL_FALSE, logLength = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    // The reported length counts the terminating NUL, so a bare 1 still enters this branch with
    // empty text. The string is filled oversized and then cut at its first NUL, which keeps
    // padding out of the log.
    if (logLength > 0) {
        std::string text(static_cast<size_t>(logLength) + 1, '\0');
        glGetShaderInfoLog(shader, logLength, nullptr, &text[0]);
        text.resize(std::char_traits<char>::length(text.c_str()));
        printf_output(__FILE__, "loadShaders", __LINE__, "%s\n", text.c_str());
        log += std::string(stageName(type)) + ": " + text + "\n";
    }
    // The flag is only ever cleared, never set, so one failed stage marks the whole load as failed
    // even if later stages compile. The shader's name is still returned, and the caller deletes
    // it.
    if (status != GL_TRUE) {
        ok = false;
        logE(kModule, "loadShaders", __LINE__, "%s shader failed to compile", stageName(type));
    }
    return shader;
}
} // namespace

std::string loadSingleShaderFromFile(const char* path)
{
    std::ifstream in(path ? path : "");
    if (!path || !in.is_open()) {
        printf_output(__FILE__, "loadSingleShaderFromFile", __LINE__, "Cannot open shader!\n");
        return std::string();
    }
    std::string text, line;
    while (std::getline(in, line))
        text += "\n" + line;
    return text;
}

bool ShaderProgram::loadShaders(const char* vertexSource, const char* fragmentSource, const char* geometrySource)
{
    // The old program goes before anything is checked, so a failed load leaves this object without
    // a program rather than with the previous one.
    destroy();
    log_.clear();
    if (!vertexSource || !fragmentSource) {
        logE(kModule, "loadShaders", __LINE__, "missing vertex or fragment text");
        log_ = "missing vertex or fragment text";
        return false;
    }
    // Every given stage is compiled even after one has failed, so the log collects the errors of
    // all of them in one go. Linking is then skipped.
    bool ok = true;
    GLuint shaders[3] = { 0, 0, 0 };
    shaders[0] = compileStage(GL_VERTEX_SHADER, vertexSource, log_, ok);
    shaders[1] = compileStage(GL_FRAGMENT_SHADER, fragmentSource, log_, ok);
    if (geometrySource)
        shaders[2] = compileStage(GL_GEOMETRY_SHADER, geometrySource, log_, ok);

    GLuint program = glCreateProgram();
    for (GLuint s : shaders)
        if (s)
            glAttachShader(program, s);
    GLint linked = GL_FALSE;
    if (ok) {
        // Feedback varyings take effect only at the next link, so they must be named before
        // glLinkProgram. Interleaved mode writes them one after another into a single buffer, in
        // the order of the list.
        if (!feedbackVaryings_.empty()) {
            std::vector<const char*> names;
            for (const std::string& n : feedbackVaryings_)
                names.push_back(n.c_str());
            glTransformFeedbackVaryings(program, static_cast<GLsizei>(names.size()), names.data(), GL_INTERLEAVED_ATTRIBS);
        }
        glLinkProgram(program);
        GLint logLength = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
        if (logLength > 0) {
            std::string text(static_cast<size_t>(logLength) + 1, '\0');
            glGetProgramInfoLog(program, logLength, nullptr, &text[0]);
            text.resize(std::char_traits<char>::length(text.c_str()));
            printf_output(__FILE__, "loadShaders", __LINE__, "%s\n", text.c_str());
            log_ += "link: " + text + "\n";
        }
        if (linked != GL_TRUE)
            logE(kModule, "loadShaders", __LINE__, "program failed to link");
    }
    // A linked program keeps its own executable, so the shaders can go whether or not the link
    // worked. Detaching first lets the delete happen at once instead of waiting for the program to
    // be deleted.
    for (GLuint s : shaders)
        if (s) {
            glDetachShader(program, s);
            glDeleteShader(s);
        }
    // program_ is still 0 from the destroy() above. Unbinding also makes sure that later draws
    // don't run with a program that was current before.
    if (!ok || linked != GL_TRUE) {
        glDeleteProgram(program);
        glUseProgram(0);
        return false;
    }
    program_ = program;
    glUseProgram(program_);
    return true;
}

bool ShaderProgram::loadShaders(
    const std::string& vertexSource, const std::string& fragmentSource, const std::string& geometrySource)
{
    // An empty geometry string means no geometry stage, which the pointer overload expects as
    // null; an empty text would be compiled as a stage.
    return loadShaders(
        vertexSource.c_str(), fragmentSource.c_str(), geometrySource.empty() ? nullptr : geometrySource.c_str());
}

bool ShaderProgram::loadShadersFromFile(const char* vertexPath, const char* fragmentPath, const char* geometryPath)
{
    const std::string vertex = loadSingleShaderFromFile(vertexPath);
    const std::string fragment = loadSingleShaderFromFile(fragmentPath);
    const std::string geometry = geometryPath ? loadSingleShaderFromFile(geometryPath) : std::string();
    if (vertex.empty() || fragment.empty()) {
        // Matches the loader's own failure path: the previous program does not survive a failed
        // load.
        destroy();
        logE(kModule, "loadShadersFromFile", __LINE__, "shader file missing or empty");
        return false;
    }
    return loadShaders(vertex, fragment, geometry);
}

void ShaderProgram::bind()
{
    // Without a program this does nothing, so whatever program was current stays current.
    if (program_ != 0)
        glUseProgram(program_);
}

void ShaderProgram::release()
{
    glUseProgram(0);
}

void ShaderProgram::destroy()
{
    // GL puts off deleting a program that is still current until another one replaces it. Zeroing
    // the name makes a second call harmless and turns location() into -1.
    if (program_ != 0) {
        glDeleteProgram(program_);
        program_ = 0;
    }
}

int ShaderProgram::location(const char* name) const
{
    // -1 also comes back for a name that is not an active uniform, for example one the GLSL
    // compiler dropped. The glUniform calls silently ignore -1, so setting such a uniform has no
    // effect and raises no error. The lookup is repeated at every call, since locations can change
    // with a new link.
    if (program_ == 0 || !name)
        return -1;
    return glGetUniformLocation(program_, name);
}

void ShaderProgram::setUniformValue(const char* n, double v)
{
    // GLSL float uniforms take single precision, so the value is narrowed here.
    glUniform1f(location(n), static_cast<float>(v));
}
void ShaderProgram::setUniformValue(const char* n, float v)
{
    glUniform1f(location(n), v);
}
void ShaderProgram::setUniformValue(const char* n, int v)
{
    glUniform1i(location(n), v);
}
void ShaderProgram::setUniformValue(const char* n, unsigned v)
{
    // Unsigned uniforms need the ui calls; GL rejects a setter whose type differs from the
    // declared one.
    glUniform1ui(location(n), v);
}
void ShaderProgram::setUniformValue(const char* n, float a, float b)
{
    glUniform2f(location(n), a, b);
}
void ShaderProgram::setUniformValue(const char* n, float a, float b, float c)
{
    glUniform3f(location(n), a, b, c);
}
void ShaderProgram::setUniformValue(const char* n, float a, float b, float c, float d)
{
    glUniform4f(location(n), a, b, c, d);
}
void ShaderProgram::setUniformValue(const char* n, int a, int b)
{
    glUniform2i(location(n), a, b);
}
void ShaderProgram::setUniformValue(const char* n, int a, int b, int c)
{
    glUniform3i(location(n), a, b, c);
}
void ShaderProgram::setUniformValue(const char* n, int a, int b, int c, int d)
{
    glUniform4i(location(n), a, b, c, d);
}
void ShaderProgram::setUniformValue(const char* n, unsigned a, unsigned b)
{
    glUniform2ui(location(n), a, b);
}
void ShaderProgram::setUniformValue(const char* n, unsigned a, unsigned b, unsigned c)
{
    glUniform3ui(location(n), a, b, c);
}
void ShaderProgram::setUniformValue(const char* n, unsigned a, unsigned b, unsigned c, unsigned d)
{
    glUniform4ui(location(n), a, b, c, d);
}
void ShaderProgram::setUniformValue(const char* n, const cv::Vec2f& v)
{
    glUniform2f(location(n), v[0], v[1]);
}
void ShaderProgram::setUniformValue(const char* n, const cv::Vec3f& v)
{
    glUniform3f(location(n), v[0], v[1], v[2]);
}
void ShaderProgram::setUniformValue(const char* n, const cv::Vec4f& v)
{
    glUniform4f(location(n), v[0], v[1], v[2], v[3]);
}
void ShaderProgram::setUniformValue(const char* n, const cv::Vec2i& v)
{
    glUniform2i(location(n), v[0], v[1]);
}
void ShaderProgram::setUniformValue(const char* n, const cv::Vec3i& v)
{
    glUniform3i(location(n), v[0], v[1], v[2]);
}
void ShaderProgram::setUniformValue(const char* n, const cv::Vec4i& v)
{
    glUniform4i(location(n), v[0], v[1], v[2], v[3]);
}

void ShaderProgram::setUniformValue(const char* n, const cv::Matx22f& m, bool t)
{
    // cv::Matx stores its values row by row while GL reads column by column, so `t` true keeps the
    // matrix as written in OpenCV and false hands GL its transpose.
    glUniformMatrix2fv(location(n), 1, t ? GL_TRUE : GL_FALSE, m.val);
}
void ShaderProgram::setUniformValue(const char* n, const cv::Matx23f& m, bool t)
{
    // GL names the columns first, so 2 rows by 3 columns is mat3x2. For the values 1 to 6, `t`
    // true gives the columns (1,4), (2,5), (3,6); false gives (1,2), (3,4), (5,6).
    glUniformMatrix3x2fv(location(n), 1, t ? GL_TRUE : GL_FALSE, m.val);
}
void ShaderProgram::setUniformValue(const char* n, const cv::Matx32f& m, bool t)
{
    glUniformMatrix2x3fv(location(n), 1, t ? GL_TRUE : GL_FALSE, m.val);
}
void ShaderProgram::setUniformValue(const char* n, const cv::Matx33f& m, bool t)
{
    glUniformMatrix3fv(location(n), 1, t ? GL_TRUE : GL_FALSE, m.val);
}
void ShaderProgram::setUniformValue(const char* n, const cv::Matx34f& m, bool t)
{
    glUniformMatrix4x3fv(location(n), 1, t ? GL_TRUE : GL_FALSE, m.val);
}
void ShaderProgram::setUniformValue(const char* n, const cv::Matx43f& m, bool t)
{
    glUniformMatrix3x4fv(location(n), 1, t ? GL_TRUE : GL_FALSE, m.val);
}
void ShaderProgram::setUniformValue(const char* n, const cv::Matx44f& m, bool t)
{
    glUniformMatrix4fv(location(n), 1, t ? GL_TRUE : GL_FALSE, m.val);
}

void ShaderProgram::setUniformValueArray(const char* n, const float* data, int count, int components)
{
    // `count` is the number of array elements, not of floats: 4 elements of 3 components read 12
    // floats from `data`. A component count outside 1 to 4 sets nothing.
    if (!data || count <= 0)
        return;
    const int loc = location(n);
    switch (components) {
    case 1:
        glUniform1fv(loc, count, data);
        break;
    case 2:
        glUniform2fv(loc, count, data);
        break;
    case 3:
        glUniform3fv(loc, count, data);
        break;
    case 4:
        glUniform4fv(loc, count, data);
        break;
    default:
        break;
    }
}

void ShaderProgram::setUniformValueArray(const char* n, const int* data, int count, int components)
{
    if (!data || count <= 0)
        return;
    // The int form with one component also serves sampler arrays, whose values are texture unit
    // numbers.
    const int loc = location(n);
    switch (components) {
    case 1:
        glUniform1iv(loc, count, data);
        break;
    case 2:
        glUniform2iv(loc, count, data);
        break;
    case 3:
        glUniform3iv(loc, count, data);
        break;
    case 4:
        glUniform4iv(loc, count, data);
        break;
    default:
        break;
    }
}

void ShaderProgram::setUniformValueArray(const char* n, const unsigned* data, int count, int components)
{
    if (!data || count <= 0)
        return;
    const int loc = location(n);
    switch (components) {
    case 1:
        glUniform1uiv(loc, count, data);
        break;
    case 2:
        glUniform2uiv(loc, count, data);
        break;
    case 3:
        glUniform3uiv(loc, count, data);
        break;
    case 4:
        glUniform4uiv(loc, count, data);
        break;
    default:
        break;
    }
}

void ShaderProgram::setUniformValueMatrixArray(
    const char* n, const float* data, int count, int rows, int cols, bool transpose)
{
    // Keeping both sizes within 2 to 4 makes each two-digit key below stand for one shape: 3 rows
    // by 4 columns gives 34, GL's mat4x3. `data` must hold count * rows * cols floats without
    // gaps.
    if (!data || count <= 0 || rows < 2 || rows > 4 || cols < 2 || cols > 4)
        return;
    const int loc = location(n);
    const GLboolean t = transpose ? GL_TRUE : GL_FALSE;
    // GL names matrices columns first: rows x cols is GL mat<cols>x<rows>.
    switch (rows * 10 + cols) {
    case 22:
        glUniformMatrix2fv(loc, count, t, data);
        break;
    case 33:
        glUniformMatrix3fv(loc, count, t, data);
        break;
    case 44:
        glUniformMatrix4fv(loc, count, t, data);
        break;
    case 23:
        glUniformMatrix3x2fv(loc, count, t, data);
        break;
    case 32:
        glUniformMatrix2x3fv(loc, count, t, data);
        break;
    case 24:
        glUniformMatrix4x2fv(loc, count, t, data);
        break;
    case 42:
        glUniformMatrix2x4fv(loc, count, t, data);
        break;
    case 34:
        glUniformMatrix4x3fv(loc, count, t, data);
        break;
    case 43:
        glUniformMatrix3x4fv(loc, count, t, data);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Buffers and vertex arrays

template <GLenumT Target, typename T> void BufferObject<Target, T>::init(const std::vector<T>& data, GLenumT usage)
{
    // The name is made once and kept, so calling init again replaces the contents under the same
    // name and a vertex array that refers to it stays valid.
    if (name_ == 0) {
        GLuint n = 0;
        glGenBuffers(1, &n);
        name_ = n;
    }
    glBindBuffer(Target, name_);
    // The size is in bytes: 6 floats make 24. An empty vector gives a zero-sized store. The buffer
    // stays bound afterwards, which the vertex array's init relies on.
    glBufferData(Target, static_cast<GLsizeiptr>(data.size() * sizeof(T)), data.empty() ? nullptr : data.data(), usage);
}

template <GLenumT Target, typename T> void BufferObject<Target, T>::bind()
{
    if (name_ != 0)
        glBindBuffer(Target, name_);
}

template <GLenumT Target, typename T> void BufferObject<Target, T>::release()
{
    glBindBuffer(Target, 0);
}

template <GLenumT Target, typename T> void BufferObject<Target, T>::destroy()
{
    if (name_ != 0) {
        GLuint n = name_;
        glDeleteBuffers(1, &n);
        name_ = 0;
    }
}

// The template bodies live in this source file, so other sources can link only against the
// instantiations listed here. Another element type or target needs its own line.
template class BufferObject<GL_ARRAY_BUFFER, float>;
template class BufferObject<GL_ELEMENT_ARRAY_BUFFER, uint32_t>;

void VertexArrayObject::init(const VertexMesh& mesh, GLenumT /*usage*/)
{
    if (name_ == 0) {
        GLuint n = 0;
        glGenVertexArrays(1, &n);
        name_ = n;
    }
    // The array must be bound before the buffers are filled: it records the index buffer bound
    // while it is current, and each attribute pointer captures the vertex buffer bound at that
    // moment.
    bind();
    mesh_ = mesh; // copy first: `mesh` may be our own copy
    vbo_.init(mesh_.vertices, GL_STATIC_DRAW);
    ebo_.init(mesh_.indices, GL_STATIC_DRAW);
    // Vertices are interleaved floats, with attribute j at shader location j. Sizes {3, 2} give a
    // stride of 5 floats or 20 bytes, attribute 0 at byte 0 and attribute 1 at byte 12.
    int stride = 0;
    for (int s : mesh_.attributeSizes)
        stride += s;
    int offset = 0;
    for (size_t j = 0; j < mesh_.attributeSizes.size(); ++j) {
        const int size = mesh_.attributeSizes[j];
        glVertexAttribPointer(static_cast<GLuint>(j), size, GL_FLOAT, GL_FALSE, stride * 4,
            reinterpret_cast<const void*>(static_cast<uintptr_t>(offset) * 4));
        glEnableVertexAttribArray(static_cast<GLuint>(j));
        offset += size;
    }
}

void VertexArrayObject::bind()
{
    if (name_ != 0)
        glBindVertexArray(name_);
}

void VertexArrayObject::draw()
{
    if (name_ == 0)
        return; // nothing uploaded: drawing would read whatever array is bound
    glBindVertexArray(name_);
    // The null pointer is an offset of 0 into the index buffer recorded by the array, not a
    // missing argument. The array stays bound after the draw.
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(mesh_.indices.size()), GL_UNSIGNED_INT, nullptr);
}

void VertexArrayObject::release()
{
    // The array goes first. Unbinding the index buffer while the array is still bound would remove
    // it from the array's state, and the next draw would have no indices.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void VertexArrayObject::destroy()
{
    if (name_ == 0)
        return;
    // Sets the buffer names to 0 as well, so a later init makes all three anew. The mesh copy
    // stays in memory, but draw() does nothing until then.
    vbo_.destroy();
    ebo_.destroy();
    GLuint n = name_;
    glDeleteVertexArrays(1, &n);
    name_ = 0;
}

} // namespace velmor
