#pragma once
// Reading of the project folder files. Reading never fails on bad content:
// a value of the wrong type or out of range keeps its fallback.

#include "app/project/data/projectdata.h"
#include "app/project/data/renderconfig.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

#include <functional>
#include <optional>

class ProjectDataDeserialize : public QObject {
    Q_OBJECT
public:
    explicit ProjectDataDeserialize(QObject* parent = nullptr);

    // Reads dir + "/" + fileName; false (with a log line naming the file and
    // the parser's error) when it cannot be opened, is no regular file (a
    // symbolic link is not followed), is larger than kMaxFileBytes, is not
    // JSON, exceeds one of the parse limits below or its top level is not an
    // object. `json` then keeps its content.
    bool readJsonFromFile(QJsonObject& json, QString dir, QString fileName);
    // Reads an item file (a render configuration) as readJsonFromFile and
    // deserialRenderConfig on a default RenderConfig do together, but up to
    // kMaxItemFileBytes and with the tracked views and key frames read
    // straight into their records instead of a JSON tree; `config` becomes
    // the result. False, with `config` as it was, on the failures of
    // readJsonFromFile. With `budget`, the read also stops where it would
    // pass what is left of the project's budget (overBudget()), and what it
    // took is spent from it when it succeeds.
    struct ProjectBudget;
    bool readRenderConfigFile(RenderConfig& config, QString dir, QString fileName, ProjectBudget* budget = nullptr);

    // What one read may cost. A file is read in chunks and parsed as it
    // comes, never held whole; the studio's writer checks the same limits,
    // so whatever it saved reads back. Whatever a file holds, a read thus
    // takes at most the tree budget, the frames (twice while their array
    // grows), twice the longest token and what the parser keeps of the
    // bytes between two values (a run of spaces is cut short on its way to
    // it, so some 16 MiB of brackets, commas and words at most), some
    // 220 MiB, and time by the
    // bytes read, at most the cap: one core reads some 60 to 95 MB a second
    // of the studio's own tracked views, whose numbers are long (a 512 MiB
    // item in 6 to 9 s), 70 to 120 MB a second with short numbers, and some
    // 9 million empty frames a second (bench_app_project_files); a hostile
    // file past a limit is refused where it passes it.
    // A project file lists paths (tens of kB for hundreds of items): the
    // largest project file, and the largest file readJsonFromFile takes.
    static constexpr qint64 kMaxFileBytes = 16LL * 1024 * 1024;
    // An item file holds one item's settings (a few kB) and a tracked view
    // per tracked frame, some 460 to 520 bytes each: 512 MiB keeps a
    // recording of two hours at 60 frames a second (430,000 frames, some
    // 220 MB) tracked from end to end, twice over.
    static constexpr qint64 kMaxItemFileBytes = 512LL * 1024 * 1024;
    // Tracked views and key frames of one item file together, 32 bytes a
    // tracked view and 40 a key frame once read (64 to 80 MiB).
    static constexpr qint64 kMaxViewFrames = 2LL * 1024 * 1024;
    // The values kept as a JSON tree (everything but those frames), as an
    // estimate of what Qt's tree of them costs: 32 bytes a value or key,
    // 128 an object or array, two bytes a character of text.
    static constexpr qint64 kMaxTreeBytes = 64LL * 1024 * 1024;
    // What the open of a project reads of its item files together: every
    // item read stays within the limits above, and all of them within
    // these (the frames of some 19 recordings of two hours tracked from end
    // to end), so that the open keeps at most 320 MiB of frames and the
    // values of 256 MiB of tree besides what the item being read takes (at
    // the frame budget alone some 400 MiB in all, as measured; with the tree
    // budget spent too, its 256 MiB more), and reads for a time bounded
    // by the bytes (4 GiB, a minute or so). The writer spends the same
    // budget over the item files of a save and refuses one beyond it, so
    // that whatever it saved opens again.
    static constexpr qint64 kMaxProjectItemBytes = 4LL * 1024 * 1024 * 1024;
    static constexpr qint64 kMaxProjectViewFrames = 8LL * 1024 * 1024;
    static constexpr qint64 kMaxProjectTreeBytes = 256LL * 1024 * 1024;
    // What is left of that budget for the item files still to be read.
    struct ProjectBudget {
        qint64 bytes = kMaxProjectItemBytes; // of the files' text
        qint64 frames = kMaxProjectViewFrames;
        qint64 tree = kMaxProjectTreeBytes; // the values kept as a JSON tree, as kMaxTreeBytes counts them
        // Takes an item of that cost and is empty, or says why it does not
        // fit (and takes nothing).
        QString spend(qint64 fileBytes, qint64 viewFrames, qint64 treeBytes);
    };
    // The whole budget of one open, and of one save: the limits above, or
    // what a test set.
    static ProjectBudget projectBudget();
    // Test seam: the budget projectBudget() gives; empty restores the limits.
    static void setProjectBudgetForTest(std::optional<ProjectBudget> budget);
    // The longest text, number or word, which the parser buffers whole.
    static constexpr qint64 kMaxTokenBytes = 1024 * 1024;
    // Objects and arrays within each other.
    static constexpr int kMaxDepth = 512;
    // Empty when a reader would take `json` within the tree limits above
    // (cost, depth, longest text), else why not: what the writer checks.
    // `spent` (when given) takes what the reader would count for it.
    static QString treeLimitError(const QJsonValue& json, qint64* spent = nullptr);
    // What a project file may list: items, media and logo paths, and the
    // characters of its name, item names and paths (the writer refuses a
    // project beyond, so the start page's list keeps at most some 20 MiB a
    // project).
    static constexpr int kMaxProjectItems = 10000;
    static constexpr int kMaxProjectPaths = 100000;
    static constexpr qint64 kMaxProjectPathChars = 8LL * 1024 * 1024;
    // Empty when `data` is within the project limits above, else why not
    // ("lists more than 10000 items").
    static QString projectLimitError(const ProjectData& data);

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
    // Whether it stopped because the file would pass what is left of the
    // project's budget, or because memory ran out: the file itself may be
    // sound, and the project is not to be opened.
    bool overBudget() const { return m_overBudget; }
    bool outOfMemory() const { return m_outOfMemory; }
    // What a read that ran out of memory says.
    static QString outOfMemoryError() { return QStringLiteral("too large to read: out of memory"); }

    // Test seam: runs with the path before each file is opened (a test
    // blocks in it as on a share that stopped answering) and returns 0, or
    // an errno value that the open then fails with. Empty removes it.
    using OpenHook = std::function<int(const QString& path)>;
    static void setOpenHookForTest(OpenHook hook);

    // False, with errorString() saying why, when the record is beyond the
    // project limits (its content is then not to be used).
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

    // The frame arrays an item file hands over as it is read (defined where
    // they are read).
    struct Capture;

private:
    // Opens, reads and parses dir/fileName up to `cap` bytes into `json`,
    // with `capture` (when given) taking the frame arrays; false with the
    // error members set and logged.
    bool parseFile(QJsonObject& json, const QString& dir, const QString& fileName, qint64 cap, Capture* capture,
        ProjectBudget* budget);

    QString m_errorString;
    bool m_fileMissing = false;
    bool m_passingFailure = false;
    bool m_overBudget = false;
    bool m_outOfMemory = false;
};
