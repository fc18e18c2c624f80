#pragma once
// Copies chosen edits of one item (the source) to the other items selected
// in the media list. The source's edit state is shown as a tree of groups
// and rows with the source's values, all checked at the start; the paste
// writes the checked rows' members into every selected item but the source,
// saves the project and closes. Closing the window copies nothing. GUI
// thread only; everything goes through DataManager; no undo step.

#include "app/setting/paramsync/paramsynctreeitem.h"

#include <QDialog>

#include <string>

struct RenderConfig;
class ParamSyncTree;
class QLabel;
class QPushButton;

namespace velmor {
class TitleBar;
}

class ParamSyncDialog : public QDialog {
    Q_OBJECT
public:
    explicit ParamSyncDialog(QWidget* parent = nullptr);
    ~ParamSyncDialog() override;

    // Makes the setting bar's sync open this dialog.
    static void registerInSettingBar();

    // The source item's index (-1: the current item); rebuilds the tree.
    void enterPage(int index);
    void fillTree();

    // Copies the members of one row type from the source into the target.
    static void syncItem(ParamSyncTreeItem::eItemType type, const RenderConfig& source, RenderConfig& target);
    // The two view records, whole, when the source is a video that is not
    // single-lens; nothing otherwise.
    static void syncNormalParam(const RenderConfig& source, RenderConfig& target);

    // The logo style text of a logo path.
    static QString logoStyleText(const std::string& logoPath);

    ParamSyncTree* tree() const { return m_tree; }
    QPushButton* pasteButton() const { return m_pasteBtn; }
    QLabel* noticeLabel() const { return m_annonceLabel; }
    int sourceIndex() const { return m_index; }

public slots:
    void slot_pasteBtnClicked();

private:
    // The source configuration; false (and a log line) when the source index
    // names no item, or without a current item when the source is the
    // current one.
    bool readSource(RenderConfig& config) const;

    QWidget* m_body = nullptr;
    velmor::TitleBar* m_titleBar = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_annonceLabel = nullptr;
    ParamSyncTree* m_tree = nullptr;
    QPushButton* m_pasteBtn = nullptr;
    int m_index = -1;
};
