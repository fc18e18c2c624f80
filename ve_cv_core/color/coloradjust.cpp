// The grading grid's data model, processing order, curves and LUT slots. The
// operators and converters are in coloradjust_ops.cpp.
#include "ve_cv_core/color/coloradjust.h"

#include <algorithm>
#include <cmath>

#include "base/velog.h"
#include "ve_common/std_utils/scrambler.h"
#include "ve_cv_core/color/lutreader.h"

namespace velmor {

namespace {
const char* const kModule = "color_adjust";

// These names select an empty slot: processLUT skips the file read for them and publishes an empty
// table, which counts as success.
bool isNoLut(const std::string& path)
{
    return path.empty() || path == "None" || path == "reset";
}
} // namespace

ColorAdjust::ColorAdjust() = default;
ColorAdjust::~ColorAdjust() = default;

// An index beyond the vector reads as neutral, so process may ask for parameters a shorter vector
// lacks. NaN is tested before the clamp because std::max(-100.0f, p) would turn it into -100, the
// full negative setting.
float ColorAdjust::param(int index) const
{
    if (index < 0 || index >= static_cast<int>(params.size()))
        return 0.0f;
    const float p = params[static_cast<size_t>(index)];
    if (std::isnan(p))
        return 0.0f;
    return std::min(100.0f, std::max(-100.0f, p));
}

// Runs its setup once; later calls return at the flag, which is set last. It gives params and
// applied_params the same length, which setParameters requires before it accepts a vector.
void ColorAdjust::init(bool)
{
    if (initialised)
        return;
    if (grid_size < 2 || grid_size > 256) {
        logE(kModule, "init", __LINE__, "grid size %d out of 2..256; 32 is used", grid_size);
        grid_size = 32;
    }
    const int n = grid_size;
    const int nodes = n * n * n;
    identity_grid.resize(nodes);
    working_grid.resize(nodes);
    lut_vector.assign(static_cast<size_t>(3) * nodes, 0.0f);
    params.assign(static_cast<size_t>(std::max(0, param_count)), 0.0f);
    applied_params = params;
    const float step = 1.0f / static_cast<float>(n - 1);
    float* r = identity_grid.row(0);
    float* g = identity_grid.row(1);
    float* b = identity_grid.row(2);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                // Red is the slowest index and blue the fastest. With n = 32, the node i = 1, j =
                // 2, k = 3 is 1024 + 64 + 3 = 1091, and its triplet in lut_vector starts at 3273
                // in the order blue, green, red.
                const size_t node = static_cast<size_t>(i) * n * n + static_cast<size_t>(j) * n + k;
                r[node] = static_cast<float>(i) * step;
                g[node] = static_cast<float>(j) * step;
                b[node] = static_cast<float>(k) * step;
                lut_vector[3 * node] = b[node];
                lut_vector[3 * node + 1] = g[node];
                lut_vector[3 * node + 2] = r[node];
            }
    lut_tech_table.clear();
    lut_create_table.clear();
    lut_tech_size = lut_create_size = 0;
    working_grid = identity_grid;
    pre_curve_grid = identity_grid;
    ++table_version;
    initialised = true;
}

void ColorAdjust::setParameters(std::vector<float> parameters)
{
    std::lock_guard<std::mutex> lock(grading_mutex);
    if (param_count <= 0 || static_cast<int>(parameters.size()) != param_count
        || applied_params.size() != parameters.size()) {
        // Ignored; a change accepted earlier and not yet processed stays pending.
        logE(kModule, "setParameters", __LINE__, "grading parameters ignored: %zu values instead of %d",
            parameters.size(), param_count);
        return;
    }
    for (float& v : parameters)
        if (std::isnan(v))
            v = 0.0f; // no position at all counts as neutral
    params_changed = false;
    // The comparison is with the vector last processed, not the last one received, so small steps
    // add up: from an applied 10, a value of 10.005 is ignored but a following 10.012 counts. One
    // differing entry accepts the whole vector, and the loop must end there because parameters has
    // been moved from.
    for (size_t i = 0; i < parameters.size(); ++i) {
        const float diff = std::fabs(applied_params[i] - parameters[i]);
        if (static_cast<double>(diff) > 0.01) {
            params_changed = true;
            params = std::move(parameters);
            return;
        }
    }
    // Back within 0.01 of the applied vector: a pending change is withdrawn,
    // so the table and the applied vector keep describing each other.
    params = applied_params;
}

// The argument order matters for NaN: std::max(lo, v) returns lo when v is NaN, so such a node
// ends at the lower limit instead of reaching the table.
void ColorAdjust::clampGrid(float lo, float hi)
{
    for (float& v : working_grid.data)
        v = std::min(hi, std::max(lo, v));
}

void ColorAdjust::applyEnabledCurves()
{
    for (int type = 0; type < 4; ++type)
        if (curve_enabled[type] != 0)
            adjustRGBCurve(type);
}

// Turns the three separate colour rows into blue, green, red triplets, the same layout init
// writes.
void ColorAdjust::writeLutVector()
{
    const int nodes = working_grid.nodes;
    lut_vector.resize(static_cast<size_t>(3) * nodes);
    const float* r = working_grid.row(0);
    const float* g = working_grid.row(1);
    const float* b = working_grid.row(2);
    for (int n = 0; n < nodes; ++n) {
        lut_vector[3 * static_cast<size_t>(n)] = b[n];
        lut_vector[3 * static_cast<size_t>(n) + 1] = g[n];
        lut_vector[3 * static_cast<size_t>(n) + 2] = r[n];
    }
}

// Brings lut_vector up to date with pending settings. A parameter change rebuilds everything,
// curves included; a curve change alone restarts from the grid saved before the curves. With
// neither pending the table and its version stay as they are.
void ColorAdjust::process()
{
    std::lock_guard<std::mutex> lock(grading_mutex);
    if (!initialised)
        return;
    if (params_changed) {
        // Each rebuild starts from the identity grid, so edits never pile up on an earlier result.
        // The operators then run in a fixed order, and those with neutral parameters are skipped.
        working_grid = identity_grid;
        const float p1 = param(1), p2 = param(2), p3 = param(3), p4 = param(4), p5 = param(5), p6 = param(6),
                    p7 = param(7), p8 = param(8), p10 = param(10), p11 = param(11);
        if (p7 != 0 || p8 != 0)
            adjustBlacksWhites();
        if (p6 != 0 || p5 != 0) {
            // When both Lab operators run, the first passes true, false and the second false,
            // true; an operator running alone passes true for both. Keep the pairs matched when
            // adding or reordering steps.
            if (p2 != 0) {
                adjustShadowsHighlightsLab(true, false);
                adjustContrastLab(false, true);
            } else {
                adjustShadowsHighlightsLab(true, true);
            }
        } else if (p2 != 0) {
            adjustContrastLab(true, true);
        }
        if (p1 != 0)
            adjustExposureHSV();
        if (p3 != 0)
            adjustTemperature();
        if (p4 != 0)
            adjustTint();
        if (p10 != 0)
            adjustVibrance();
        if (p11 != 0)
            adjustSaturation();
        // Saved before the curves and before the clamp, so a later curve change starts from the
        // same unclamped values as a full rebuild.
        pre_curve_grid = working_grid;
        applyEnabledCurves();
        clampGrid(0.0f, 1.0f);
        writeLutVector();
        // The version rises only after the new table is complete, giving users of the table a
        // number to compare.
        ++table_version;
    } else if (curves_changed) {
        // Same limits as the full rebuild, so the same settings give the same table.
        working_grid = pre_curve_grid;
        applyEnabledCurves();
        clampGrid(0.0f, 1.0f);
        writeLutVector();
        ++table_version;
    }
    curves_changed = false;
    params_changed = false;
    applied_params = params;
}

void ColorAdjust::setRGBCurve(std::vector<float> curve, curve_type type)
{
    std::lock_guard<std::mutex> lock(grading_mutex);
    const int t = static_cast<int>(type);
    if (t < 0 || t > 3 || (!curve.empty() && curve.size() != 256))
        return; // ignored; a curve set earlier and not yet processed stays pending
    if (curve.empty()) {
        // An empty curve restores the identity, where entry i holds i on a 0..255 scale, and
        // disables the channel.
        for (int i = 0; i < 256; ++i)
            curve_tables[t][i] = static_cast<float>(i);
        curve_enabled[t] = 0;
    } else {
        for (int i = 0; i < 256; ++i)
            curve_tables[t][i] = std::isfinite(curve[static_cast<size_t>(i)]) ? curve[static_cast<size_t>(i)] : 0.0f;
        curve_enabled[t] = 1;
    }
    // Set for a disabled curve as well, since the table must be rebuilt without it.
    curves_changed = true;
}

// Only records the choice; the file is read by the next processLUT. An empty path is refused here,
// so a slot is cleared by passing None or reset.
void ColorAdjust::setLUT(const std::string& path, importlut_type slot)
{
    std::lock_guard<std::mutex> lock(grading_mutex);
    if (slot != LUT_TECH && slot != LUT_CREATE) {
        logE(kModule, "setLUT", __LINE__, "[Color Adjustment] Import LUT failed: wrong type.");
        return;
    }
    if (path.empty()) {
        logE(kModule, "setLUT", __LINE__, "[Color Adjustment] Import LUT failed: null file path.");
        return;
    }
    if (path.size() >= 1024) {
        logE(kModule, "setLUT", __LINE__, "[Color Adjustment] Import LUT failed: file path too long.");
        return;
    }
    std::string& stored = slot == LUT_TECH ? lut_tech_path : lut_create_path;
    // Choosing the stored path again does nothing, even if the file has changed since; it is read
    // again only after another selection has come between or a failed read has cleared the path.
    if (stored == path)
        return;
    stored = path;
    (slot == LUT_TECH ? lut_tech_changed : lut_create_changed) = true;
}

// Works in three phases: copy the requests under the lock, read the files without it, then publish
// under the lock. The strength is stored on each call, even when no slot changed.
bool ColorAdjust::processLUT(float strength, bool)
{
    struct Pending {
        bool changed = false;
        std::string path;
        // Stays true when no file is read, so a request for no LUT goes through the success branch
        // and swaps in the empty table with type and size 0.
        bool ok = true;
        int type = 0, size = 0;
        std::vector<float> table;
    } pending[2];
    {
        std::lock_guard<std::mutex> lock(grading_mutex);
        lut_strength = strength;
        pending[0].changed = lut_tech_changed;
        pending[0].path = lut_tech_path;
        pending[1].changed = lut_create_changed;
        pending[1].path = lut_create_path;
        // Cleared together with the copy, so a setLUT that arrives during the file read raises its
        // flag again and is handled by the next call.
        lut_tech_changed = lut_create_changed = false;
    }
    // Files are read outside the lock; a slot never shows a half-read table.
    for (Pending& p : pending)
        if (p.changed && !isNoLut(p.path))
            p.ok = parseLUT(p.path, p.type, p.size, p.table);

    bool result = true;
    std::lock_guard<std::mutex> lock(grading_mutex);
    for (int s = 0; s < 2; ++s) {
        Pending& p = pending[s];
        if (!p.changed)
            continue;
        int& type = s == 0 ? lut_tech_type : lut_create_type;
        int& size = s == 0 ? lut_tech_size : lut_create_size;
        std::vector<float>& table = s == 0 ? lut_tech_table : lut_create_table;
        std::string& path = s == 0 ? lut_tech_path : lut_create_path;
        if (p.ok) {
            type = p.type;
            size = p.size;
            table.swap(p.table);
            continue;
        }
        // A file that cannot be read leaves the slot empty, never with the
        // previous file's table under the new path; selecting the path
        // again retries the read.
        logE(kModule, "processLUT", __LINE__, "[Color Adjustment] %s LUT slot emptied: %s cannot be read",
            s == 0 ? "technical" : "creative", p.path.c_str());
        type = size = 0;
        table.clear();
        // The path may have been replaced while the file was being read; clearing it only when it
        // still matches keeps the newer selection.
        if (path == p.path)
            path.clear();
        // One failed slot makes the whole call return false, but the other slot is still
        // published.
        result = false;
    }
    return result;
}

// The table is encoded under the lock, then scrambled and written after its release, so disk work
// does not hold up grading. A slot value other than LUT_CREATE selects the technical table.
bool ColorAdjust::saveLUTBinary(const std::string& path, importlut_type slot, bool scramble)
{
    std::string bytes;
    {
        std::lock_guard<std::mutex> lock(grading_mutex);
        const bool creative = slot == LUT_CREATE;
        const std::vector<float>& table = creative ? lut_create_table : lut_tech_table;
        const int size = creative ? lut_create_size : lut_tech_size;
        const int type = creative ? lut_create_type : lut_tech_type;
        if (table.empty() || size <= 0) {
            logE(kModule, "saveLUTBinary", __LINE__, "saveLUTBinary failed: the slot holds no table");
            return false;
        }
        bytes = encodeVelmorLUT(type, size, table);
    }
    // Scrambling goes into a second string that replaces the bytes only on success; a failure
    // returns before the file is written.
    if (scramble) {
        std::string scrambled;
        if (!VEEncryptor::encryptString(bytes, scrambled, VEEncryptor::getDefaultKey())) {
            logE(kModule, "saveLUTBinary", __LINE__, "saveLUTBinary failed: the table cannot be scrambled");
            return false;
        }
        bytes.swap(scrambled);
    }
    if (!writeBufferToFile(path, bytes.data(), static_cast<int64_t>(bytes.size()), false)) {
        logE(kModule, "saveLUTBinary", __LINE__, "saveLUTBinary failed: %s cannot be written", path.c_str());
        return false;
    }
    return true;
}

} // namespace velmor
