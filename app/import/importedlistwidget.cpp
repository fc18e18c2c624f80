#include "app/import/importedlistwidget.h"

#include "app/import/importwidgetcell.h"
#include "app/project/data/renderconfig.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"
#include "external/qt_module/basewidget/widget/translucency.h"

#include <QAction>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimerEvent>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString text(const char* key)
{
    return velmor::VeLanguageManager::instance()->getValue(QString::fromLatin1(key));
}

QStringList dropped(const QMimeData* mime)
{
    QStringList files;
    if (!mime) {
        return files;
    }
    for (const QUrl& url : mime->urls()) {
        files.append(url.toString(QUrl::PreferLocalFile));
    }
    return files;
}

bool isVideoType(int type)
{
    return type == 2 || type == 7 || type == 8;
}

} // namespace

ImportedListWidget::ImportedListWidget(QWidget* parent)
    : QListWidget(parent)
{
    setAcceptDrops(true);
    setSpacing(5);
    setSortingEnabled(true);
    // Each cell's selection mark follows the selection model: only the
    // cells whose rows changed are looked at.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this](const QItemSelection& selected, const QItemSelection& deselected) {
            for (const QItemSelection* part : { &selected, &deselected }) {
                for (const QModelIndex& index : part->indexes()) {
                    if (ImportWidgetCell* cell = cellAt(index.row())) {
                        cell->setSelected(selectionModel()->isSelected(index));
                    }
                }
            }
        });
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setObjectName(QStringLiteral("customScrollBar"));
    m_scrollBar->hide();
    QScrollBar* own = verticalScrollBar();
    connect(own, &QScrollBar::rangeChanged, this, [this, own](int min, int max) {
        m_scrollBar->setRange(min, max);
        m_scrollBar->setVisible(min < max && m_type == IMPORT_LIST_GRID);
        m_scrollBar->setSingleStep(own->singleStep());
        m_scrollBar->setPageStep(own->pageStep());
    });
    connect(own, &QScrollBar::valueChanged, m_scrollBar, &QScrollBar::setValue);
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [own](int v) {
        if (v != own->value()) {
            own->setValue(v);
        }
    });
    setImportListType(IMPORT_LIST_LARGE);
}

QSize ImportedListWidget::cellSizeFor(int type)
{
    switch (type) {
    case IMPORT_LIST_GRID:
        return QSize(119, 98);
    case IMPORT_LIST_LIST:
        return QSize(250, 64);
    default:
        return QSize(250, 164);
    }
}

QSize ImportedListWidget::getCellSizeHint() const
{
    return cellSizeFor(m_type);
}

ImportWidgetCell* ImportedListWidget::cellAt(int row) const
{
    // By the model's index: an item's own look-up of its row may walk the
    // list once it is sorted.
    return row >= 0 && row < count() ? qobject_cast<ImportWidgetCell*>(indexWidget(model()->index(row, 0)))
                                     : nullptr;
}

void ImportedListWidget::updateEditorGeometries()
{
    // A layout owed places every cell once it is made.
    if (!m_batchLayout.isActive()) {
        placeCells();
    }
}

void ImportedListWidget::scrollContentsBy(int dx, int dy)
{
    QListWidget::scrollContentsBy(dx, dy);
    showCellsInView();
}

void ImportedListWidget::showCellsInView()
{
    const QRect view = viewport()->rect();
    QAbstractItemModel* items = model();
    const int n = items->rowCount();
    // The first row reaching into the view: the rows lie in their order
    // down the view (a hidden row has no place and is passed over).
    int lo = 0;
    int hi = n;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        int row = mid;
        QRect rect;
        while (row < hi && !(rect = visualRect(items->index(row, 0))).isValid()) {
            ++row;
        }
        if (row < hi && rect.bottom() < view.top()) {
            lo = row + 1;
        } else {
            hi = mid;
        }
    }
    QVector<QPointer<QWidget>> shown;
    for (int row = lo; row < n; ++row) {
        const QModelIndex index = items->index(row, 0);
        const QRect rect = visualRect(index);
        if (!rect.isValid()) {
            continue;
        }
        if (rect.top() > view.bottom()) {
            break;
        }
        QWidget* cell = indexWidget(index);
        if (!cell || !rect.intersects(view)) {
            continue;
        }
        if (cell->geometry() != rect) {
            cell->setGeometry(rect);
        }
        if (cell->isHidden()) {
            cell->show();
        }
        shown.append(cell);
    }
    for (const QPointer<QWidget>& cell : qAsConst(m_shownCells)) {
        if (cell && !shown.contains(cell)) {
            cell->hide();
        }
    }
    m_shownCells = shown;
}

void ImportedListWidget::placeCells()
{
    const QRect view = viewport()->rect();
    QAbstractItemModel* items = model();
    m_shownCells.clear();
    for (int row = 0; row < items->rowCount(); ++row) {
        const QModelIndex index = items->index(row, 0);
        QWidget* cell = indexWidget(index);
        if (!cell) {
            continue;
        }
        const QRect rect = visualRect(index);
        const bool shown = rect.isValid() && rect.intersects(view);
        // Hidden first and shown last: a cell moved while hidden gets no
        // move event, nor a repaint.
        if (!shown && !cell->isHidden()) {
            cell->hide();
        }
        if (rect.isValid() && cell->geometry() != rect) {
            cell->setGeometry(rect);
        }
        if (shown && cell->isHidden()) {
            cell->show();
        }
        if (shown) {
            m_shownCells.append(cell);
        }
    }
}

void ImportedListWidget::setImportListType(_eImportListType type)
{
    m_type = type;
    const QSize size = getCellSizeHint();
    for (int row = 0; row < count(); ++row) {
        if (ImportWidgetCell* cell = cellAt(row)) {
            cell->setFixedSize(size);
            cell->setImportListType(type);
            item(row)->setSizeHint(size);
        }
    }
    const int parentWidth = parentWidget() ? parentWidget()->width() : width();
    // The cells' name colours, by their "active" state: one sheet for every
    // cell, a cell that changes state re-polishing its own two labels only.
    static const QString names = QStringLiteral(
        "#mediaNameLabel, #rightNameLabel{color: #99FFFFFF;}"
        "#mediaNameLabel[active=\"true\"], #rightNameLabel[active=\"true\"]{color: #1DD6B7;}");
    if (type == IMPORT_LIST_GRID) {
        setSpacing(8);
        setStyleSheet(QStringLiteral("#fileListWidget{padding-left: 12px; padding-top: 8px;}") + names);
        setFixedWidth(parentWidth + 24);
        m_scrollBar->setVisible(m_scrollBar->minimum() < m_scrollBar->maximum());
    } else {
        setSpacing(16);
        setStyleSheet(QStringLiteral("#fileListWidget{padding: 0px;}") + names);
        setFixedWidth(parentWidth);
        m_scrollBar->hide();
    }
    layOutNow(false);
}

void ImportedListWidget::setBatching(bool batching)
{
    // The end of a batch lays it out at once; items listed outside one keep
    // to their interval.
    const bool ended = m_batching && !batching;
    m_batching = batching;
    if (ended && m_batchLayout.isActive()) {
        layOutNow();
    }
}

void ImportedListWidget::rowsInserted(const QModelIndex& parent, int start, int end)
{
    m_rowsAdded = true;
    if (layoutWaits()) {
        oweLayout();
    }
    QListWidget::rowsInserted(parent, start, end);
}

void ImportedListWidget::oweLayout()
{
    if (!m_batchLayout.isActive()) {
        const QElapsedTimer& since = m_batching ? m_sinceLayout : m_sinceRowsLaidOut;
        m_batchLayout.start(std::max(0, int(batchLayoutMs() - since.elapsed())), this);
    }
}

template <typename Handle>
bool ImportedListWidget::handleMayWait(QEvent* event, Handle handle)
{
    if (event->type() != QEvent::Paint) {
        return handle(event);
    }
    m_mayWait = true;
    const bool done = handle(event);
    m_mayWait = false;
    return done;
}

bool ImportedListWidget::event(QEvent* event)
{
    return handleMayWait(event, [this](QEvent* e) { return QListWidget::event(e); });
}

bool ImportedListWidget::viewportEvent(QEvent* event)
{
    return handleMayWait(event, [this](QEvent* e) { return QListWidget::viewportEvent(e); });
}

void ImportedListWidget::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // The same: its repaint and its scroll are the owed layout's (the cells
    // are the list's only editors, and they stay).
    if (m_batchLayout.isActive()) {
        return;
    }
    QListWidget::currentChanged(current, previous);
}

void ImportedListWidget::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    // The rows' places are needed for the region to repaint, which would lay
    // the list out first: the owed layout repaints the whole view anyway (the
    // cells draw their own selection marks).
    if (m_batchLayout.isActive()) {
        return;
    }
    QListWidget::selectionChanged(selected, deselected);
}

bool ImportedListWidget::layoutWaits() const
{
    if (m_batching) {
        return m_sinceLayout.isValid() && m_sinceLayout.elapsed() < batchLayoutMs();
    }
    // Outside a run: rows listed within the interval after a layout that
    // took rows in (a lone item is laid out at once).
    return (m_rowsAdded || m_batchLayout.isActive()) && m_sinceRowsLaidOut.isValid()
        && m_sinceRowsLaidOut.elapsed() < batchLayoutMs();
}

void ImportedListWidget::startLayoutClocks()
{
    m_sinceLayout.start();
    if (m_rowsAdded) {
        m_sinceRowsLaidOut.start();
    }
    m_rowsAdded = false;
}

void ImportedListWidget::doItemsLayout()
{
    // Outside a run only the layout the view posts for itself (or makes
    // before it paints) waits: one asked for by a caller that needs the
    // rows' places (a hit test, a scroll to an item) is made at once.
    if (layoutWaits() && (m_batching || m_mayWait)) {
        oweLayout();
        return;
    }
    // A layout owed is made now, with what it owes: the scroll to the
    // current item that waited for it (on a loaded machine the view's own
    // layout may come before the interval's end).
    layOutNow(m_batchLayout.isActive());
}

int ImportedListWidget::batchLayoutMs() const
{
    return std::min(kBatchLayoutMaxMs, kBatchLayoutMs + count() / kBatchLayoutItems);
}

void ImportedListWidget::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    // The current item (made current as it is listed) is shown by the
    // layout that waits: a scroll now would lay the whole list out first.
    if (layoutWaits() && index == currentIndex()) {
        oweLayout();
        return;
    }
    QListWidget::scrollTo(index, hint);
}

void ImportedListWidget::layOutNow(bool toCurrent)
{
    m_batchLayout.stop();
    startLayoutClocks();
    QListWidget::doItemsLayout();
    if (toCurrent && currentIndex().isValid()) {
        QListWidget::scrollTo(currentIndex());
    }
}

void ImportedListWidget::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_batchLayout.timerId()) {
        layOutNow();
        return;
    }
    m_mayWait = true;
    QListWidget::timerEvent(event);
    m_mayWait = false;
}

void ImportedListWidget::setSelectType(EM_RENDER_SELECTED_TYPE type)
{
    for (int row = 0; row < count(); ++row) {
        ImportWidgetCell* cell = cellAt(row);
        if (!cell) {
            continue;
        }
        const int media = cell->getMediaType();
        bool hidden = false;
        if (type == RENDER_SELECTED_VIDEO) {
            hidden = !isVideoType(media);
        } else if (type == RENDER_SELECTED_PHOTO) {
            hidden = media == 0 || isVideoType(media);
        }
        setRowHidden(row, hidden);
    }
}

int ImportedListWidget::showCount() const
{
    return showCountUpTo(count());
}

int ImportedListWidget::showCountUpTo(int limit) const
{
    int n = 0;
    for (int row = 0; row < count() && n < limit; ++row) {
        if (!isRowHidden(row) && cellAt(row)) {
            ++n;
        }
    }
    return n;
}

void ImportedListWidget::slot_itemSelectionChanged()
{
    const QList<QListWidgetItem*> selected = selectedItems();
    for (int row = 0; row < count(); ++row) {
        if (ImportWidgetCell* cell = cellAt(row)) {
            cell->setSelected(selected.contains(item(row)));
        }
    }
}

void ImportedListWidget::unselectAll()
{
    for (int row = 0; row < count(); ++row) {
        ImportWidgetCell* cell = cellAt(row);
        if (cell && cell->isActive()) {
            setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
            return;
        }
    }
}

void ImportedListWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && event->button() == Qt::LeftButton) {
        m_pressed = true;
        QAbstractItemView::mousePressEvent(event);
    }
}

void ImportedListWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (event->type() != QEvent::MouseMove || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    if (m_pressed) {
        event->accept();
        return;
    }
    QListView::mouseMoveEvent(event);
}

void ImportedListWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease && event->button() == Qt::LeftButton) {
        m_pressed = false;
        QListView::mouseReleaseEvent(event);
    }
}

void ImportedListWidget::resizeEvent(QResizeEvent* event)
{
    m_scrollBar->setGeometry(event->size().width() - 12, 0, 15, event->size().height());
    doItemsLayout();
}

void ImportedListWidget::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid() || !selectionModel()->isSelected(index)) {
        setCurrentIndex(index.isValid() ? model()->index(index.row(), 0) : index);
        if (!index.isValid()) {
            clearSelection();
        }
    }
    const QModelIndexList selected = selectedIndexes();
    m_lastMenu.clear();
    if (selected.isEmpty()) {
        return;
    }
    auto* menu = new QMenu(this);
    menu->setWindowFlags(menu->windowFlags() | Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    velmor::setTranslucentBackground(menu);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto add = [&](const char* key, int type) {
        QAction* action = menu->addAction(text(key));
        action->setProperty("actionType", type);
        connect(action, &QAction::triggered, this, &ImportedListWidget::slot_menuActionTriggled);
        m_lastMenu.append(type);
    };
    add("Import_Menu_Export", 0);
    add("Import_Select_All", 1);
    add("Import_Menu_Delete", 2);
    if (selected.size() == 1) {
        add("Import_Menu_Explore", 3);
    }
    bool anyVideo = false;
    bool anyGps = false;
    for (const QModelIndex& i : selected) {
        ImportWidgetCell* cell = cellAt(i.row());
        if (!cell) {
            continue;
        }
        const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(cell->getSourceIndex());
        anyVideo = anyVideo || config.source_info.isVideo();
        anyGps = anyGps || (config.source_info.metadata && !config.source_info.metadata->videoInfo.gpsRecords.empty());
        if (anyVideo && anyGps) {
            break;
        }
    }
    if (anyVideo) {
        add("Import_Menu_ExportMeta", 4);
    }
    if (anyGps) {
        add("Import_Menu_ExportGpx", 5);
    }
    if (m_execMenu) {
        menu->popup(QCursor::pos());
    } else {
        menu->close();
    }
}

void ImportedListWidget::slot_menuActionTriggled(bool)
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action) {
        return;
    }
    runMenuAction(action->property("actionType").toInt());
}

void ImportedListWidget::runMenuAction(int action)
{
    switch (action) {
    case 0:
        emit menuExportFile();
        return;
    case 1:
        emit menuSelectAll();
        return;
    case 2:
        emit menuDeleteFile();
        return;
    default:
        break;
    }
    QList<SourceInfo> items;
    for (const QModelIndex& i : selectedIndexes()) {
        if (ImportWidgetCell* cell = cellAt(i.row())) {
            items.append(DataManager::instance()->getRenderConfigByIndex(cell->getSourceIndex()).source_info);
        }
    }
    if (items.isEmpty()) {
        return;
    }
    if (action == 3) {
        VePublicFunc::locateFile(items.first().file_name);
        return;
    }
    if (action == 4) {
        bool allOk = true;
        int written = 0;
        for (const SourceInfo& info : items) {
            if (info.isImage()) {
                continue;
            }
            const QFileInfo file(info.file_name);
            QString target = QStringLiteral("%1/%2.vedat").arg(file.path(), file.completeBaseName());
            // A camera's own side file is never overwritten: a new name is taken.
            target = VePublicFunc::getFileName(target);
            if (!velmor::OrvaneParser::extractOrvaneMetadata(
                    info.file_name.toUtf8().toStdString(), target.toUtf8().toStdString())) {
                allOk = false;
            } else {
                ++written;
            }
        }
        if (allOk) {
            VePublicFunc::showInformation(text("Import_ExportMeta_succ"));
        } else {
            VePublicFunc::tip(
                text("error"), text("Import_ExportMeta_failed"), velmor::EM_MESSAGEBOX_ICON_ERROR, text("Ok"));
        }
        return;
    }
    if (action == 5) {
        for (const SourceInfo& info : items) {
            const QFileInfo file(info.file_name);
            const bool hasGps = info.metadata && !info.metadata->videoInfo.gpsRecords.empty();
            QString target = QStringLiteral("%1/%2.gpx").arg(file.path(), file.completeBaseName());
            target = VePublicFunc::getFileName(target);
            const bool ok = hasGps && DataManager::writeGPXFile(info, target.toUtf8().toStdString(), -1, -1);
            emit VeSignaler::instance()->sig_showInformation(
                ok ? text("Import_ExportMeta_succ") : text("Import_ExportMeta_failed"));
        }
    }
}

void ImportedListWidget::dragEnterEvent(QDragEnterEvent* event)
{
    event->acceptProposedAction();
}

void ImportedListWidget::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void ImportedListWidget::dropEvent(QDropEvent* event)
{
    emit dragFiles(dropped(event->mimeData()));
}

// ---------------------------------------------------------------------------

ImportEmptyCell::ImportEmptyCell(QWidget* parent)
    : QWidget(parent)
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("ImportEmptyCellClass"));
    }
    resize(183, 90);
    setMinimumHeight(90);
    setMaximumHeight(94);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(8);
    // The icon, the gap and the button fill the cell's 94 pixels exactly:
    // platform margins would push the button up over the icon.
    layout->setContentsMargins(0, 0, 0, 0);
    m_emptyButton = new QPushButton(this);
    m_emptyButton->setObjectName(QStringLiteral("emptyPushButton"));
    m_emptyButton->setFixedSize(58, 58);
    m_emptyButton->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_emptyButton, 0, Qt::AlignHCenter);
    m_importButton = new QPushButton(this);
    m_importButton->setObjectName(QStringLiteral("importButton"));
    m_importButton->setFixedSize(80, 28);
    m_importButton->setProperty("type", QStringLiteral("green"));
    m_importButton->setText(QStringLiteral("Import"));
    layout->addWidget(m_importButton, 0, Qt::AlignHCenter);
    resize(width(), std::min(maximumHeight(), layout->sizeHint().height()));
    setAcceptDrops(true);
    connect(m_emptyButton, &QPushButton::clicked, this, &ImportEmptyCell::btnClicked);
    connect(m_importButton, &QPushButton::clicked, this, &ImportEmptyCell::btnClicked);
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
    QString sheet = QStringLiteral("importemptycell_orvane.qss");
    if (VePublicFunc::isDremi360Project()) {
        sheet = QStringLiteral("importemptycell_dremi360.qss");
    } else if (VePublicFunc::isQuindleProject()) {
        sheet = QStringLiteral("importemptycell_quindle.qss");
    }
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(sheet));
}

ImportEmptyCell::~ImportEmptyCell()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void ImportEmptyCell::onLanguageChange()
{
    m_importButton->setText(text("Import_Empty_Text"));
}

void ImportEmptyCell::dragEnterEvent(QDragEnterEvent* event)
{
    event->acceptProposedAction();
}

void ImportEmptyCell::dropEvent(QDropEvent* event)
{
    emit dragFiles(dropped(event->mimeData()));
}
