#pragma once
// The program texts that belong to single engines of the snippet library
// (RawEngine, GridEngine, CvtColorEngine, CvtColorProResEngine) and the one
// place where each of their compositions is made, so that an engine and the
// library self-test compile the same text.
#include <vector>

#include "ve_cv_core/opengl/shaderlibrary.h"

namespace velmor {
namespace glsl {

// RawEngine's copy fragment: declares texture0 (sampler2D), needs the bicubic and
// area libraries in front; vflip, scale (not substituted), alpha, interpolation
// (1 bicubic, 2 area, else the texture's own filter).
extern const char* const kRawCopyFragment;
// Display fragment: declares texture0; each colour channel to the power 0.42, alpha 1.
extern const char* const kDisplayGammaFragment;
// Preview grid fragment: the GridConfig uniforms; draws lines, discards the rest.
extern const char* const kGridFragment;

// Quad vertex stage shared by every engine program: kHeader + kPassThroughQuadVertex.
std::string quadVertexSource();

// RawEngine's default program for 2-D float textures.
LibraryProgram rawCopyProgram();
// RawEngine's copy of a whole texture with nothing else to do: one lookup at TexCoord.
LibraryProgram plainCopyProgram();
// The render thread's display program of RAW media (kHeader + kDisplayGammaFragment).
LibraryProgram displayGammaProgram();
LibraryProgram gridProgram();
// CvtColorEngine's program of a conversion mode (1-4 and 6-8); an empty program
// (no fragment text) for modes without one on this platform (0, 5, others).
LibraryProgram cvtColorProgram(int mode);
// Modes 6 and 7 drawn four samples per pixel into a four-channel target a
// quarter as wide; an empty fragment for other modes.
LibraryProgram cvtColorPackedProgram(int mode);
// Decoding modes 2 and 3 reading the planes through the texture matrix
// textMatx[0] (as the plain copy reads its texture); other modes give empty texts.
LibraryProgram cvtColorMatrixProgram(int mode);
// CvtColorProResEngine's program of a mode (1 pack 8-bit, 2 pack 10-bit, 3 unpack
// 10-bit); empty for others.
LibraryProgram proResProgram(int mode);

// The programs of the correction passes and the HDR transfer conversion
// (correctionprograms.cpp): HdrConversionEngine, TCACorrectionEngine,
// LensShadingEngine and the Defringer's edge and defringe programs.
LibraryProgram hdrConversionProgram();
LibraryProgram tcaCorrectionProgram();
LibraryProgram lensShadingProgram();
LibraryProgram defringeEdgeProgram();
LibraryProgram defringeProgram();
// The defringe in two programs after the edge map (read by texels): the Lab
// of every texel (and the pixel as it is, into a second target), then the
// pixels rebuilt, reading the samples' Lab from the first (together the
// pixels of defringeProgram on inputs whose texels are fetched at their
// centres).
LibraryProgram defringeEdgeTexelProgram();
LibraryProgram defringeLabProgram();
LibraryProgram defringeFromLabProgram();
LibraryProgram defringeShrinkProgram();
std::vector<LibraryProgram> correctionPrograms();

// Every composition above, as the self-test compiles them.
std::vector<LibraryProgram> enginePrograms();

} // namespace glsl
} // namespace velmor
