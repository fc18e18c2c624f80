#pragma once
// velmor::GridEngine: draws the preview's grid of lines over the image in one
// full-frame pass. Mode 0: cells of a fixed size in logical pixels, optionally
// counted from the centre of the area; mode 1: the area divided into a number of
// cells with the border lines left out (other modes keep the border lines).
// Line pixels are opaque; every other pixel is discarded.
#include <string>

#include <opencv2/core/matx.hpp>

#include "ve_cv_core/opengl-objects/shaderprogram.h"

namespace velmor {

class FrameBuffer;

// Defaults are the preview's values, apart from the area's size.
struct GridConfig {
    int mode = 0;
    int grid_h_width = 72; // mode 0: cell width, logical pixels
    int grid_v_width = 72; // mode 0: cell height, logical pixels
    bool centered = true; // mode 0: lines laid out from the centre of the area
    int grid_h_num = 5; // other modes: cells across
    int grid_v_num = 5; // other modes: cells down
    int line_width = 1; // logical pixels
    cv::Vec3f line_color { 73.0f / 255.0f, 73.0f / 255.0f, 73.0f / 255.0f };
    cv::Vec3f line_color_mid { 69.0f / 255.0f, 164.0f / 255.0f, 161.0f / 255.0f }; // lines at offset 0
    int dst_width = 0; // drawn area, device pixels
    int dst_height = 0;
    int dpi = 1; // device pixels per logical pixel
};

// True when the record gives every cell and line at least one device pixel.
bool isDrawable(const GridConfig& config);

class GridEngine {
public:
    // Needs a current OpenGL 3.3 context; creates no GL object.
    explicit GridEngine(std::string name);
    virtual ~GridEngine();
    GridEngine(const GridEngine&) = delete;
    GridEngine& operator=(const GridEngine&) = delete;

    // Builds the grid program and the quad. False (error logged) when the program does not build.
    [[nodiscard]] bool initGeometry();
    // Draws into the framebuffer and viewport bound by the caller. False (nothing
    // drawn, error logged) without a program or for a record that is not drawable.
    [[nodiscard]] bool draw(const GridConfig& config);
    // Binds `target` (bindBuffer(false)) and draws; a target without a GL object is refused.
    [[nodiscard]] bool drawGeometry(FrameBuffer& target, const GridConfig& config);

    const std::string& name() const { return name_; }

private:
    ShaderProgram program_;
    std::string name_;
    VertexArrayObject quad_;
};

} // namespace velmor
