#pragma once
// velmor::HdrHandle: Mertens exposure fusion of a bracket of one-lens or
// two-lens fisheye photos, and tone mapping of the fused result.
//
//   GPU path (render thread, OpenGL context current):
//       init_GL -> splitImages -> upload one texture per lens and exposure
//       -> process_GL -> release_GL
//   CPU paths:
//       process_CPU(frames, rig, dst, inputType)
//       splitImages -> preProcessForFishEye_CPU_faster -> process_CPU_faster
//   CPU tone mapping of a RAW-merged still: tonemap_CPU.
//
// Results: 0 success, -1 refused (with an error line under "Test.HDR");
// process_CPU returns 1 for a wrong exposure count. Brackets come from photo
// files, so counts, sizes, types and depths are checked before any pixel is
// read; OpenCV errors inside a call are caught and reported as -1.
#include <array>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl/superhdrengines.h"

namespace velmor {

namespace opencv {
class Rig;
}

// Raises OpenCV's assertion error (-215) for an empty list ("!images.empty()"),
// an image of another size than the first ("images[i].cols == width &&
// images[i].rows == height") or of another type ("images[i].type() == type").
void checkImageDimensions(const std::vector<cv::Mat>& images);

class HdrHandle {
public:
    // Kind of the exposures: gamma-encoded photos, or RAW developments in linear light.
    // A fixed underlying type: a value from outside the list is still a value of
    // the type, which the steps refuse with a log line.
    enum InputType : int { EM_INPUT_GAMMA = 0, EM_INPUT_LINEAR = 1 };

    // Defaults; no OpenGL call, any thread.
    HdrHandle();
    // Releases the GL buffers: drop the last handle on the thread whose context made them.
    ~HdrHandle();
    HdrHandle(const HdrHandle&) = delete;
    HdrHandle& operator=(const HdrHandle&) = delete;

    // Settings (stored as given; negative values are logged).
    void setMode(bool useHistClip, bool perLensBorder, float borderRatio);
    void setMaskValues(float a, float b, float c);
    void setMergeWeights(float contrast, float saturation, float wellExposedness);
    void setTonemapParams(float a, float b);
    void setHistThresh(float low, float high);

    // ---- GPU path ----
    // Compiles the passes and allocates the buffers for lens images of
    // width x height. False (error logged, buffers released) when a program
    // does not build, the size is too small or too large for the context, or
    // a buffer cannot be allocated.
    bool init_GL(int width, int height, bool oneFisheye, bool vertical, int outputType);
    // Fuses and tone-maps into `dst` (created at the working size when needed).
    // 0, or -1 when refused: no or too many lens vectors, a lens layout other
    // than the one of init_GL, unequal exposure counts, textures of another
    // size than init_GL's or without a GL name, fewer means than exposures, no
    // buffers, an unsupported output type.
    int process_GL(
        std::vector<std::vector<Texture>>& srcImages, FrameBuffer& dst, InputType inputType, bool oneFisheye);
    // The fusion proper into `out` (level 0 of the image pyramid). False when
    // the output type is not supported.
    bool mertensProcess_GL(std::vector<std::vector<Texture>>& srcImages, FrameBuffer& out, bool oneFisheye);
    // Frees the buffers (programs kept). Harmless when nothing was allocated.
    void release_GL();

    // ---- lens split ----
    // Appends the two lens images of every exposure (views of the frames'
    // pixels) to lensImages; sets m_circle0, m_circle1 (lens pixels) and m_means.
    int splitImages(
        const std::vector<cv::Mat>& srcImages, velmor::opencv::Rig rig, std::vector<std::vector<cv::Mat>>& lensImages);

    // ---- CPU fusion ----
    int process_CPU(const std::vector<cv::Mat>& srcImages, velmor::opencv::Rig& rig, cv::Mat& dst, InputType inputType);
    int preProcessForFishEye_CPU_faster(const std::vector<std::vector<cv::Mat>>& lensImages,
        std::vector<cv::Mat>& frames, cv::Mat& mask, bool vertical, InputType inputType, int outputType);
    int process_CPU_faster(const std::vector<cv::Mat>& srcImages, cv::Mat& dst, cv::Mat mask);
    // The fusion: dst becomes a float image of the inputs' size and channel
    // count. Raises OpenCV's assertion errors for unequal images or a channel
    // count other than 1 or 3.
    void mertensProcess_CPU(cv::InputArrayOfArrays images, cv::OutputArray dst);
    void mertensProcess_CPU_faster(cv::InputArrayOfArrays images, cv::OutputArray dst);
    int createImages(const std::vector<cv::Mat>& images, cv::Mat& dst);
    bool checkImageSizes(const std::vector<cv::Mat>& images);

    // ---- CPU tone mapping ----
    // Tone-maps a three-channel float image (clipping it in place first);
    // returns a new image whose largest value is 1 (all zero when nothing is
    // brighter than the black point). An empty matrix (error logged) for an
    // image that is not three-channel float or does not fit the layout.
    cv::Mat tonemap_CPU(cv::Mat src, int lensLayout, int histSize, float rangeLow, float rangeHigh, float refDivisor);
    // Tone-maps m_fusedImage with m_hist into an 8-bit or 16-bit picture.
    int toneMapping(cv::Mat& dst);

    // Sizes of the fusion: the border of a working size, the pyramid depth of
    // a padded shorter side (single precision, truncated: 8192 gives 12), and
    // the sizes of `levels` + 1 pyramid levels from level 0.
    static int borderFor(int width, int height, float ratio);
    static int levelsFor(int paddedShorterSide);
    static std::vector<cv::Size> levelSizes(cv::Size level0, int levels);

    // In-place draw mode of the passes (tests compare both).
    void setInPlaceMode(SuperHDREngines::InPlaceMode mode);

    // ---- state (public like a record; the pipelines read and write it) ----
    int m_imageNum = 3;
    int m_width = 0;
    int m_height = 0;
    int m_border = 0;
    bool m_useHistClip = true;
    bool m_perLensBorder = false;
    float m_borderRatio = 0.05f;
    int m_levelNum = 0;
    bool m_isVertical = false;
    bool m_glInited = false;
    std::vector<float> m_maskValues;
    std::vector<float> m_mergeWeights;
    std::vector<float> m_means;
    cv::Mat m_mask;
    float m_toneA = 3.0f;
    float m_toneB = 0.3f;
    float m_histLowThresh = 0.005f;
    float m_histHighThresh = 0.001f;
    std::vector<int> m_histChannels { 0 };
    std::vector<int> m_histSize { 30 };
    std::vector<float> m_histRange { -1.0f, 2.0f };
    float m_histBinWidth = 0.1f;
    float m_meanLevel = 0.0f;
    float m_histTotal = 0.0f;
    cv::Mat m_fusedImage;
    cv::Mat m_hist;
    unsigned int m_glInternalFormat = 0;
    unsigned int m_glFormat = 0;
    unsigned int m_glType = 0;
    InputType m_inputType = EM_INPUT_GAMMA;
    float m_gamma = 2.4f;
    int m_outputType = 0;
    std::array<float, 3> m_circle0 { { 0, 0, 0 } };
    std::array<float, 3> m_circle1 { { 0, 0, 0 } };
    SuperHDREngines m_gammaEngine;
    SuperHDREngines m_gaussPyrEngine;
    SuperHDREngines m_lapPyrEngine;
    SuperHDREngines m_residualPyrEngine;
    SuperHDREngines m_residualPyrUpEngine;
    std::vector<FrameBuffer> m_imagePyr;
    std::vector<FrameBuffer> m_weightPyr;
    std::vector<FrameBuffer> m_blendPyr;
    SuperHDREngines m_weightSumEngine;
    SuperHDREngines m_weightNormEngine;
    FrameBuffer m_weightSumBuffer;
    SuperHDREngines m_preProcessEngine;
    SuperHDREngines m_preProcessOneEngine;
    SuperHDREngines m_cropEngine;
    SuperHDREngines m_resizeEngine;
    SuperHDREngines m_toneMappingEngine;

private:
    // Black and white points and mean level of a histogram (bins as rows),
    // each bin's own share against the thresholds. False when it is empty.
    bool histogramPoints(const cv::Mat& hist, float& low, float& high);
    // Clips `fused` in place and tone-maps it into `out`, normalised by its
    // peak. With `eightBit` (parallel form only) the 8-bit picture (times 255)
    // may be made directly instead: true when it was, `out` then untouched.
    bool tonemapFused(cv::Mat& fused, bool parallelCurve, cv::Mat& out, cv::Mat* eightBit = nullptr);
    std::shared_ptr<SuperHDRScratch> m_scratch;
    // The layout init_GL prepared, and the circles as fractions of the lens
    // textures for the pre-process (m_circle0/1 stay in pixels).
    bool m_glOneFisheye = false;
    std::array<float, 3> m_glCircle0 { { 0, 0, 0 } };
    std::array<float, 3> m_glCircle1 { { 0, 0, 0 } };
};

// The tone curve T(v) = (1 - exp(-v^a / b))^(1/a) per channel.
class TonemapHandle {
public:
    TonemapHandle() = default;
    ~TonemapHandle() = default;
    // Row-parallel form for three-channel float images. 0, or -1 (dst untouched)
    // for an image that is not three-channel 32-bit float.
    int process_CPU_faster(const cv::Mat& src, cv::Mat& dst, float exponent, float refLevel);
    // Whole-image form. 0, or 1 (dst untouched) for an image that is not float.
    int process_CPU(const cv::Mat& src, cv::Mat& dst, float exponent, float refLevel);
};

} // namespace velmor
