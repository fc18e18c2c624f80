#pragma once
// velmor::ColorAdjust, the grading grid: turns an item's twelve grading
// parameters into a 32 x 32 x 32 colour table on the CPU, once per change,
// and carries the two LUT file slots (technical and creative) that the grading
// engine uploads beside it.
//
// The grids are planar 3 x N^3 float matrices: row 0 red, row 1 green, row 2
// blue, column n = i*N^2 + j*N + k is the node (i, j, k) / (N - 1) with the red
// index slowest. `lut_vector` holds the finished table interleaved per node as
// (blue, green, red), ready for a GL_BGR upload whose fastest axis is blue.
//
// Parameter indices: 1 exposure, 2 contrast, 3 temperature, 4 tint,
// 5 highlights, 6 shadows, 7 whites, 8 blacks, 10 vibrance, 11 saturation
// (slider positions -100..100, 0 neutral); 0 and 9 are unused.
#include <mutex>
#include <string>
#include <vector>

namespace velmor {

class ColorAdjust {
public:
    enum importlut_type { LUT_TECH = 0, LUT_CREATE = 1 };
    enum curve_type { CURVE_RED = 0, CURVE_GREEN = 1, CURVE_BLUE = 2, CURVE_LUMINANCE = 3 };

    // A 3 x N^3 planar matrix (rows contiguous).
    struct Grid {
        int nodes = 0;
        std::vector<float> data;
        float* row(int r) { return data.data() + static_cast<size_t>(r) * nodes; }
        const float* row(int r) const { return data.data() + static_cast<size_t>(r) * nodes; }
        void resize(int n)
        {
            nodes = n;
            data.assign(static_cast<size_t>(3) * n, 0.0f);
        }
        bool empty() const { return data.empty(); }
    };

    ColorAdjust();
    ~ColorAdjust();
    ColorAdjust(const ColorAdjust&) = delete;
    ColorAdjust& operator=(const ColorAdjust&) = delete;

    // Builds the identity grids and table once; the argument has no effect.
    void init(bool unused = false);
    // Offers a parameter vector; a change of more than 0.01 in one entry
    // against the applied vector marks a rebuild. A vector of another length
    // is ignored (and logged); a pending change survives it.
    void setParameters(std::vector<float> parameters);
    // Rebuilds `lut_vector` when the parameters or the curves changed.
    void process();

    // Curves: an empty vector switches the curve off, 256 output levels
    // (0..255 scale) switch it on; anything else is ignored.
    void setRGBCurve(std::vector<float> curve, curve_type type);

    // LUT slots. setLUT selects a file ("None", "reset" or empty leave the slot
    // without a LUT at the next processLUT); processLUT reads the slots whose
    // path changed. A slot whose file cannot be read is emptied and its path
    // forgotten, and processLUT returns false when any read failed.
    void setLUT(const std::string& path, importlut_type slot);
    bool processLUT(float strength, bool unused = false);
    // Writes a slot's table as a .bin file (scrambled when asked). False
    // (logged) when the slot is empty or the file cannot be written.
    bool saveLUTBinary(const std::string& path, importlut_type slot, bool scramble);

    // Colour-space converters of the working grid (rows in, rows out).
    void cvtColorRGB2HSV();
    void cvtColorHSV2RGB();
    void cvtColorRGB2HSL();
    void cvtColorHSL2RGB();
    void cvtColorRGB2XYZ();
    void cvtColorXYZ2RGB();
    void cvtColorXYZ2Lab();
    void cvtColorLab2XYZ();
    void cvtColorRGB2Lab();
    void cvtColorLab2RGB();
    void cvtColorRGB2YUV();
    void cvtColorYUV2RGB();
    void cvtColorRGB2YIQ();
    void cvtColorYIQ2RGB();

    // Tone operators (read `params`, rewrite the working grid).
    void adjustBlacksWhites();
    void adjustShadowsHighlightsLab(bool toLab, bool toRGB);
    void adjustContrastLab(bool toLab, bool toRGB);
    void adjustExposureHSV();
    // Tone variants without callers in the processing order.
    void adjustExposure();
    void adjustContrast();
    void adjustContrastYUV(bool toYUV, bool toRGB);
    void adjustShadowsHighlights();
    void adjustShadowsHighlightsYUV(bool toYUV, bool toRGB);
    // Colour operators.
    void adjustTemperature();
    void adjustTint();
    void adjustVibrance();
    void adjustSaturation();
    void adjustRGBCurve(int type);

    // Fields (the grading engine reads `lut_vector` and the slot tables).
    int grid_size = 32;
    std::vector<float> lut_vector;
    int lut_tech_size = 0;
    std::vector<float> lut_tech_table;
    int lut_tech_type = 0;
    int lut_create_size = 0;
    std::vector<float> lut_create_table;
    int lut_create_type = 0;
    int param_count = 12;
    Grid identity_grid;
    Grid working_grid;
    Grid pre_curve_grid;
    std::vector<float> params;
    std::vector<float> applied_params;
    float curve_tables[4][256] {};
    bool initialised = false;
    bool params_changed = false;
    bool curves_changed = false;
    int curve_enabled[4] { 0, 0, 0, 0 };
    bool lut_tech_changed = false;
    bool lut_create_changed = false;
    std::string lut_tech_path;
    std::string lut_create_path;
    float lut_strength = 1.0f;
    // Counts the rebuilds of `lut_vector` (init included), so an owner can
    // tell whether the table changed since it last copied it.
    int table_version = 0;
    std::mutex grading_mutex;

private:
    void applyEnabledCurves();
    void writeLutVector();
    void clampGrid(float lo, float hi);
    float param(int index) const;
};

} // namespace velmor
