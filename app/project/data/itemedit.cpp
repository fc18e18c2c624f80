#include "app/project/data/itemedit.h"

#include "app/project/data/datamanager.h"

namespace itemedit {

bool editShown(const RenderConfig& shown, const std::function<void(RenderConfig&)>& edit, bool refresh, bool save)
{
    DataManager* store = DataManager::instance();
    if (!shown.source_info.uuid.isEmpty()) {
        return store->editRenderConfigByUuid(shown.source_info.uuid, edit, refresh, save);
    }
    // Imported and loaded items all have a uuid; this is left to
    // configurations made by hand, which no other thread writes.
    RenderConfig current;
    if (!store->tryGetCurRenderConfig(current) || !current.source_info.uuid.isEmpty()) {
        return false;
    }
    edit(current);
    store->updateCurRenderConfig(current, refresh, save);
    return true;
}

} // namespace itemedit
