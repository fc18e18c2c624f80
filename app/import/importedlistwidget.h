#pragma once
// The import panel's media list: three view modes, a media filter, a
// right-click menu (export, select all, remove, open the folder, export the
// camera metadata or the GPS track) and a drop target for files; and the
// empty-state cell shown while nothing is imported.

#include "app/import/importlisttypes.h"
#include "app/project/data/datamanager.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QVector>
#include <QWidget>

class QPushButton;
class QScrollBar;
class ImportWidgetCell;

class ImportedListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit ImportedListWidget(QWidget* parent = nullptr);

    void setImportListType(_eImportListType type);
    int importListType() const { return m_type; }
    void setSelectType(EM_RENDER_SELECTED_TYPE type);
    int showCount() const;
    // showCount(), but counted no further than `limit` (the first rows are
    // looked at only until that many shown items are found).
    int showCountUpTo(int limit) const;
    QSize getCellSizeHint() const;
    void unselectAll();
    ImportWidgetCell* cellAt(int row) const;
    QScrollBar* customScrollBar() const { return m_scrollBar; }
    // The actions of the latest context menu ("actionType" 0 to 5), for tests.
    QList<int> lastMenuActions() const { return m_lastMenu; }
    // Opens no menu but builds its action list (for tests without a popup).
    void setMenuExecEnabled(bool enabled) { m_execMenu = enabled; }

    static QSize cellSizeFor(int type);

    // While items arrive one after another (an import run), the list is laid
    // out at most once every kBatchLayoutMs instead of once an item, and a
    // millisecond more for each kBatchLayoutItems items listed (up to
    // kBatchLayoutMaxMs): a layout walks every row, so its share of the
    // thread stays the same as the list grows. Ending the batch lays it out
    // at once.
    static constexpr int kBatchLayoutMs = 100;
    static constexpr int kBatchLayoutItems = 2;
    static constexpr int kBatchLayoutMaxMs = 1000;
    // Items listed outside a run are laid out the same way once they come
    // back to back: the first after a quiet spell is laid out at the next
    // turn of the event loop, those that follow it within the interval
    // together, at its end.
    int batchLayoutMs() const;
    void setBatching(bool batching);
    bool isBatching() const { return m_batching; }
    // True while a layout asked for now would wait for the interval's end:
    // a cell listed then is shown by that layout, in its place.
    bool layoutWaits() const;
    void doItemsLayout() override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

signals:
    void dragFiles(const QStringList& files);
    void menuExportFile();
    void menuSelectAll();
    void menuDeleteFile();

public slots:
    void slot_itemSelectionChanged();
    void slot_menuActionTriggled(bool checked = false);
    // Runs one menu action on the current selection, as the menu does.
    void runMenuAction(int action);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void updateEditorGeometries() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Only the cells of rows in view are shown: each paint walks the shown
    // children of the view and each layout moves them, so a cell out of
    // view costs neither. A hidden cell still keeps its row's place (a
    // hidden widget's move sends no event) and its state; it is shown as
    // its row comes into view (a scroll, a resize, a layout).
    // Places every cell on its row and shows those in view, hides the rest.
    void placeCells();
    // Shows the cells in view and hides those shown before that left it,
    // every cell being on its row already (a scroll moves them all): the
    // rows in view alone are looked at.
    void showCellsInView();
    QVector<QPointer<QWidget>> m_shownCells;
    // Lays the list out now and (`toCurrent`) shows the current item.
    void layOutNow(bool toCurrent = true);
    // Starts the timer of the layout owed (at the interval's end).
    void oweLayout();
    bool m_batching = false;
    bool m_rowsAdded = false; // since the latest layout
    // In the view's own timers (its posted layout) or its paint: a layout
    // asked for there may wait.
    bool m_mayWait = false;
    // `handle(event)`, a paint's layout allowed to wait.
    template <typename Handle>
    bool handleMayWait(QEvent* event, Handle handle);
    QBasicTimer m_batchLayout; // runs while a layout is owed
    QElapsedTimer m_sinceLayout;
    QElapsedTimer m_sinceRowsLaidOut; // the latest layout that took rows in
    // Starts the clocks of a layout being made.
    void startLayoutClocks();
    bool m_pressed = false;
    QScrollBar* m_scrollBar = nullptr;
    int m_type = IMPORT_LIST_LARGE;
    QList<int> m_lastMenu;
    bool m_execMenu = true;
};

class ImportEmptyCell : public QWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit ImportEmptyCell(QWidget* parent = nullptr);
    ~ImportEmptyCell() override;
    void onLanguageChange() override;
    QPushButton* importButton() const { return m_importButton; }
    QPushButton* iconButton() const { return m_emptyButton; }

signals:
    void btnClicked();
    void dragFiles(const QStringList& files);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QPushButton* m_emptyButton = nullptr;
    QPushButton* m_importButton = nullptr;
};
