#pragma once
// The small floating page over the preview on which the user reads and types
// the view of the current item at the current frame (yaw, pitch, roll, field
// of view, radius, distortion), applies one of four projection templates,
// resets the view and deletes the key frame under the play head. Every edit
// goes into the current item's configuration (the view of the current view
// mode, the key frame at the current frame and, inside an AI tracking segment,
// the segment), re-renders the frame, saves the project and is undoable.
// The preview panel owns the page, shows and hides it and forwards to it the
// configuration of every frame it shows.

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include "app/project/data/renderconfig.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/widget/dragmovewidget.h"

class QToolButton;
class QWidget;
class ViewParamCell;

class PanoramaAdjustmentPage2 : public velmor::DragMoveWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    // Keys of the cell map, in the order every walk over the cells takes.
    enum CellKey { Yaw = 1, Pitch = 2, Roll = 3, Fov = 4, Radius = 5, Distortion = 6 };

    explicit PanoramaAdjustmentPage2(QWidget* parent = nullptr);
    ~PanoramaAdjustmentPage2() override;

    // The configuration of a frame the preview has just shown.
    void stitchFrameFinished(const RenderConfig& shown);
    // Applies one cell value to the current configuration.
    void handleValueChange(ViewParamCell* cell, const QString& value, bool pushHistory, bool dragEnd);
    void onLanguageChange() override;

    // Linear maps between a stored range and the shown range of the radius
    // and distortion cells.
    static float fromRealValue(float value, const QPair<int, int>& realRange, const QPair<int, int>& uiRange);
    static float toRealValue(float value, const QPair<int, int>& realRange, const QPair<int, int>& uiRange);

    ViewParamCell* cell(int key) const { return m_cells.value(key, nullptr); }
    // The view of a template button, as a click applies it.
    RenderConfig::MainViewParams templateView(QToolButton* button) const { return m_mapViewParam.value(button); }

    void restore() override { }
    void showMax() override { }

signals:
    // A key frame at this frame was removed from the configuration.
    void deleteKeyPoint(int keyframeIndex);

public slots:
    void onStartDrag();
    void onValueChanged(const QString& value, bool pushHistory, bool dragEnd);
    void slot_deleteBtnClicked();
    void slot_refreshBtnClicked();
    void slot_typeBtnClicked();
    // The preview's mouse navigation set a new view.
    void slot_updateViewParam(const RenderConfig::MainViewParams& viewParam);
    // Undo or redo re-applies the view of a frame.
    void slot_chageKeyFrameInfo(int frameIndex, const RenderConfig::MainViewParams& viewParam);
    // A key frame at this frame was deleted elsewhere (timeline, redo).
    void slot_deleteKeyFrame(int frameIndex);
    // The render thread corrected the view of a single-lens item.
    void slot_singleMediaAdjustmentChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildForm();
    void initCells();
    void storeView(const RenderConfig::MainViewParams& view, int frame);

    QWidget* m_topWidget = nullptr;
    QWidget* m_deleteBack = nullptr;
    QToolButton* m_deleteBtn = nullptr;
    QToolButton* m_hideBtn = nullptr;
    QToolButton* m_refreshBtn = nullptr;
    QWidget* m_centerWidget = nullptr;
    QToolButton* m_perspectiveBtn = nullptr;
    QToolButton* m_asteroidBtn = nullptr;
    QToolButton* m_crystalBallBtn = nullptr;
    QToolButton* m_cylindricalBtn = nullptr;
    QWidget* m_bottomWidget = nullptr;

    QMap<int, ViewParamCell*> m_cells;
    QMap<QToolButton*, RenderConfig::MainViewParams> m_mapViewParam;
    QList<QToolButton*> m_templateButtons;
    RenderConfig::MainViewParams m_dragStartView;
};
