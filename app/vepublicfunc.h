#pragma once
// Helper functions shared by the application's panels and pipeline: edition
// tests, time codes, message boxes that dim the editor window, drawing and
// image helpers, hardware identifiers, export estimates and file names.

#include "app/project/data/renderconfig.h"
#include "app/vecachetypes.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <vector>

class QComboBox;
class QPainter;
class QPainterPath;
class QWidget;
class SourceInfo;
struct OutputInfo;
namespace cv {
class Mat;
}

class VePublicFunc : public QObject {
    Q_OBJECT
public:
    explicit VePublicFunc(QObject* parent = nullptr);

    // Editions: exactly one of the three holds for any build.
    static QString productName();
    static bool isDremi360Project();
    static bool isQuindleProject();
    static bool isOrvaneProject();
    // The same tests for a given product name.
    static bool isDremi360Name(const QString& name);
    static bool isQuindleName(const QString& name);

    // The edition's accent colour: #F56B00 for the second brand, else #45A4A1.
    static QColor accentColor();

    static QString getQuitString();
    static QString getCurLanguageName();
    static QString languageCode(int languageType);
    // HH:MM:SS:FF; fields of one digit get a leading zero.
    static QString getTimeWithFrameNum(long frame, double fps);
    static int getTrackSegmentIndex(const std::vector<RenderConfig::TrackingSegment>& segments, int frame);
    static bool isVr180(const SourceInfo& info);
    static bool isMainThread();
    // Waits while the calling thread keeps processing events.
    static void noBlockDelay(long ms);
    static void setVisible(QWidget* widget, bool visible);
    // Lays `widget` and every widget inside it out now, as the layout events
    // posted for them would, the innermost first: a handler that changed
    // what is shown takes the settled sizes without letting events run
    // (which could run a page switch under it).
    static void settleLayouts(QWidget* widget);
    static void hideFov();
    static void setComboBoxTrans(QComboBox* box);
    static qreal getScreenScale(QWidget* widget);
    static bool compressDir(const QString& zipFile, const QString& folder, bool recursive = true);
    static QStringList extractDir(const QString& zipFile, const QString& folder);
    // Nothing to do on this platform.
    static void disableNvidiaVSync() { }
    static void enableAcrylic(QWidget*, const QColor&) { }

    // Hardware and system identifiers, read from the /proc, /sys and /etc
    // files under `root` (the file system root unless a test passes another).
    static QString getCpuId(const QString& root = QStringLiteral("/"));
    static QString getDiskId(const QString& root = QStringLiteral("/"));
    static QString getMotherboardId(const QString& root = QStringLiteral("/"));
    static QString getCpuModel(const QString& root = QStringLiteral("/"));
    // The OpenGL renderer text recorded by the start-up's OpenGL check.
    static QString getGpuModel();
    static void setGpuModel(const QString& renderer);
    static void getHardwareInfo(
        QString& cpuId, QString& diskId, QString& motherboardId, QString& cpuModel, QString& gpuModel);
    // The machine id; only its digest (buildUuid) should leave the program.
    static QString getHardwareId(const QString& root = QStringLiteral("/"));
    static QString buildUuid(const QString& text);
    static qint64 getUsageMemory(const QString& root = QStringLiteral("/"));
    static QString getLocalIp();

    // Message boxes: the editor window is dimmed while the box is open.
    static velmor::VeMessageBox* newMessageBox(QWidget* parent);
    static void tip(const QString& title, const QString& text, velmor::EM_MESSAGEBOX_ICON icon,
        const QString& buttonText, QWidget* parent = nullptr);
    static void information(const QString& title, const QString& text, QWidget* parent = nullptr);
    static int question(const QString& title, const QString& text, QWidget* parent = nullptr);
    static int question1(const QString& title, const QString& text, QWidget* parent = nullptr);
    static int question2(const QString& title, const QString& text, QWidget* parent = nullptr, int icon = -1,
        const QStringList& styles = QStringList());
    static int question3(const QString& title, const QString& text, velmor::EM_MESSAGEBOX_ICON icon,
        const QString& okText, const QString& cancelText, QWidget* parent = nullptr);
    // Hands `text` to the windows that show notices (the editor's preview,
    // the start page); whether one of them showed it where the user sees it
    // (on the GUI thread; a receiver says so with informationShown()).
    static bool showInformation(const QString& text);
    // Called by a receiver of VeSignaler::sig_showInformation that has put
    // the text on a window the user sees.
    static void informationShown();
    // Opens the folder holding the file with the desktop's file manager.
    static void locateFile(const QString& path);

    static void drawShadow(QPainter* painter, const QPainterPath& path, const QPointF& position, qreal radius,
        const QColor& color, int penWidth);
    static void drawShadow(QPainter* painter, const QPixmap& pixmap, const QRectF& rect, qreal radius,
        const QColor& color, const QPointF& offset);
    static QPixmap getSvgPixmap(const QString& file, float scale);
    static QImage getSvgImage(const QString& file, float scale);
    static QImage MatToQImage(const cv::Mat& mat);
    // Blends a 32-bit image with alpha into an 8-bit 3-channel frame.
    static void drawImageOnMat(cv::Mat& frame, const QPoint& position, const QImage& image);

    // Export estimates and file names.
    static void getPreviewResolution(int& width, int& height, RenderConfig::ProjectionMode mode, float aspectRatio);
    static qint64 getOutputSize(const OutputInfo& output, const RenderConfig& config, int doneCount);
    static bool isAEBMemorySufficient(int frames, int width, int height, bool dng);
    // The same rule against a given physical memory size in MB.
    static bool isAEBMemorySufficient(int frames, int width, int height, bool dng, qint64 physicalMB);
    static QString getFileName(const QString& path);
    static QVector<QString> sequenceFiles(
        const QString& folder, const QString& source, const QString& suffix, int count, bool aiDenoise);

    // Result caches: one file per item key and kind in the current project's
    // "cache" folder, "Ver.<version value>." followed by the payload.
    static QString getCacheFileName(const QString& key, eCacheType type);
    // The payload, or empty with `error` set: 0 nothing cached (or too old, or
    // not a cache file, or larger than maxCacheFileBytes: logged, and the
    // file is left as it is), 1 unreadable or shorter than its header, 4 busy.
    static QByteArray readCache(const QString& key, eCacheType type, eChacheErrorCode& error);
    // The largest cache file of a kind that is read (header included).
    static qint64 maxCacheFileBytes(eCacheType type);
    // Stores a payload, replacing the file atomically. False at once when a
    // write of the same key and kind is under way (the stored result is kept)
    // or, synchronously, when the write failed. An asynchronous write reports
    // its outcome through VeSignaler::sig_cacheWriteComplete.
    static bool writeCache(const QByteArray& data, const QString& key, eCacheType type, bool async);
    static bool isCacheBusy(const QString& key, eCacheType type);
    static void setCacheBusy(const QString& key, eCacheType type, bool busy);
    static int getVersionValue(const QString& version);
    static void removeCache(const QString& key);
    static void removeAllCache();
    // The current item no longer uses the stabilisation enhancement: its
    // switch is cleared (no re-render, no save) and its preview rebuilt.
    static void removeCurrentCache();
    // The current project's folder (no trailing "/"), empty without a project;
    // installed by the project manager.
    static void setCacheProjectFolderProvider(std::function<QString()> provider);
};
