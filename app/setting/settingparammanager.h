#pragma once
// Which groups of rows of the settings pages apply to an item, as functions of
// its edit configuration. Each page has a group count, a per-group rule and an
// "any group applies" answer that decides whether the page's button is shown.
// Stateless; callable from any thread (they read the configuration passed in
// and the edition the program was built for).

struct RenderConfig;

class SettingParamManager {
public:
    // Stabilisation: 0 stabilisation mode, 1 visual enhancement.
    static int getStabGroupCount();
    static bool isStabGroupValidate(const RenderConfig& config, int group);
    static bool isStabValidate(const RenderConfig& config);

    // Media processing: 0 defringe, 1 VR180 mask and inversion, 2 unused,
    // 3 video frame rate, 4 stereo output mode; group 5 (AI denoise) lies
    // outside the count and is asked by the page alone.
    static int getMediaProcGroupCount();
    static bool isMediaProcGroupValidate(const RenderConfig& config, int group);
    static bool isMediaProcValidate(const RenderConfig& config);

    // Stitching: 0 calibration, 1 stitching mode, 2 stitching enhancement.
    static int getStitGroupCount();
    static bool isStitGroupValidate(const RenderConfig& config, int group);
    static bool isStitValidate(const RenderConfig& config);

    // Dashboard: one group, the whole page.
    static int getDashboardGroupCount();
    static bool isDashboardGroupValidate(const RenderConfig& config, int group);
    static bool isDashboardValidate(const RenderConfig& config);

    // Colour: 0 colour space, style, LUT and strength; 1 colour adjustment.
    static int getColorGroupCount();
    static bool isColorGroupValidate(const RenderConfig& config, int group);
    static bool isColorValidate(const RenderConfig& config);

    // Audio: one group, the whole page.
    static int getAudioGroupCount();
    static bool isAudioGroupValidate(const RenderConfig& config, int group);
    static bool isAudioValidate(const RenderConfig& config);

    // Logo: one group, the whole page.
    static int getLogoGroupCount();
    static bool isLogoGroupValidate(const RenderConfig& config, int group);
    static bool isLogoValidate(const RenderConfig& config);
};
