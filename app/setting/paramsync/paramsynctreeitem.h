#pragma once
// One row of the parameter sync tree: a check box captioned with the row's
// name, a label with the source's value as text and, on group rows, a small
// expand button. The row's type decides the caption and how values read.
// A row's check state is its check box; a box drawn "mixed" is an unchecked
// box whose children are partly checked.

#include <QString>
#include <QVariant>
#include <QWidget>

#include <utility>
#include <vector>

class ParamSyncTree;
class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidgetItem;

class ParamSyncTreeItem : public QWidget {
    Q_OBJECT
public:
    enum eItemType : int {
        eItemNone = 0,
        eItemSelectAll = 1,
        eItemRenderMode = 2,
        eItemEditMode = 3,
        eItemAspectRatio = 4,
        eItemFov = 5,
        eItemComposition = 6,
        eItemStabilization = 7,
        eItemMediaProcess = 8,
        eItemProjection = 9,
        eItemDefringe = 10,
        eItemColorCompensation = 11,
        eItemEdgeColorProtection = 12,
        eItemMask = 13,
        eItemDenoise = 14,
        eItemSharpen = 15,
        eItemFrameRate = 16,
        eItemStereoMode = 17,
        eItemColorCorrection = 18,
        eItemConvergence = 19,
        eItemInvert = 20,
        eItemAiDenoise = 21,
        eItemStitch = 22,
        eItemStitchMode = 23,
        eItemCustomStitch = 24,
        eItemStitchEnhancement = 25,
        eItemCloseUp = 26,
        eItemGravityCorrection = 27,
        eItemStitchColorCorrection = 28,
        eItemDashboard = 29,
        eItemDashboardSwitch = 30,
        eItemDashboardLogo = 31,
        eItemDashboardDate = 32,
        eItemDashboardTimer = 33,
        eItemDashboardSpeedometer = 34,
        eItemDashboardRoute = 35,
        eItemDashboardLatLon = 36,
        eItemDashboardDistance = 37,
        eItemDashboardElevation = 38,
        eItemDashboardSlope = 39,
        eItemColor = 40,
        eItemColorSpace = 41,
        eItemColorStyle = 42,
        eItemColorStrength = 43,
        eItemColorAdjustment = 44,
        eItemAudio = 45,
        eItemNoiseLevel = 46,
        eItemWindNoise = 47,
        eItemLogo = 48,
        eItemLogoStyle = 49,
        eItemLogoSize = 50,
        eItemLogoRotation = 51,
        eItemLogoPosition = 52,
    };

    explicit ParamSyncTreeItem(QWidget* parent = nullptr);
    ~ParamSyncTreeItem() override;

    // Stores the type, captions the row and fills its value texts; photo and
    // VR180 choose the texts that depend on them.
    void setItemType(eItemType type, bool photo, bool vr180);
    eItemType getItemType() const { return m_type; }
    // The caption of a type in the current language; empty outside 1 to 52.
    static QString getItemTypeCaption(eItemType type);
    void setCaption(const QString& caption);

    // Binds the row to its tree item (nothing for a null item); group rows
    // show the expand button.
    void setTreeItem(ParamSyncTree* tree, QTreeWidgetItem* item);
    QTreeWidgetItem* treeItem() const { return m_item; }

    // Adds a value text, replacing the text of an equal key.
    void addValueString(const QVariant& key, const QString& text);
    // Stores the value and shows its text (the value's own text without one).
    void setValue(const QVariant& value);
    QVariant getValue() const { return m_value; }
    // Shows the text elided in the middle to the room the row has now.
    void setComment(const QString& text);
    QString getComment() const;

    // A partial row is an unchecked box drawn partly checked.
    void setChecked(bool checked, bool partial);
    // "new" or "mixed": the check box's look for the style sheet.
    void setCheckType(const QString& type);
    QString getCheckType() const { return m_checkType; }
    bool isChecked() const;
    void setCheckStateByChildren();
    // all: some child checked and none unchecked; some: checked and unchecked
    // children both; returns whether any child is checked.
    bool getAllChildrenChecked(bool& all, bool& some) const;
    void setAllChildChecked(bool checked);
    void setExpanded(bool expanded);

    QCheckBox* checkBox() const { return m_checkBox; }
    QLabel* commentLabel() const { return m_commentLabel; }
    QPushButton* expandButton() const { return m_expandBtn; }

public slots:
    void slot_checkBoxClicked();
    void slot_expandBtnClicked();

private:
    // The row widgets of the bound item's children.
    std::vector<ParamSyncTreeItem*> childRows() const;
    static void repolish(QWidget* widget);

    QCheckBox* m_checkBox = nullptr;
    QLabel* m_commentLabel = nullptr;
    QPushButton* m_expandBtn = nullptr;
    ParamSyncTree* m_tree = nullptr;
    QTreeWidgetItem* m_item = nullptr;
    std::vector<std::pair<QVariant, QString>> m_values;
    QVariant m_value;
    eItemType m_type = eItemNone;
    QString m_checkType = QStringLiteral("new");
};
