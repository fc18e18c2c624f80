#pragma once
// Private part of ImportWidgetImp: the file checks, the classification and
// the configuration of a new item. Included by the tests.

#include "app/import/importwidgetimp.h"

#include <QSize>

namespace velmor {
struct OrvaneMetadata;
}

// How importMediaList treats a task, from its first group.
struct ImportClassification {
    SourceInfo::MediaType type = SourceInfo::MEDIA_TYPE_NONE;
    bool checkAll = true; // every file is checked, else only the first one
    bool memoryRule = false; // the bracketed series must fit into memory
};

class ImportWidgetImpPrivate {
public:
    explicit ImportWidgetImpPrivate(ImportWidgetImp* owner);

    static ImportClassification classify(const QList<QStringList>& mediaList);
    bool checkFile(const QString& path, EM_IMPORT_ERROR_CODE& code, velmor::OrvaneMetadata& metadata);
    static bool checkSize(const QString& path, const QSize& size);
    static bool getPhotoResolution(const QString& path, int& width, int& height);
    void configure(const ImportTaskData& task, const velmor::OrvaneMetadata& metadata, SourceInfo::MediaType type);
    void handleImportData(const SourceInfo& info, ImportWidgetImp::EM_IMPORT_TYPE type);
    void addImportData(const SourceInfo& info, ImportWidgetImp::EM_IMPORT_TYPE type);

    // Runs `call` while the panel is there (see ImportWidgetImp::setOwnerGuard).
    bool whileOwned(const std::function<void()>& call) const;

    ImportWidgetImp* q;
    int importType = -1; // EM_IMPORT_TYPE of the latest user action
    ImportWidgetImp::OwnerGuard ownerGuard; // set before the first import
    std::function<void()> projectSaver; // likewise
};
