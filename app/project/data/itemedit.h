#pragma once
// Settings edits of the item a page shows. A page reads a copy of the current
// item, shows it and records its undo step from it; the edit itself goes into
// the stored item, in place under the store lock, and changes only the page's
// own fields. Another thread's result stored between the page's read and its
// write (a tracking run's segments, a bias estimate, the render thread's view)
// is kept, which a write of the whole copy would undo.

#include "app/project/data/renderconfig.h"

#include <functional>

namespace itemedit {

// Runs `edit` on the stored item `shown` is a copy of, found by its uuid
// (current or not), under the store lock; re-renders it (refresh) when it is
// current and saves (refresh or save). An item without a uuid, which only a
// hand-made configuration lacks, is edited as the current item. False, and
// nothing stored, when the item is gone.
bool editShown(const RenderConfig& shown, const std::function<void(RenderConfig&)>& edit, bool refresh, bool save);

// The same for named fields: each is copied from the page's copy into the stored item.
template <typename... Fields>
bool storeFields(const RenderConfig& shown, bool refresh, bool save, Fields RenderConfig::*... fields)
{
    return editShown(
        shown, [&shown, fields...](RenderConfig& stored) { ((stored.*fields = shown.*fields), ...); }, refresh, save);
}

} // namespace itemedit
