#pragma once
// Outcome of an import task and of each refused file of it.

#include <QMetaType>

enum EM_IMPORT_ERROR_CODE : int {
    EM_IMPORT_SUCCESS = 0, // the task's item was added
    EM_IMPORT_META_ERROR = 1, // a file was refused, or could not be probed
    EM_IMPORT_3D_MEDIA = 2, // a stereo (3D) camera file
    EM_IMPORT_EMPTY_LIST = 3, // the task holds no files
    EM_IMPORT_MEMORY_INSUFFICIENT = 4, // too little memory for the bracketed series
    EM_IMPORT_BATCH_START = 5, // a run of imports starts
    EM_IMPORT_QUEUE_EMPTY = 6, // no task is left
    EM_IMPORT_UNSUPPORTED_CAMERA = 7, // a camera file of a family this edition does not import
};

Q_DECLARE_METATYPE(EM_IMPORT_ERROR_CODE)
