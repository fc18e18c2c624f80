#pragma once
// The programs of the reprojection engines, assembled from the snippet
// library: the general reprojection engine (WarperEngine, quad and grid), the
// single and stereo fisheye warpers, the stereo edit view, the live VR view and
// the stereo stabilisation mesh. Each engine compiles the text made here, and
// the shader self-test compiles the same texts.
#include <vector>

#include "ve_cv_core/opengl/shaderlibrary.h"

namespace velmor {
namespace glsl {

// Geometry stage shared by the grid programs whose source is an equirectangular
// panorama: a triangle with one corner more than 0.75 away in u from both
// others straddles the longitude border and is drawn twice, once with that
// corner moved by one and once with the two others moved by one; both copies
// are flagged (`seam_copy`), and their fragments outside u 0..1 are discarded
// so that each copy draws only its own side. Inputs TexCoord_v, point_valid_v,
// weight_crystalball_v; outputs TexCoord, point_valid, weight_crystalball,
// seam_copy.
extern const char* const kSeamSplitGeometry;

// WarperEngine. Quad: the mapping per fragment; grid: per vertex with the seam
// geometry stage. Empty fragment text for a combination without a program
// (texture type other than 0, interpolation above 2).
LibraryProgram warperQuadProgram(int interpolation_type, int texture_type);
LibraryProgram warperGridProgram(int interpolation_type, int texture_type);

LibraryProgram singleFisheyeProgram();
LibraryProgram stereoFisheyeProgram();
LibraryProgram zelkoEditProgram();
LibraryProgram vrDisplayLiveProgram();
LibraryProgram zelkoStabilizeProgram();

// Every program above (each supported selector pair of WarperEngine).
std::vector<LibraryProgram> reprojectionPrograms();
// Adds them to the shader self-test, once; every reprojection engine calls it
// when it is made.
void registerReprojectionPrograms();

} // namespace glsl
} // namespace velmor
