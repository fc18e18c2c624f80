/*
 * Helpers that decide which optional inputs of a StitchParams record a stitching program can use.
 * Each one looks at the list sizes itself and falls back in its own way: neutral gains for colour,
 * a logged refusal for the field tables, a logged switch-off for the rolling shutter. None of them
 * changes the record.
 */
#include "ve_cv_core/opengl/stitchparams.h"

#include "base/velog.h"

namespace velmor {

std::array<cv::Vec3f, 2> stitchLensDivisors(const StitchParams& params)
{
    std::array<cv::Vec3f, 2> gains { { cv::Vec3f(1.f, 1.f, 1.f), cv::Vec3f(1.f, 1.f, 1.f) } };
    if (params.lens_color_on == 0 || params.lens_colors.size() != 2)
        return gains;
    gains[0] = lensColorDivisors(params.lens_colors[0]);
    gains[1] = lensColorDivisors(params.lens_colors[1]);
    return gains;
}

bool fieldTablesUsable(const StitchParams& params, const char* module, const std::string& engine)
{
    constexpr size_t kValues = 360;
    if (params.lens_fovs.size() < 2 || params.lens_fovs[0].size() != kValues || params.lens_fovs[1].size() != kValues) {
        logE(module, "drawGeometry", __LINE__, "%s: two field tables of %zu values are needed, nothing drawn",
            engine.c_str(), kValues);
        return false;
    }
    for (int k = 0; k < 2; ++k)
        for (float v : params.lens_fovs[k])
            if (!(v > 0.f && v <= 180.f)) {
                logE(module, "drawGeometry", __LINE__, "%s: field table %d holds %f, not a half field of view",
                    engine.c_str(), k, v);
                return false;
            }
    return true;
}

bool rollingShutterActive(const StitchParams& params)
{
    if (!params.use_rolling_shutter)
        return false;
    // The limit is 9 * 80 = 720 floats; a longer list passes, its surplus being ignored here.
    if (params.rs_matrices.size() < static_cast<size_t>(9 * StitchParams::kRollingShutterBands)) {
        logW("velmor::StitchParams", "rollingShutterActive", __LINE__,
            "rolling shutter switched off: %zu matrix values, %d needed", params.rs_matrices.size(),
            9 * StitchParams::kRollingShutterBands);
        return false;
    }
    return true;
}

std::vector<float> rollingShutterTable(const std::vector<Eigen::Matrix3f>& rows)
{
    std::vector<float> table;
    table.reserve(rows.size() * 9);
    // Eigen keeps a Matrix3f as nine adjacent floats in column order, so a plain copy of m.data()
    // gives the documented layout.
    for (const Eigen::Matrix3f& m : rows)
        table.insert(table.end(), m.data(), m.data() + 9);
    return table;
}

} // namespace velmor
