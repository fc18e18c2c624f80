#pragma once
// The import logic behind the media panel: one import task (a list of file
// groups) is classified into a media type, its files are checked against
// their camera metadata, and an accepted task becomes one SourceInfo and one
// default RenderConfig in DataManager, probed by the source reader on the
// calling thread. It also keeps the import half of the usage records.

#include "app/project/data/importerrorcode.h"
#include "app/project/data/sourceinfo.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>

// One queued import.
struct ImportTaskData {
    QUuid uuid; // a new one for a new import, the item's for a restored project item
    QList<QStringList> mediaList; // the file groups; the first group's first file names the source
    bool saveProject = true; // passed to DataManager::addRenderConfig
    int index = 0; // position of the task in its batch
    int count = 0; // number of tasks of the batch
};
Q_DECLARE_METATYPE(ImportTaskData)

using ImportErrorMap = QMap<QString, EM_IMPORT_ERROR_CODE>;

class ImportWidgetImpPrivate;

class ImportWidgetImp : public QObject {
    Q_OBJECT
public:
    enum EM_IMPORT_TYPE {
        EM_IMPORT_TYPE_ICON = 0, // a control that is not a tool button
        EM_IMPORT_TYPE_BUTTON = 1, // the import tool button
        EM_IMPORT_TYPE_DRAG = 2, // files dropped on the panel
    };
    Q_ENUM(EM_IMPORT_TYPE)

    // The calibration file of a camera (type, serial number); empty when the
    // camera has no calibration worker or none was made.
    using CalibrationFileProvider = std::function<QString(int cameraType, const QString& serial)>;

    explicit ImportWidgetImp(QObject* parent = nullptr);
    ~ImportWidgetImp() override;

    // Runs one task on the calling thread; ends with exactly one importFinished.
    void importMediaList(const ImportTaskData& task);
    void setImportType(EM_IMPORT_TYPE type);
    int importType() const;
    // Records a delete in the usage records of DataManager's selected items.
    void dealWithDeleteData();

    // Where configure finds a camera's calibration file; by default the
    // calibration manager's worker of the camera type (tests may replace it).
    static void setCalibrationFileProvider(CalibrationFileProvider provider);

    // Runs `call` only while the panel that imports through this object is
    // there, holding off the panel's end meanwhile; false (and `call` does
    // not run) once the panel has gone.
    using OwnerGuard = std::function<bool(const std::function<void()>& call)>;
    // Set once, before the first import. A task that outlives its panel (left
    // behind by the panel's end while it was stuck on a read) then neither
    // probes nor adds its item, and ends with importFinished(1). Empty (the
    // default): the panel is always there.
    void setOwnerGuard(OwnerGuard guard);
    // Asks for the project to be saved once an item was added; called within
    // the owner guard, it must not block (the project's folder may lie on a
    // share that stopped answering, and the panel's end waits for the guard).
    // Set once, before the first import. Empty (the default): the task saves
    // the project itself, as it adds the item.
    void setProjectSaver(std::function<void()> saver);

    // Registers the import records with the meta-type system (once).
    static void registerMetaTypes();

signals:
    void importFinished(
        EM_IMPORT_ERROR_CODE code, int index, int count, const ImportErrorMap& errMap = ImportErrorMap());
    void sourceFileAdded(const SourceInfo& info);

private:
    friend class ImportWidgetImpPrivate;
    std::shared_ptr<ImportWidgetImpPrivate> d;
};
