/*
 * Gives settings pages a common frame around one attribute list and passes slider edits on to the
 * project data. A drag calls storeLive for its changing values and saveAfterDrag once at its end;
 * the remaining helpers only touch widgets and texts.
 */
#include "app/setting/page/pageform.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/renderconfig.h"
#include "app/setting/attrib/attribitems.h"
#include "app/setting/attrib/attriblist.h"
#include "base/worksession.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QButtonGroup>
#include <QListWidgetItem>
#include <QRadioButton>
#include <QVBoxLayout>

namespace settingPage2 {

myWidget::AttribList* setupPageForm(QWidget* page, const char* objectName, const char* title)
{
    page->setObjectName(QLatin1String(objectName));
    page->resize(150, 300);
    page->setWindowTitle(QLatin1String(title));
    auto* layout = new QVBoxLayout(page);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* list = new myWidget::AttribList(page);
    list->setObjectName(QStringLiteral("listWidget"));
    layout->addWidget(list);
    return list;
}

QString tr_key(const char* key)
{
    return velmor::VeLanguageManager::instance()->getValue(QLatin1String(key));
}

void storeLive(const RenderConfig& shown, const std::function<void(RenderConfig&)>& edit)
{
    itemedit::editShown(shown, edit, false, false);
    // The preview update is started from the pool, after the edit above has been made, not called
    // directly here.
    velmor::worksession::startOnPool({}, [] { DataManager::instance()->startPreviewUpdate(); });
}

void saveAfterDrag()
{
    DataManager::instance()->saveProjectData();
}

void setRowHeight(myWidget::AttribItemBase* row, int height)
{
    row->setFixedHeight(height);
    // A row without a list entry only gets the fixed height. Otherwise the hint's width is kept
    // and its height replaced.
    if (QListWidgetItem* item = row->listWidgetItem()) {
        QSize hint = item->sizeHint();
        hint.setHeight(height);
        item->setSizeHint(hint);
    }
}

void clearRadioGroup(myWidget::AttribItemRadio* row)
{
    QButtonGroup* group = row->buttonGroup();
    if (!group) {
        row->getRadioButton()->setChecked(false);
        return;
    }
    // An exclusive QButtonGroup refuses to uncheck its checked button, so exclusivity is lifted
    // for the loop and restored afterwards.
    group->setExclusive(false);
    for (QAbstractButton* button : group->buttons()) {
        button->setChecked(false);
    }
    group->setExclusive(true);
}

} // namespace settingPage2
