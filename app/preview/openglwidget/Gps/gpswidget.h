#pragma once
// The GPS dashboard host: a transparent widget laid over the preview picture
// with nine movable cells (logo, date, timer, speedometer, route, altitude,
// latitude and longitude, distance, slope). It feeds them per preview frame,
// saves their places with undo steps, and paints the enabled cells into
// export frames on the render thread through a separate set of cells that
// the screen never touches.
#include "app/project/data/renderconfig.h"
#include "app/project/data/renderjob.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "media_io/metadata/gpsinfo.h"

#include <QHash>
#include <QSharedPointer>
#include <QVector>
#include <QWidget>
#include <memory>
#include <mutex>
#include <optional>

class CallGate;
struct SourceInfo;

namespace gps {

class GpsCellBase;
class GpsDateWidget;
class GpsInfoWidget;
class GpsLogoWidget;
class GpsRouteWidget;
class GpsSpeedometerWidget;
class GpsTimerWidget;
class GpsValueWidget;

// The nine cells of one set, by their eGpsItem index.
struct GpsCellSet {
    GpsLogoWidget* logo = nullptr;
    GpsDateWidget* date = nullptr;
    GpsTimerWidget* timer = nullptr;
    GpsSpeedometerWidget* speedometer = nullptr;
    GpsRouteWidget* route = nullptr;
    GpsValueWidget* latLon = nullptr;
    GpsValueWidget* distance = nullptr;
    GpsValueWidget* altitude = nullptr;
    GpsValueWidget* slope = nullptr;
    GpsCellBase* byItem(int item) const;
    // Builds the nine cells with their defaults on a parent of the given size (null: parentless).
    void create(QWidget* parent, const QSize& hostSize);
    // Writes a fix's texts into the cells.
    void setGpsInfo(const velmor::GpsInfo& fix, double timerSeconds, bool flag);
};

// The texts of the export cells that depend on the language, taken on the GUI
// thread at a language change and handed to the render thread as a whole.
struct GpsExportTexts {
    QString captionFamily;
    QHash<int, QString> captions; // eGpsItem of a value cell -> caption
};

class GpsWidget : public QWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    static constexpr int kStartWidth = 1298;
    static constexpr int kStartHeight = 759;

    explicit GpsWidget(QWidget* parent = nullptr);
    ~GpsWidget() override;

    void onStitchFrameFinished(QSharedPointer<RenderJob> job);
    void applyResize();
    void applyGpsCellInfos(RenderConfig& config);
    void setGpsInfo(const velmor::GpsInfo& fix, const RenderConfig::GpsSwitch& switches, double timerSeconds, bool flag);
    static void getLat(double latitude, QString& value, QString& hemisphere);
    static void getLon(double longitude, QString& value, QString& hemisphere);
    static QString getDate(const SourceInfo& source);
    void setGpsCellOutputs(const RenderConfig::GpsSwitch& switches);
    void prepareTracking();
    void trackingEnded();
    void handleMouseTrans();
    void mainWindowResized() {}
    static bool isStatusEnable(const RenderConfig::GpsSwitch& switches);
    bool isGpsCellEnable(const GpsCellBase* cell, const RenderConfig::GpsSwitch& switches) const;
    void setGpsCellInfo(RenderConfig::GpsCellInfo& info, int x, int y, int width, QFlags<Qt::AlignmentFlag> hAlign,
        QFlags<Qt::AlignmentFlag> vAlign) const;
    // The size at which the picture (and so the host) is shown in a preview of the given size.
    static QSize calcPrevewSize(const QSize& preview, float aspectRatio);
    QSize calcPrevewSize(float aspectRatio) const;

    const GpsCellSet& cells() const { return m_cells; }
    // The export painter's own cells (read them only while no export paints).
    const GpsCellSet& exportCells() const { return *m_exportCells; }
    std::optional<velmor::GpsInfo> lastFix() const { return m_lastFix; }
    bool isPlaying() const { return m_playing; }
    bool isAiTracking() const { return m_aiTracking; }
    // The developer's fix table; the host never makes one itself.
    GpsInfoWidget* infoWidget() const { return m_infoWidget; }
    void setInfoWidget(GpsInfoWidget* widget) { m_infoWidget = widget; }

    // GUI thread: a new language; the export side picks its texts up at its next paint.
    void onLanguageChange() override;

    static RenderConfig::GpsCellInfo* cellInfo(RenderConfig::GpsSwitch& switches, int item);
    static const RenderConfig::GpsCellInfo* cellInfo(const RenderConfig::GpsSwitch& switches, int item);

public slots:
    void onCurJobTypeChange(RenderJob::JobType type);
    // Render thread: the enabled cells of config into image at the frame's time.
    void onPaintGpsImage(QImage& image, const RenderConfig& config, double seconds);
    void slot_posChanged(int x, int y, int width, QFlags<Qt::AlignmentFlag> hAlign, QFlags<Qt::AlignmentFlag> vAlign);
    void slot_setGpsCellPos(eGpsItem item, RenderConfig::GpsCellInfo& info);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent*) override {}

private:
    int itemOf(const QObject* cell) const;
    void recordStacking();

    GpsInfoWidget* m_infoWidget = nullptr;
    GpsCellSet m_cells;
    QVector<GpsCellBase*> m_cellList; // creation order
    std::optional<velmor::GpsInfo> m_lastFix;
    bool m_playing = false;
    bool m_aiTracking = false;

    // The render thread's paint requests (a direct connection) pass it; the destructor closes it first.
    std::shared_ptr<CallGate> m_paintGate;
    // Export side: its own cells, the preview size and stacking order copied
    // from the screen, and the capture dates by item; all under m_exportLock.
    std::mutex m_exportLock;
    std::unique_ptr<GpsCellSet> m_exportCells;
    QSize m_exportPreview;
    QVector<int> m_exportOrder; // eGpsItem, bottom first
    QHash<QString, QString> m_exportDates;
    // Swapped whole (atomic shared_ptr access) by the GUI thread, read once per export paint.
    std::shared_ptr<const GpsExportTexts> m_exportTexts;
    std::shared_ptr<const GpsExportTexts> m_exportTextsApplied; // under m_exportLock
};

} // namespace gps
