#include "app/setting/settingparammanager.h"

#include "app/project/data/renderconfig.h"

#include <QFileInfo>

namespace {

QString firstFile(const SourceInfo& info)
{
    if (!info.file_name.isEmpty()) {
        return info.file_name;
    }
    if (!info.stream_files.isEmpty() && !info.stream_files.first().isEmpty()) {
        return info.stream_files.first().first();
    }
    return QString();
}

} // namespace

bool SettingParamManager::isColorGroupValidate(const RenderConfig& config, int group)
{
    const SourceInfo& info = config.source_info;
    switch (group) {
    case 1:
        return info.media_kind != SourceInfo::ORVANE_MEDIA_ZELKO_STEREO && !info.isImage()
            && QFileInfo(firstFile(info)).suffix().compare(QStringLiteral("dng"), Qt::CaseInsensitive) != 0;
    default:
        return false;
    }
}
