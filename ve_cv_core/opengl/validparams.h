#pragma once
// Keeping a reframed flat view inside the valid part of the sphere: the border
// of the output view (a planar view blended toward a cylindrical one by
// `output.projection_weight`), turned by the view angles, must stay within the
// longitudes -90 to 90 degrees; otherwise the angles, the field of view or
// both are scaled down in steps of 0.3 percent until it does.
//
// The view fields are those of `StitchParams::output`: `fov` (field of view
// along the longer side, degrees), `ratio` (width / height), `roll`, `pitch`,
// `yaw` (degrees) and `pos_offset`. Only the angles change, not `rotation`:
// callers build the view rotation from the corrected angles.
#include <memory>

#include <opencv2/core/matx.hpp>

namespace velmor {

struct StitchParams;
class Projector;

enum ValidParamUpdateMode {
    UPDATE_ALL = 0, // angles, field of view and viewpoint offset
    UPDATE_ORIENTATION = 1, // angles only
    UPDATE_FOV = 2, // field of view and viewpoint offset only
};

// target = source with the corrections applied; `extra` turns both views after
// their own angles (callers pass the identity). The last argument is not read.
// An unknown mode copies source unchanged (and warns); when even a factor of
// 0 does not fit, the values of factor 0 are kept and a warning is logged.
void generateValidParams(
    const StitchParams& source, StitchParams& target, cv::Matx33d extra, ValidParamUpdateMode mode, int unused = 0);

// True when every point of the view's border (nx + 1 points along the top and
// bottom edges, ny - 1 inside the left and right edges when ny >= 2, inset by
// `margin` of the size) lands inside the target image. With a second view the
// ray of each point is turned toward the second view's ray by `weight` of the
// angle between them. No points at all count as valid.
bool isContourValid(int nx, int ny, float margin, std::shared_ptr<Projector> target, std::shared_ptr<Projector> view,
    std::shared_ptr<Projector> view2, float weight);

// Turns a toward b by the fraction t of the angle between them (a and b unit
// vectors). Where b equals a (or is opposite), out is a.
void slerp(const float a[3], const float b[3], float& outX, float& outY, float& outZ, float t);

} // namespace velmor
