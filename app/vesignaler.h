#pragma once
// The application-wide signal hub: panels that hold no reference to one
// another talk through its signals. It has no slots and keeps one flag, whether
// the media list is empty.

#include "app/project/data/renderconfig.h"
#include "app/project/data/sourceinfo.h"
#include "app/renderdata.h"
#include "app/vemainuitype.h"
#include "app/vecachetypes.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QStringList>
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
    // Page switching and application state.
    void sig_mainUi_change(EM_MAINUI_TYPE type);
    void mediaEmpty(bool empty);
    void sig_stabEnhancing(bool enhancing);
    void sig_canExit();
    void sig_exitRender();
    void taskCountChange(int finished, int total);
    void sig_addOneRenderTask(const RenderData& task);

    // Editor-window feedback. Show (true) or hide the editor window's loading state.
    void sig_mainwinow_loading(bool loading);
    void sig_mainwinow_loading_progress(int index, int count);
    void sig_mainwinow_progress(bool show, const QString& text, int value);
    void sig_mainwinow_progress_Pos(int step);
    // Cover (true) or uncover the editor window; a null rectangle means the whole window.
    void sig_mainwinow_mask(bool show, const QRect& area);
    void sig_previewWidget_fullscreen(bool fullscreen);
    void sig_showInformation(const QString& text);
    void sig_hideFov();

    // Import and items.
    void sig_importFile();
    void sig_importFiles(const QStringList& files);
    void sig_choosePreview(QObjectUserData* item);
    void sig_activeSource(int index);
    void sig_deleteCurSource();
    void sig_iconStitchStart(const SourceInfo& info);
    void sig_iconStitchFinished(const SourceInfo& info);
    void sig_iconStitchFailed(const SourceInfo& info);

    // View changes of the preview.
    void sig_reframeUpdateViewParam(const RenderConfig::MainViewParams& view);
    void sig_deleteKeyPoints(int sourceIndex);
    void sig_defaultSwitchPerspective();
    void sig_panormaActive(bool active);
    void sig_colorPicker(bool on);

    // Logo list changes made by the user.
    void sig_manualAddLogo(const QString& path);
    void sig_manualDeleteLogo(const QString& path);
    // An asynchronous result-cache write ended (emitted on a pool thread).
    void sig_cacheWriteComplete(const QString& path, eCacheType type, eChacheErrorCode code);
    // Paint the GPS dashboard of the configuration at the given second into
    // the image; connected directly, so painting is done when the emit returns.
    void sig_paintGpsImage(QImage& image, const RenderConfig& config, double seconds);

    // Logo list changes made by undo and redo.
    void sig_addLogo(const QString& path);
    void sig_deleteLogo(const QString& path);
    // The renderer read a logo file for drawing (emitted on the render
    // thread, once for each read: a logo is read again only when its path or
    // its file changed). `fault` is 0 when the logo is drawn, else why it is
    // not (LogoPicture::Fault); `size` is the size the file's header claims.
    void sig_logoRead(const QString& path, int fault, const QSize& size);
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
