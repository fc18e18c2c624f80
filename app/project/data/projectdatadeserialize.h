#pragma once
// Reading of the project folder files. Reading never fails on bad content:
// a value of the wrong type or out of range keeps its fallback.

#include "app/project/data/projectdata.h"
#include "app/project/data/renderconfig.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

#include <functional>

class ProjectDataDeserialize : public QObject {
    Q_OBJECT
public:
    explicit ProjectDataDeserialize(QObject* parent = nullptr);

    // Reads dir + "/" + fileName; false (with a log line naming the file and
    // the parser's error) when it cannot be opened, is no regular file (a
    // symbolic link is not followed), is larger than kMaxFileBytes, is not
    // JSON or its top level is not an object. `json` then keeps its content.
    bool readJsonFromFile(QJsonObject& json, QString dir, QString fileName);
    // The largest project or item file read. A project file lists paths (tens
    // of kB for hundreds of items); an item file holds one item's settings
    // (a few kB) and its tracked views, some 500 bytes per tracked frame, so
    // that 16 MiB keeps a run of 33,000 tracked frames (18 minutes at 30
    // frames a second). A parse of a hostile file of that size stays within
    // seconds and a few hundred MiB.
    static constexpr qint64 kMaxFileBytes = 16LL * 1024 * 1024;
    // Why the last readJsonFromFile failed ("not a regular file but a named
    // pipe", "not valid JSON: ...", an error of the system), for the user;
    // empty after success.
    QString errorString() const { return m_errorString; }
    // Whether the last readJsonFromFile failed because nothing is at the path.
    bool fileMissing() const { return m_fileMissing; }
    // Whether it failed for a cause that passes (too many open files, an
    // interrupted call): the file itself may be sound and is to be left as
    // it is.
    bool passingFailure() const { return m_passingFailure; }

    // Test seam: runs with the path before each file is opened (a test
    // blocks in it as on a share that stopped answering) and returns 0, or
    // an errno value that the open then fails with. Empty removes it.
    using OpenHook = std::function<int(const QString& path)>;
    static void setOpenHookForTest(OpenHook hook);

    bool deserialProjectData(ProjectData& data, QJsonObject json);
    bool deserialProjectItemData(ProjectItemData& item, QJsonObject json);
    bool deserialProjectOutputParams(OutputParams& params, QJsonObject json);

    bool deserialRenderConfig(RenderConfig& config, QJsonObject json);
    bool dserialMainViewParams(RenderConfig::MainViewParams& view, QJsonObject json);
    bool deserialKeyFrame(RenderConfig::KeyFrame& frame, QJsonObject json);
    bool deserialTrackingFrame(RenderConfig::TrackingFrame& frame, QJsonObject json);
    bool deserialTrackingSegment(RenderConfig::TrackingSegment& segment, QJsonObject json);
    bool deserialSpeedEffect(RenderConfig::SpeedEffect& effect, QJsonObject json);
    bool deserialVRDisplayParams(RenderConfig::VRDisplayParams& params, QJsonObject json);
    bool deserialGpsParams(RenderConfig::GpsSwitch& gps, QJsonObject json);
    bool deserialGpsCellInfo(RenderConfig::GpsCellInfo& cell, QJsonObject json);
    bool deserialDefringeManualParams(std::vector<cv::Vec3b>& colors, QJsonArray json);
    bool deserialColorAdjustParams(std::vector<float>& values, QJsonArray json);

    // Path rules for values taken from files: a plain file name (no folder
    // part, not "." or "..") and an absolute path without ".." parts.
    static bool isPlainFileName(const QString& name);
    static bool isSafeAbsolutePath(const QString& path);

private:
    QString m_errorString;
    bool m_fileMissing = false;
    bool m_passingFailure = false;
};
