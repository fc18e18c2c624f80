#pragma once
// velmor::Defringer: removes coloured fringes (purple, or colours the user
// picked) along high-contrast edges of a lens image. A pixel is corrected when
// it is coloured, lies on a strong edge and has bright, nearly neutral pixels
// close by; it keeps its lightness and takes the mean chroma of nearby
// non-edge pixels (never more saturated than itself) or none.
//
// Three GPU stages: the frame is reduced by an integer factor f (1..4, from
// its size) and again by 4; an edge program measures at reduced size how far
// each pixel departs from the blurred frame; the defringe program classifies
// and rebuilds each full-size pixel, searching 34 fixed offsets (times f)
// around it. The Lab values of the samples are computed once per input texel
// in a pass of their own (into float targets of the input's size) and
// fetched by the defringe program; frames above kLabPassMaxPixels convert
// each sample in the defringe program instead. In manual mode a 200 x 200 chroma weight map over Lab (a, b)
// lists the fringe colours.
//
// velmor::DefringeControl turns an item's settings into the pass's settings
// and weight map before each frame.
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>

#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/constantprograms.h"

namespace velmor {

class MeshEngine;
class ShaderProgram;
class RawEngine;

class Defringer {
public:
    // Creates no GL object.
    Defringer();
    ~Defringer();
    Defringer(const Defringer&) = delete;
    Defringer& operator=(const Defringer&) = delete;

    // Prepares the pass for frames of this size (no-op for the current size):
    // clears the weight map, chooses f, makes the framebuffers and programs.
    // False (error logged; the pass is then unusable) for a size outside
    // 1..kMaxSide or when a program or framebuffer cannot be made.
    [[nodiscard]] bool init(int width, int height);
    void resetChromaWeightMap();
    // Adds the colour (bytes in the order of the picked-colour lists) to the map.
    void updateChromaWeightMap(const cv::Vec3b& colour);
    void updateChromaWeightMap(const std::vector<cv::Vec3b>& colours);
    // Replaces the map and uploads it at once. False (nothing changed) for a
    // matrix that is not 200 x 200 single-channel 8-bit, or without a context.
    [[nodiscard]] bool setChromaWeightMap(const cv::Mat& map);
    // Runs the pass on `input` into `output` (both of the size given to init).
    // False (nothing drawn, error logged) before a successful init, or when
    // either holds no GL object or has another size.
    [[nodiscard]] bool defringeGL(Texture input, FrameBuffer output);

    // The reduction factor of a frame size: 4 from a geometric mean size of
    // 5760, 3 from 4320, 2 from 2880, else 1.
    static float downscaleFactorFor(int width, int height);
    // Where a colour lands on the map (column, row) and the radius of its circle.
    static cv::Point2f chromaMapPosition(const cv::Vec3b& colour, int* radius = nullptr);

    int width() const { return width_; }
    int height() const { return height_; }
    float downscaleFactor() const { return factor_; }
    cv::Size reducedSize() const { return cv::Size(reduced_.width(), reduced_.height()); }
    cv::Size smallSize() const { return cv::Size(small_.width(), small_.height()); }
    const cv::Mat& chromaWeightMap() const { return map_; }
    bool chromaWeightMapDirty() const { return mapDirty_; }
    // Counts the times init cleared the map (a new frame size).
    int mapResets() const { return mapResets_; }

    static constexpr int kMapSide = 200;
    static constexpr int kMaxSide = 16384;
    // Largest frame (in pixels) whose Lab values are computed in a pass of
    // their own: 16 bytes a pixel per float target (two with is_log).
    static constexpr long long kLabPassMaxPixels = 4096LL * 4096LL;
    static const int kSampleOffsets[34][2];

    // Settings, written by the render thread before each frame.
    float thresh = 30.0f;
    bool purple_only = true;
    bool use_chroma_weight_map = false;
    float gamma_val = 1.0f;
    cv::Vec3f gain_val { 1.0f, 1.0f, 1.0f };
    cv::Matx33f cc_matrix = cv::Matx33f::eye(); // rows give outputs
    float luma_thresh = 60.0f;
    float hue_thresh_low = -1.0f;
    float hue_thresh_high = 1.0f;
    float min_a = -10.0f;
    float max_b = 40.0f;
    float ab_norm = 10.0f;
    bool is_log = false;
    bool use_chroma_similarity = true;
    bool fill_color_neighbourhood = true;
    bool reverse_rb = false;
    // Converts each sample in the defringe program instead of reading the Lab
    // pass (as frames above kLabPassMaxPixels do): the same pixels for inputs
    // fetched at texel centres, slower; for comparisons.
    bool convert_each_sample = false;

private:
    bool ready() const;
    // Binds `target` and `program`, clears, and sets the colour preparation both programs share.
    ShaderProgram& beginPass(ShaderProgram& program, FrameBuffer& target);
    // Sets the colour preparation on the bound `program`.
    ShaderProgram& setPreparation(ShaderProgram& program);
    // Draws `from` into `to` as RawEngine::drawGeometry does with this area
    // factor (identity matrix, no flip, scale and alpha 1), with the factor fixed.
    // With `levelZeroShrink`, that program draws instead (shrink by 4 of a
    // full-size 8-bit image, read at level 0).
    bool reduce(const Texture& from, FrameBuffer& to, int areaFactor, ShaderProgram* levelZeroShrink = nullptr);
    // True when the analysis can read `input` itself instead of its reduced
    // copy: analysed at full size, 8 bits a channel, RGB, no texture matrix
    // (the 1:1 copy would hold the same bytes), and the texel-reading edge program.
    bool analysesInput(const Texture& input) const;
    bool useGamma() const;
    // The Lab pass into `target` (analysed through logToHlg when `analysed` and
    // is_log), `input` on unit 0; with `kept`, the pixels as they are into
    // that texture as well. False when its program does not build.
    bool drawLab(const Texture& input, FrameBuffer& target, bool analysed, const Texture* kept = nullptr);
    // The Lab targets this frame needs (the unconverted one made at the first
    // frame with is_log). False when the pass must convert each sample itself.
    bool labTargetsReady();

    int width_ = 0;
    int height_ = 0;
    float factor_ = 1.0f;
    bool ready_ = false;
    int mapResets_ = 0;
    std::shared_ptr<MeshEngine> edgeEngine_;
    std::shared_ptr<MeshEngine> defringeEngine_;
    // The defringe program with its switches fixed, one build per combination used.
    std::shared_ptr<ConstantUniformPrograms> fixedDefringe_;
    // The reduce and shrink copies, the edge program, the Lab pass and the
    // defringe program that reads it, with their switches fixed.
    std::shared_ptr<ConstantUniformPrograms> copyPrograms_;
    std::shared_ptr<ConstantUniformPrograms> shrinkPrograms_; // shrink by 4 from a full-size 8-bit image
    std::shared_ptr<ConstantUniformPrograms> edgePrograms_;
    std::shared_ptr<ConstantUniformPrograms> labPrograms_;
    std::shared_ptr<ConstantUniformPrograms> fromLabPrograms_;
    std::shared_ptr<RawEngine> rawEngine_;
    FrameBuffer labAnalysed_;
    FrameBuffer labRaw_;
    bool labPass_ = false; // this frame size takes the Lab pass
    FrameBuffer reduced_;
    FrameBuffer small_;
    FrameBuffer edge_;
    cv::Mat map_;
    Texture mapTexture_;
    bool mapDirty_ = false;
};

// An item's fringe settings: the render configuration's keys of the same names.
struct DefringeSettings {
    bool defringe_on = false;
    bool defringe_manual_mode = false;
    std::vector<cv::Vec3b> defringe_manual_color_total; // bytes as stored in the lists
    bool defringe_fill_color_neighbourhood = true;
    bool defringe_use_chroma_similarity = true;
};

// What the render thread knows of the frame besides the settings.
struct DefringeFrame {
    DefringeSettings settings;
    bool logProfile = false; // the source's colour profile is the maker's log profile
    bool pickerActive = false; // the preview's colour picker is on
    std::vector<cv::Vec3b> pickerPending; // picked since the picker was switched on, not merged yet
    bool raw = false; // RAW media: display gamma, a common gain and the RAW colour matrix
    float rawGain = 1.0f;
    cv::Matx33f rawMatrix = cv::Matx33f::eye();
};

// Remembers what the previous rendered job had, and rebuilds the weight map
// only when the colours (compared entry by entry, not by count), the switch,
// or the map itself (a new frame size clears it) changed.
class DefringeControl {
public:
    // Sets the pass's settings and map for this frame. True when the pass should run.
    bool prepare(Defringer& defringer, const DefringeFrame& frame);

private:
    void rebuild(Defringer& defringer, const DefringeFrame& frame, bool withPending);

    std::vector<cv::Vec3b> previousTotal_;
    std::vector<cv::Vec3b> previousPending_;
    bool previousOn_ = false;
    int previousResets_ = -1;
};

} // namespace velmor
