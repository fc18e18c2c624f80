#pragma once
// The application-wide signal hub: panels that hold no reference to one
// another talk through its signals. It has no slots and keeps one flag, whether
// the media list is empty.

#include "app/project/data/renderconfig.h"

#include <QImage>
#include <QObject>
#include <QString>

// A cell of the GPS dashboard, by the GpsSwitch member that holds it.
enum eGpsItem : int32_t {
    GPS_ITEM_LOGO = 0, // logoIcon
    GPS_ITEM_DATE = 1,
    GPS_ITEM_TIMER = 2,
    GPS_ITEM_SPEEDOMETER = 3,
    GPS_ITEM_ROUTE = 4, // gpsRoute
    GPS_ITEM_LAT_LON = 5, // latAndLon
    GPS_ITEM_DISTANCE = 6,
    GPS_ITEM_ELEVATION = 7,
    GPS_ITEM_SLOPE = 8,
};
Q_DECLARE_METATYPE(eGpsItem)

class VeSignaler : public QObject {
    Q_OBJECT
public:
    // The single hub, created on the first call.
    static VeSignaler* instance();

    // Emits mediaEmpty only when the value changes.
    void setMediaEmpty(bool empty);
    bool isMediaEmpty() const { return m_mediaEmpty; }

signals:
    void mediaEmpty(bool empty);

    // Show (true) or hide the editor window's loading state.
    void sig_mainwinow_loading(bool loading);
    // Paint the GPS dashboard of the configuration at the given second into
    // the image; connected directly, so painting is done when the emit returns.
    void sig_paintGpsImage(QImage& image, const RenderConfig& config, double seconds);

    // Logo list changes made by undo and redo.
    void sig_addLogo(const QString& path);
    void sig_deleteLogo(const QString& path);
    // Place a dashboard cell.
    void sig_setGpsCellPos(eGpsItem item, RenderConfig::GpsCellInfo& info);

    // Key frames, by frame index.
    void sig_addKeyFrame(int frame);
    void sig_addKeyFrameInfo(const RenderConfig::KeyFrame& keyFrame);
    void sig_deleteKeyFrame(int frame);
    void sig_moveKeyFrame(int from, int to);
    void sig_chageKeyFrameInfo(int frame, const RenderConfig::MainViewParams& view);

    // Tracking segments of the timeline.
    void sig_addAiTrack(const RenderConfig::TrackingSegment& segment);
    void sig_deleteAiTrack(int index);
    void sig_deleteAiTrackWithViewParams(int index, const RenderConfig::MainViewParams& view);
    void sig_aiTrackChangeStart(const RenderConfig::TrackingSegment& segment);
    void sig_aiTrackChangeEnd(const RenderConfig::TrackingSegment& segment);
    void sig_resetTimelineBar();

private:
    explicit VeSignaler(QObject* parent = nullptr);

    bool m_mediaEmpty = true;
};
