#pragma once
// Base of the legacy settings panel's per-family pages. The panel drives a
// page through curJobTypeChanged, stitchFrameFinished, syncParam and canSync;
// the base supplies the shared reset actions, the same-mode test used before
// syncing edits, the sync dialog's condition flags, the section height that
// follows hidden rows and the fold switch of a section's title cell.

#include "app/project/data/renderjob.h"

#include <QList>
#include <QSharedPointer>
#include <QWidget>

#include <functional>

class AbstractParamSyncDialog;
class QScrollArea;
class SettingTitleCell;
struct ParamSyncCondition;

class AbstractSettingPage : public QWidget {
    Q_OBJECT
public:
    explicit AbstractSettingPage(QWidget* parent = nullptr);
    ~AbstractSettingPage() override;

    virtual void curJobTypeChanged(RenderJob::JobType type) = 0;
    virtual void stitchFrameFinished(QSharedPointer<RenderJob> job) = 0;
    // Opens the sync dialog on the copied item's index (-1: the current item).
    virtual void syncParam(int index);
    // Whether the sync button may be enabled for the selection.
    virtual bool canSync(const QList<int>& selected, int index);
    // Fixes the parent's height at fullHeight less one row pitch per hidden row.
    virtual void calculateHeight(QWidget* parent, int fullHeight);

    // True when every listed item shares the reference's camera type,
    // field-of-view kind and photo-or-video kind; the reference is the item
    // at `index`, or the current one for a negative index.
    bool isSameMode(const QList<int>& indexes, int index);
    // The pages' sync rule: the reference item (at `index`, else the current
    // one) is of the page's family, the selection shares its mode, and with
    // the current item as reference it is among at least two selected items.
    bool canSyncItemsOf(const QList<int>& selected, int index, const std::function<bool(const SourceInfo&)>& ofFamily);
    // The eight condition flags over the items, as the sync dialog reads them.
    static ParamSyncCondition syncConditionOf(const QList<int>& indexes);
    void updateSyncAdditionalData(const QList<int>& indexes);

    void setScrollArea(QScrollArea* area) { m_scrollArea = area; }
    QScrollArea* getScrollArea() const { return m_scrollArea; }
    AbstractParamSyncDialog* syncDialog() const { return paramSyncDialog; }

    // A click on the cell's switch shows or hides `content`.
    void bindTitleBar(SettingTitleCell* cell, QWidget* content);

public slots:
    virtual void onResetBtnClicked();
    virtual void onAudioResetBtnClicked();

protected:
    AbstractParamSyncDialog* paramSyncDialog = nullptr; // owned by the concrete page

private:
    QScrollArea* m_scrollArea = nullptr; // owned by the panel
};
