#pragma once
// What the three sync dialogs share: the frame of their forms, the check
// boxes of a group, the check states kept in the user's settings and the copy
// loop over the selected items.

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSize>
#include <QString>
#include <QVariant>

#include <functional>

class QCheckBox;
class QDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;
struct RenderConfig;

namespace velmor {
class FlowLayout;
class TitleBar;
} // namespace velmor

namespace paramsync {

// One group of settings as a check box: its id (layout order), its key in the
// stored states and its language key.
struct SyncItem {
    int id;
    QString jsonKey;
    QString labelKey;
};

// The check states of one dialog: a JSON object under one key of the user's
// native settings whose member "param" maps each item's key to a boolean.
class CheckStateStore {
public:
    CheckStateStore(const QString& organisation, const QString& application, const QString& key);

    // The stored value; invalid when there is none.
    QVariant getParam() const;
    void setParam(const QVariant& param) const;

    // "param" of the stored object. Empty when nothing is stored; a value that
    // is not a JSON object, or a "param" that is not one, is logged and read
    // as empty.
    QJsonObject readStates() const;
    // Sets the items' keys in "param" to the boxes' states, keeping every other
    // member of both objects, and stores the object.
    void writeStates(const QList<SyncItem>& items, const QMap<int, QCheckBox*>& boxes) const;

private:
    QString m_organisation;
    QString m_application;
    QString m_key;
};

// Gives each item's box the stored state when "param" holds a boolean under
// its key; other boxes keep theirs. Keys in `notRestored` are skipped.
void restoreStates(const QJsonObject& param, const QList<SyncItem>& items, const QMap<int, QCheckBox*>& boxes,
    const QStringList& notRestored = QStringList());

// One checked box of the given size per item, parented to the dialog and added
// to the flow layout; the map holds them by id.
QMap<int, QCheckBox*> createBoxes(
    QDialog* dialog, velmor::FlowLayout* layout, const QList<SyncItem>& items, const QSize& size);

// The items' texts; wrapped to the box's width less its icon and 8 pixels, or as they are.
void labelBoxes(const QList<SyncItem>& items, const QMap<int, QCheckBox*>& boxes, bool wrap);

// Whether the box was left shown by the last opening and is checked.
bool applies(const QCheckBox* box);

// The configuration of the item at `index`, or of the current item for a
// negative index (a default one when nothing is loaded).
RenderConfig sourceConfig(int index);

// For every selected item other than the source (the item at `sourceIndex`,
// or the current one for a negative index), in selection order: reads it,
// lets `apply` change it and stores it with a project save.
void copyToSelection(int sourceIndex, const std::function<void(const RenderConfig&, RenderConfig&)>& apply);

// The frame of every sync dialog's form.
struct DialogFrame {
    QVBoxLayout* verticalLayout = nullptr;
    velmor::TitleBar* titleBar = nullptr;
    QWidget* container = nullptr;
    QLabel* titleLabel = nullptr;
    QPushButton* pasteBtn = nullptr;
};

// Builds the frame on the dialog (named `objectName` when it has no name),
// then what every dialog's init does to it: hidden title bar, no minimise or
// maximise button, no outer margins, the fixed size.
DialogFrame buildFrame(QDialog* dialog, const QString& objectName, const QSize& initialSize, const QSize& fixedSize);

// The common texts: window title, tip line and paste button.
void setCommonTexts(QDialog* dialog, const DialogFrame& frame);

} // namespace paramsync
