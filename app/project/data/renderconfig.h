#pragma once
// The edit state of one imported item (RenderConfig) and the small records
// nested in it. Plain values with member-wise copy; the embedded SourceInfo
// shares its metadata and IMU records with every copy. Member names are the
// project file's keys unless marked as not saved.

#include "app/project/data/sourceinfo.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include <cstdint>
#include <string>
#include <vector>

// Colours of manual defringing.
struct _DefringeInfo {
    std::vector<cv::Vec3b> colors; // removed colours; saved as "defringe_manual_color_total"
    std::vector<cv::Vec3b> picked_colors; // picked in the preview, in pick order; not saved
};

struct RenderConfig {
    // The view of one view mode, degrees.
    struct MainViewParams {
        float roll = 0.0f;
        float pitch = 0.0f;
        float yaw = 0.0f;
        float fov = 110.0f;
        float center_pos = -0.4f; // projection centre; the preview keeps it within -1 to 0
        float projection_weight = 0.0f;
        float smooth_param = 20.0f;
    };

    // A view fixed at one frame.
    struct KeyFrame {
        MainViewParams main_view;
        int32_t smooth_mode = 4; // easing of the transition, 0 to 4
        int32_t frm_idx = 0;
        bool is_tracking_frame = false; // produced by AI tracking
    };

    struct TrackingFrame {
        MainViewParams main_view;
        int32_t frm_idx = 0;
    };

    // One AI tracking segment.
    struct TrackingSegment {
        std::vector<TrackingFrame> trackframes;
        cv::Rect preprare_bbox; // object box where tracking starts
        int32_t trk_stab_mode = 0;
        int32_t start_idx = 0;
        int32_t end_idx = 0;
        int32_t valid_start_idx = 0; // inclusive range of valid tracking results
        int32_t valid_end_idx = 0;
    };

    // A speed ramp over start_idx..end_idx: mode 1 slows down, 2 speeds up by speed_ratio.
    struct SpeedEffect {
        int32_t speed_mode = 0;
        int32_t speed_ratio = 1;
        int32_t start_idx = 0;
        int32_t end_idx = 0;
    };

    // The view of the VR-style display, degrees.
    struct VRDisplayParams {
        float pitch = 0.0f;
        float yaw = 0.0f;
        float h_fov = 100.0f; // the mouse wheel keeps it within 20 to 120
    };

    // Visible window of the flat display of the equirectangular view (not saved).
    struct NormalDisplayParams {
        float center_x = 0.5f; // fraction of the frame
        float center_y = 0.5f;
        float scale = 1.0f; // visible fraction, 0.05 to 1
    };

    // One element of the GPS dashboard, placed relative to the output frame.
    struct GpsCellInfo {
        bool enable = false;
        float x = 0.0f;
        float y = 0.0f;
        float w = 0.0f;
        int32_t alignHorz = 0; // Qt alignment flags
        int32_t alignVert = 0;
    };

    struct GpsSwitch {
        bool is_enable = true; // the dashboard as a whole
        GpsCellInfo logoIcon;
        GpsCellInfo date;
        GpsCellInfo speedometer;
        GpsCellInfo timer;
        GpsCellInfo compass;
        GpsCellInfo gpsRoute;
        GpsCellInfo latAndLon;
        GpsCellInfo distance;
        GpsCellInfo elevation;
        GpsCellInfo slope;
    };

    enum StereoMode : int32_t {
        STEREO_MODE_NONE = 0, // reported as mono
        STEREO_MODE_MONO = 1,
        STEREO_MODE_SIDE_BY_SIDE = 2,
        STEREO_MODE_HALF_SIDE_BY_SIDE = 3,
        STEREO_MODE_TOP_BOTTOM = 4,
        STEREO_MODE_PARALLEL_VIEW = 5,
    };

    enum ProjectionMode : int32_t {
        PROJECTION_PLANAR = 2, // reframed
        PROJECTION_EQUIRECTANGULAR = 3,
        PROJECTION_CYLINDRICAL = 4, // reframed
    };

    enum StabilizationMode : int32_t {
        STAB_OFF = 0,
        STAB_ANTI_SHAKE = 1, // horizon stabilisation with gravity_correction
        STAB_FULL_LOCK = 2,
    };

    enum NoiseReductionLevel : int32_t {
        NOISE_REDUCTION_OFF = 0,
        NOISE_REDUCTION_LOW = 1,
        NOISE_REDUCTION_MEDIUM = 2,
        NOISE_REDUCTION_HIGH = 3,
    };

    bool isEquiMode() const { return proj_mode == PROJECTION_EQUIRECTANGULAR; }
    // First tracking segment whose valid range holds cur_frm_idx (or frame); -1 when none.
    int getTrackingSegmentIndex() const { return getTrackingSegmentIndex(cur_frm_idx); }
    int getTrackingSegmentIndex(int frame) const;
    // Default parallax_adjust of a stereo-camera item from its metadata's distance value.
    static int getZELKOParallax(unsigned int distance, bool isVideo);

    QString rig_fn = QString("");
    std::vector<KeyFrame> keyframes_equi;
    MainViewParams mainview_params_equi;
    VRDisplayParams vrdisplay_params;
    NormalDisplayParams normaldisplay_params; // not saved
    std::vector<KeyFrame> keyframes;
    MainViewParams mainview_params_reframe;
    bool gravity_correction = true;
    bool optical_flow_on = true;
    bool with_optical_flow_on = true; // the user's choice, kept while dive mode overrides it
    bool use_dynamic_stitch = false;
    bool with_dynamic_stitch = false;
    bool use_closeup_optimization = false;
    bool use_advanced_stitch_options = false;
    bool use_shell_optimization = true;
    int32_t seam_width = 0;
    GpsSwitch gps_switch;
    bool use_mask = false;
    bool use_cylinder_projection_mode = false; // true while proj_mode is 4
    int32_t lens_cover_mode = -1; // 0 normal, 1 dive, 2 lens protectors; -1 the metadata's default
    int32_t lsc_mode = -1; // lens shading: 0 off, above 0 on; -1 the metadata's default
    int32_t stereo_mode = STEREO_MODE_SIDE_BY_SIDE;
    bool do_flip = false;
    int32_t parallax_adjust = 0;
    int32_t parallel_eye_translation = 0;
    bool show_3Dpreview = false;
    bool do_rectification = false;
    int32_t proj_mode = PROJECTION_EQUIRECTANGULAR;
    bool use_key_frames = true;
    int32_t stab_mode = STAB_OFF;
    bool use_visual_stab = false;
    bool color_correction_on = false;
    bool ai_denoise = false; // not saved
    bool deepisp_preview = false;
    bool defringe_on = false;
    bool defringe_manual_mode = false;
    _DefringeInfo defringe_info;
    bool defringe_fill_color_neighbourhood = false;
    bool defringe_use_chroma_similarity = false;
    float aspect_ratio = 16.0f / 9.0f;
    float aspect_ratio_equi = 0.0f;
    float aspect_ratio_reframe = 0.0f;
    int32_t dst_width = 0;
    int32_t dst_height = 0;
    int32_t track_width = 1920;
    int32_t track_height = 1080;
    bool wind_noise_reduction = false;
    int32_t noise_reduction_level = NOISE_REDUCTION_OFF;
    SourceInfo source_info; // not saved
    double fps = 30.0; // output rate when em_videoType is not 0
    int32_t em_videoType = 0; // 0 the item's rate; 1 23.976 ... 10 120, 11 3 fps
    std::vector<SpeedEffect> speed_effects;
    int32_t cur_frm_idx = 0;
    int32_t start_frm_idx = 0;
    int32_t end_frm_idx = 0;
    std::vector<TrackingSegment> track_segments;
    int32_t track_segment_idx = -1;
    int32_t track_frame_step = 1; // not saved; while tracking only multiples of it are rendered
    int32_t frame_step = 1; // not saved
    bool use_lut = true;
    QStringList lut_files; // not saved
    QString cur_LUT;
    float lut_strength = 1.0f;
    bool use_color_adjust = false;
    std::vector<float> color_adjust_params = std::vector<float>(12, 0.0f);
    int32_t output_color_space = 0; // 0 SDR Rec.709, 1 log, 2 HDR Rec.2020 HLG
    std::string logo_path;
    bool logo_is_top = false;
    float logo_rotation = 0.0f;
    float logo_fov = 30.0f;
    int32_t refIdx = 0; // reference frame of a RAW burst
};

Q_DECLARE_METATYPE(_DefringeInfo)
Q_DECLARE_METATYPE(RenderConfig::MainViewParams)
Q_DECLARE_METATYPE(RenderConfig::KeyFrame)
Q_DECLARE_METATYPE(RenderConfig::TrackingFrame)
Q_DECLARE_METATYPE(RenderConfig::TrackingSegment)
Q_DECLARE_METATYPE(RenderConfig::SpeedEffect)
Q_DECLARE_METATYPE(RenderConfig::VRDisplayParams)
Q_DECLARE_METATYPE(RenderConfig::NormalDisplayParams)
Q_DECLARE_METATYPE(RenderConfig::GpsCellInfo)
Q_DECLARE_METATYPE(RenderConfig::GpsSwitch)
Q_DECLARE_METATYPE(RenderConfig)
