#pragma once
// The import panel on the left of the editor window: imports files picked in
// a dialog or dropped on it (grouped by camera family, linked files asked
// about, one task at a time on the thread pool), lists the items with their
// thumbnails, filters, switches view modes, selects, opens and deletes items,
// and notices files that disappear (the items stay, shown as missing, until
// the user removes them).

#include "app/import/importwidgetimp.h"
#include "app/mainwindow/observer/datamanagerobserver.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QList>
#include <QStyledItemDelegate>

#include <memory>

class QListWidgetItem;
class QCheckBox;
class QRadioButton;
class QToolButton;
class ImportedListWidget;
class ImportEmptyCell;
class ImportWidgetCell;
class MediaLinkDialog;
class IconStitcher;
class ImportWidgetPrivate;

// The delegate of the media list: each item's cell draws the whole item, so
// the item itself draws nothing (its text, the name the list sorts by, would
// show through the cell's translucent parts).
class ImportDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(
        QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class ImportWidget : public DataManagerObserver, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit ImportWidget(QWidget* parent = nullptr);
    ~ImportWidget() override;

    void curJobTypeChange(RenderJob::JobType type) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    void mediaEmpty(bool empty) override;
    void enterAITrackStage() override;
    void leaveAITrackStage() override;
    void onLanguageChange() override;

    // True when the list shows no visible item.
    bool isEmpty() const;
    // Deletes the thumbnail stitcher; the main window calls it when it closes.
    void release();

    // The form's parts and state, for the main window and the tests.
    ImportedListWidget* listWidget() const;
    ImportEmptyCell* emptyCell() const;
    MediaLinkDialog* linkDialog() const;
    QToolButton* importButton() const;
    QToolButton* deleteButton() const;
    QToolButton* filterButton() const;
    QCheckBox* selectAllBox() const;
    QRadioButton* viewRadio(int type) const;
    QWidget* toolBar() const;
    ImportWidgetImp* imp() const;
    IconStitcher* iconStitcher() const;
    // The cell of a source index (null for a deleted or unknown one).
    ImportWidgetCell* cellOfSource(int sourceIndex) const;
    // True while an import run (grouping or importing) is in progress.
    bool isImporting() const;
    // Source indices of the listed items whose files are missing.
    QList<int> missingSources() const;
    // Interval of the lost-media check in ms (1000); tests may shorten it.
    void setLostCheckInterval(int ms);

signals:
    void menuExportFile();
    // A run drained: the queue is empty.
    void importDrained();

public slots:
    void onImportBtnClicked();
    void onDragFiles(const QStringList& files);
    void onImportFinished(EM_IMPORT_ERROR_CODE code, int index, int count, const ImportErrorMap& errMap);
    void onSourceFileAdded(const SourceInfo& info);
    void onImportSingles(const QStringList& files);
    void onDetetedTimeout();
    void onDeleteBtnClicked();
    void onFilterBtnClicked();
    void onItemDoubleClicked(QListWidgetItem* item);
    void onItemSelectionChanged();
    void onMediaComboBoxActivated(int type);
    void onExitRender();
    void onMenuSelectAll();
    void onMenuDeleteFile();
    void onIconStitchStart(const SourceInfo& info);
    void onIconStitchFinished(const SourceInfo& info, bool fromThumbFile);
    void onIconStitchFailed(const SourceInfo& info);
    void onStabEnhancing(bool enable);
    void onImportMedia();
    void onDeleteMedia();
    void onSelectAll();
    void onLargeViewToogled(bool checked);
    void onGridViewToogled(bool checked);
    void onListViewToogled(bool checked);
    void onChkSelAllClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class ImportWidgetPrivate;
    std::shared_ptr<ImportWidgetPrivate> d;
    bool m_isPlaying = false;
    int m_pendingPreviewIndex = -1;
    bool m_pendingDelete = false;
    bool m_isFirstLoad = true;
};
