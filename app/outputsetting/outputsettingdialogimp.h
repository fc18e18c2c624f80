#pragma once
// The export task builder: for one selected item and the answers of the
// export page of its family, works out size, folder, name, formats, frame
// rate, audio and metadata options, remembers them in the project's slot of
// that page and queues the task in the render task dialog.
//
// The page is read on the GUI thread into a plain record (PageAnswers); the
// build itself may run on a pool thread. Everything that touches the queue
// or the project (unique names, the slot, the hand-over) runs on the
// builder's own (GUI) thread through blocking calls, so a pool build never
// reads widgets and the GUI must never wait on a build.

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class AbstractOutputSettingPage;
class QSize;
class RenderTaskDialog;
class OutputSettingDialogImp;
struct RenderConfig;
struct OutputInfo;
struct OutputParamSlot;

// Everything the builder asks an export page, answered at one moment.
struct PageAnswers {
    bool useOriginResolution = true;
    int resolutionWidth = 0;
    int resolutionHeight = 0;
    int format = 0;
    int dngFormat = -1;
    int bmffFormat = 5;
    bool outputVideo = true;
    int bitrate = 0;
    int bitrateType = 0;
    int proRes = 0;
    bool youTubeMetaData = false;
    bool ambisonics = false;
    bool mute = false;
    bool gpxFile = false;
    bool fileNameDefault = true;
    QString fileName;
    bool exportPathDefault = true;
    QString exportPath;
    bool unstitchedPano = false;
    int selectedCount = 0; // items selected in the import panel

    // GUI thread only.
    static PageAnswers fromPage(AbstractOutputSettingPage* page, int selectedCount);
};

class OutputSettingDialogImpPrivate {
public:
    explicit OutputSettingDialogImpPrivate(OutputSettingDialogImp* owner);

    bool addOrvane360Task(const PageAnswers& page, int sourceIndex);
    bool addOrvaneZelkoTask(const PageAnswers& page, int sourceIndex);
    static QSize getOrvaneZelkoResolution(const RenderConfig& config);
    void handleImageData(const RenderConfig& config);
    void handleVideoData(const RenderConfig& config);
    // The item's configuration copy and a fresh task identity; false (logged)
    // without a task dialog.
    bool startTask(const char* builder, int sourceIndex, RenderConfig& config, OutputInfo& info);
    // Makes the name unique, writes the project's slot and queues the task.
    void queueTask(const RenderConfig& config, OutputInfo& info, const OutputParamSlot& formats);
    // Runs `work` on the builder's thread and returns when it is done.
    void onOwnerThread(const std::function<void()>& work);

    OutputSettingDialogImp* q;
    RenderTaskDialog* renderTaskDialog = nullptr;
};

class OutputSettingDialogImp : public QObject {
    Q_OBJECT
public:
    explicit OutputSettingDialogImp(QObject* parent = nullptr);
    ~OutputSettingDialogImp() override;

    void setTaskDialog(RenderTaskDialog* dialog);
    // GUI thread: reads the page now and builds the task.
    // Both answer whether a task was queued.
    bool addTask(AbstractOutputSettingPage* page, int sourceIndex, bool is360);
    // Any thread: builds the task from answers read earlier.
    bool addTask(const PageAnswers& page, int sourceIndex, bool is360);
    // Stamps the export choices of the items into the usage record.
    void handleExportData(const QList<int>& indexes);

    // The output size rule of ProRes: width to the nearest multiple of 48,
    // height scaled with it and kept even.
    static QSize proResSize(const QSize& size);
    // The name as queued: outer blanks trimmed, then every blank removed.
    static QString cleanFileName(const QString& name);
    // Folder name of an image sequence: the first three "_" parts of the
    // base name (up to its first dot), or the whole base name.
    static QString sequenceStem(const QString& firstFile);

private:
    friend class OutputSettingDialogImpPrivate;
    std::shared_ptr<OutputSettingDialogImpPrivate> d;
};
