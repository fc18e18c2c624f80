#pragma once
// Which groups of the settings pages apply to an item, as functions of its
// edit configuration. Stateless; callable from any thread.

struct RenderConfig;

class SettingParamManager {
public:
    // Colour page: group 1 is the colour adjustment, which applies to videos
    // of every kind but the stereo camera's 3D media, unless the first file is
    // a DNG. Other groups are not decided here yet and never apply.
    static bool isColorGroupValidate(const RenderConfig& config, int group);
};
