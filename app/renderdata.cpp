#include "app/renderdata.h"

#include "external/qt_module/basewidget/velanguagemanager.h"

QString RenderData::getErrorMsg(EM_RENDER_TASK_ERROR_TYPE error)
{
    const char* key = nullptr;
    switch (static_cast<int>(error)) {
    case EM_RENDER_TASK_ERROR_NOT_WRITABLE:
        key = "RenderTask_ListHead_Status_Failed_Tips";
        break;
    case EM_RENDER_TASK_ERROR_NO_SPACE:
        key = "RenderTask_Space_Not_Enough";
        break;
    case EM_RENDER_TASK_ERROR_PATH_MISSING:
        key = "RenderTask_Path_Not_Exists";
        break;
    case EM_RENDER_TASK_ERROR_SOURCE_MISSING:
        key = "MediaLink_Linked_Media_Invalid_Output";
        break;
    case EM_RENDER_TASK_ERROR_EXPORT_FAILED:
        key = "RenderTask_Export_Failed";
        break;
    default:
        return QStringLiteral("unknown error");
    }
    return velmor::VeLanguageManager::instance()->getValue(QLatin1String(key));
}
