#pragma once
// In-memory record of one project: identity, product stamp, name, dates,
// icon, items, the item shown first, custom logos and the last export
// settings of each output page. Names marked "key" are the project file's keys.

#include "app/project/data/outputinfo.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVector>

#include <cstdint>

// One item of a project.
struct ProjectItemData {
    QUuid uuid; // key; the item's SourceInfo uuid
    QString displayName; // key
    QPixmap pixmap; // thumbnail, kept beside the JSON object
    QList<QStringList> vecFilePath; // key; one list per file group
};

// The last export settings of one output page.
struct OutputParamSlot {
    bool isSet = false; // an unset slot is neither written nor read
    OutputInfo output;
    int32_t slotValue = 0; // not saved
    int32_t dngFormat = 0; // key
    int32_t heifFormat = 0; // key
};

struct OutputParams {
    OutputParamSlot zelkoPhoto; // stereo camera, photos
    OutputParamSlot zelkoVideo; // stereo camera, videos
    OutputParamSlot camPhoto; // 360 cameras, photos
    OutputParamSlot camVideo; // 360 cameras, videos
    OutputParamSlot qndPhoto; // the second brand's camera, photos
    OutputParamSlot qndVideo; // the second brand's camera, videos
};

struct ProjectData {
    QUuid uuid; // key
    QString product = QStringLiteral("OrvanoStudio"); // key
    int32_t productVersion = 1000004; // key
    QString projectName; // key
    QDateTime createTime; // key
    QDateTime lastModifyTime; // key
    QString iconPath; // key
    QUuid defaultItem; // key
    QVector<ProjectItemData> vecItemData; // key
    int32_t projectStatus = 0; // EM_PROJECTDATA_STATUS; not saved
    QStringList vecLostMediaFile; // media paths that do not exist; not saved
    OutputParams outputParams; // key
    QStringList vecCustomLogo; // key
    // The folder the project lives in, directly under the documents data
    // folder (the scan's folder name; a new project's identifier). Not saved:
    // a folder copied by hand keeps its own files.
    QString folderName;
    // Why the scan could not read the project file (status 2 and 3), and
    // whether for a cause that passes (too many open files). Not saved.
    QString readError;
    bool readErrorPassing = false;
};

// What the scan found in a project folder.
enum EM_PROJECTDATA_STATUS : int32_t {
    PROJECTDATA_STATUS_NORMAL = 0,
    PROJECTDATA_STATUS_EMPTY = 1, // no items
    PROJECTDATA_STATUS_NO_FILE = 2, // cannot be opened
    PROJECTDATA_STATUS_UNREADABLE = 3, // cannot be opened
    PROJECTDATA_STATUS_MEDIA_MISSING = 4,
};

Q_DECLARE_METATYPE(ProjectItemData)
Q_DECLARE_METATYPE(ProjectData)
