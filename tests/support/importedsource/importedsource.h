#pragma once
// A source item as the import makes it: the file probed by the reader through
// the data manager (the reader must be listening, as a running FrameworkCore
// or SourceReader is), ready to go into a render configuration. Videos are
// decoded on the CPU, the only decoder these machines have.

#include "app/project/data/datamanager.h"

#include <QString>
#include <QStringList>

namespace vetest {

// Fills `info` for the files of one recording (one file, or the files the
// camera split it into, in order) and returns whether the reader took them.
inline bool importSource(const QStringList& files, const QString& uuid, SourceInfo& info,
    SourceInfo::MediaType media = SourceInfo::MEDIA_TYPE_VIDEO)
{
    info = SourceInfo();
    info.media_type = media;
    info.uuid = uuid;
    info.setFilename(files.value(0));
    info.stream_files = { files };
    bool ok = false;
    emit DataManager::instance()->sourceFileAdded(info, 0, QString(), {}, {}, ok);
    if (media == SourceInfo::MEDIA_TYPE_VIDEO) {
        info.decode_device = SourceInfo::DECODE_DEVICE_CPU;
    }
    return ok;
}

// Fills `info` for `path` and returns whether the reader took the file.
inline bool importSource(const QString& path, const QString& uuid, SourceInfo& info,
    SourceInfo::MediaType media = SourceInfo::MEDIA_TYPE_VIDEO)
{
    return importSource(QStringList { path }, uuid, info, media);
}

} // namespace vetest
