/*
 * Carries the steps shared by the sync dialogs, from building the form to copying settings between
 * items. A list of SyncItem and a map of boxes travel through most of them, joined by the item's
 * id, and an item without a box is passed over. Ticks go from readStates to restoreStates on
 * opening and back through writeStates, which merges them into what is stored. copyToSelection
 * picks the source and the targets, while its callback alone decides which fields change.
 */
#include "app/setting/syncdialog/paramsynckit.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/renderconfig.h"
#include "app/setting/syncdialog/abstractparamsyncdialog.h"
#include "base/velog.h"
#include "external/qt_module/basewidget/layout/flowlayout.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QCheckBox>
#include <QDialog>
#include <QJsonValue>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace paramsync {

namespace {

constexpr const char* kModule = "ParamSyncDialog";
const QString kParam = QStringLiteral("param");

// Looks the text up at the moment of the call, so texts already set on widgets must be set again
// after a language change.
QString text(const QString& key) { return velmor::VeLanguageManager::instance()->getValue(key); }

} // namespace

CheckStateStore::CheckStateStore(const QString& organisation, const QString& application, const QString& key)
    : m_organisation(organisation)
    , m_application(application)
    , m_key(key)
{
}

QVariant CheckStateStore::getParam() const
{
    QSettings settings(m_organisation, m_application);
    return settings.value(m_key);
}

void CheckStateStore::setParam(const QVariant& param) const
{
    QSettings settings(m_organisation, m_application);
    settings.setValue(m_key, param);
    // Writes the value out at once instead of leaving it to a later automatic flush.
    settings.sync();
}

QJsonObject CheckStateStore::readStates() const
{
    const QVariant stored = getParam();
    // Tested before the type, so that a first use with nothing stored does not log a warning.
    if (!stored.isValid()) {
        return QJsonObject();
    }
    if (stored.userType() != QMetaType::QJsonObject) {
        logW(kModule, __FUNCTION__, __LINE__, "stored check states under %s are not a JSON object: ignored\n",
            qPrintable(m_key));
        return QJsonObject();
    }
    const QJsonValue param = stored.toJsonObject().value(kParam);
    // A missing "param" is undefined and passes without a warning, since toObject() then gives an
    // empty object. A "param" of 5 is logged.
    if (!param.isUndefined() && !param.isObject()) {
        logW(kModule, __FUNCTION__, __LINE__, "member param under %s is not a JSON object: ignored\n",
            qPrintable(m_key));
        return QJsonObject();
    }
    return param.toObject();
}

void CheckStateStore::writeStates(const QList<SyncItem>& items, const QMap<int, QCheckBox*>& boxes) const
{
    // Starts from the stored object so that unrelated members survive. With "param" holding a:
    // true and x: false, writing only item a unticked gives a: false and leaves x as it was. A
    // stored value of another type is replaced by a new object.
    const QVariant stored = getParam();
    QJsonObject outer = stored.userType() == QMetaType::QJsonObject ? stored.toJsonObject() : QJsonObject();
    QJsonObject param = outer.value(kParam).toObject();
    for (const SyncItem& item : items) {
        const QCheckBox* box = boxes.value(item.id, nullptr);
        if (box) {
            param.insert(item.jsonKey, box->isChecked());
        }
    }
    outer.insert(kParam, param);
    setParam(QVariant(outer));
}

void restoreStates(const QJsonObject& param, const QList<SyncItem>& items, const QMap<int, QCheckBox*>& boxes,
    const QStringList& notRestored)
{
    for (const SyncItem& item : items) {
        QCheckBox* box = boxes.value(item.id, nullptr);
        const QJsonValue value = param.value(item.jsonKey);
        // Only a real boolean counts: a stored 1 or "true" leaves the box as it is.
        if (box && value.isBool() && !notRestored.contains(item.jsonKey)) {
            box->setChecked(value.toBool());
        }
    }
}

// The ids must be unique: a second item with the same id would replace the first in the map,
// leaving a box on the form that no other function here can reach.
QMap<int, QCheckBox*> createBoxes(
    QDialog* dialog, velmor::FlowLayout* layout, const QList<SyncItem>& items, const QSize& size)
{
    QMap<int, QCheckBox*> boxes;
    for (const SyncItem& item : items) {
        auto* box = new QCheckBox(dialog);
        box->setFixedSize(size);
        // Ticked by default, so that without stored states every group shown takes part in the
        // paste.
        box->setChecked(true);
        box->setObjectName(item.jsonKey + QStringLiteral("CheckBox"));
        layout->addWidget(box);
        boxes.insert(item.id, box);
    }
    return boxes;
}

void labelBoxes(const QList<SyncItem>& items, const QMap<int, QCheckBox*>& boxes, bool wrap)
{
    for (const SyncItem& item : items) {
        QCheckBox* box = boxes.value(item.id, nullptr);
        if (!box) {
            continue;
        }
        if (!wrap) {
            box->setText(text(item.labelKey));
            continue;
        }
        QString shown;
        // Relies on the fixed width given by createBoxes. With a box of 192 and an icon 16 wide,
        // the text gets 192 - 16 - 8 = 168 pixels.
        AbstractParamSyncDialog::changeText(
            box, text(item.labelKey), shown, box->width() - box->iconSize().width() - 8);
        box->setText(shown);
    }
}

// isHidden() reports only a box hidden in its own right. isVisible() would also be false whenever
// the dialog itself is off screen.
bool applies(const QCheckBox* box) { return box && !box->isHidden() && box->isChecked(); }

RenderConfig sourceConfig(int index)
{
    DataManager* data = DataManager::instance();
    if (index >= 0) {
        return data->getRenderConfigByIndex(index);
    }
    RenderConfig config;
    // The result is not needed: on failure the default configuration is returned.
    data->tryGetCurRenderConfig(config);
    return config;
}

void copyToSelection(int sourceIndex, const std::function<void(const RenderConfig&, RenderConfig&)>& apply)
{
    DataManager* data = DataManager::instance();
    // Read once before the loop, so every target receives the same source values.
    const RenderConfig source = sourceConfig(sourceIndex);
    // With source 2 and the selection 1, 2, 4, only 1 and 4 are changed. For a negative index the
    // current item's index is the one skipped.
    const int skipped = sourceIndex >= 0 ? sourceIndex : data->getCurSourceInfoIndex();
    for (int index : data->getSelectedIndex()) {
        if (index == skipped) {
            continue;
        }
        RenderConfig target = data->getRenderConfigByIndex(index);
        // Without a uuid the item can only be addressed by its index, so the whole changed copy is
        // written back. Otherwise the callback runs on the stored item, and the copy read above
        // serves only to find the uuid.
        if (target.source_info.uuid.isEmpty()) {
            apply(source, target);
            data->updateRenderConfig(target, index, true);
        } else {
            // Only the copied settings change in the stored item.
            data->editRenderConfigByUuid(
                target.source_info.uuid, [&](RenderConfig& item) { apply(source, item); }, false, true);
        }
    }
}

DialogFrame buildFrame(QDialog* dialog, const QString& objectName, const QSize& initialSize, const QSize& fixedSize)
{
    if (dialog->objectName().isEmpty()) {
        dialog->setObjectName(objectName);
    }
    dialog->resize(initialSize);
    // Holds plain pointers to widgets the dialog owns through Qt's parent chain, so the struct can
    // be copied freely and must not delete them.
    DialogFrame frame;
    frame.verticalLayout = new QVBoxLayout(dialog);
    frame.verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    frame.verticalLayout->setSpacing(0);
    frame.verticalLayout->setContentsMargins(30, 30, 30, 30);
    frame.titleBar = new velmor::TitleBar(dialog);
    frame.titleBar->setObjectName(QStringLiteral("titleBar"));
    frame.titleBar->setFixedHeight(34);
    frame.titleBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    frame.verticalLayout->addWidget(frame.titleBar);
    frame.container = new QWidget(dialog);
    frame.container->setObjectName(QStringLiteral("container"));
    frame.verticalLayout->addWidget(frame.container);
    // The label and the button join no layout; the caller positions them inside the container.
    frame.titleLabel = new QLabel(frame.container);
    frame.titleLabel->setObjectName(QStringLiteral("titleLabel"));
    frame.titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    frame.titleLabel->setWordWrap(true);
    frame.pasteBtn = new QPushButton(frame.container);
    frame.pasteBtn->setObjectName(QStringLiteral("pasteBtn"));
    frame.pasteBtn->setFixedSize(100, 24);

    frame.titleBar->hide();
    // setWindowFlags() hides a widget that is already shown, so the frame has to be built before
    // the dialog opens.
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowMinimizeButtonHint & ~Qt::WindowMaximizeButtonHint);
    // Replaces the margins of 30 set above. As the hidden title bar takes no room in the layout,
    // the container fills the whole dialog and its coordinates start at the dialog's corner.
    frame.verticalLayout->setContentsMargins(0, 0, 0, 0);
    dialog->setFixedSize(fixedSize);
    return frame;
}

void setCommonTexts(QDialog* dialog, const DialogFrame& frame)
{
    dialog->setWindowTitle(text(QStringLiteral("Setting_Copy_Edits")));
    frame.titleLabel->setText(text(QStringLiteral("Setting_Param_Sync_Tips")));
    frame.pasteBtn->setText(text(QStringLiteral("Setting_Paste")));
}

} // namespace paramsync
