#pragma once
// Kinds and outcomes of the result caches kept in a project's cache folder.

#include <QMetaType>

enum eCacheType : int {
    Dng2Jpg = 0, // converted RAW photo
    Dng2JpgDenoised = 1, // converted and denoised RAW photo
    StabEnhance = 2, // stabilisation enhancement
    AIDenoise = 3, // AI-denoised image
};

enum eChacheErrorCode : int {
    CacheSuccess = 0,
    CacheReadFailed = 1,
    CacheWriteFailed = 2,
    CacheBusy = 4,
};

Q_DECLARE_METATYPE(eCacheType)
Q_DECLARE_METATYPE(eChacheErrorCode)
