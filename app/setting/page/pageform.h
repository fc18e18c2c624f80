#pragma once
// Shared pieces of the settings pages' forms: the layout holding the
// attribute list, texts by language key, and radio groups without a choice.

#include <QString>

#include <functional>

class QWidget;
struct RenderConfig;
namespace myWidget {
class AttribList;
class AttribItemBase;
class AttribItemRadio;
} // namespace myWidget

namespace settingPage2 {

// Gives the page its object name, window title and size 150 x 300 and a
// vertical layout "verticalLayout" (no spacing, no margins) holding the
// attribute list "listWidget", which it returns.
myWidget::AttribList* setupPageForm(QWidget* page, const char* objectName, const char* title);

// The text of a language key.
QString tr_key(const char* key);

// A slider's live value while it is dragged: `edit` sets the page's fields on
// the stored item `shown` is a copy of, which is re-rendered, not yet saved
// (the release saves once).
void storeLive(const RenderConfig& shown, const std::function<void(RenderConfig&)>& edit);
// The end of a drag: the stored configuration is saved.
void saveAfterDrag();

// Gives the row a fixed height and its list entry the same height.
void setRowHeight(myWidget::AttribItemBase* row, int height);

// Unchecks every radio button of the row's group.
void clearRadioGroup(myWidget::AttribItemRadio* row);

} // namespace settingPage2
