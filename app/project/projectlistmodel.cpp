/*
 * Backs the project list with a model, a delegate that paints each project as a card, and a list
 * view with its own drag band and context menu. Records come in through updateAllData, which
 * replaces every row, or through queueProjData and addQueued, which add a batch. A card starts
 * with a built-in picture while a pool thread reads the project's thumbnail, and the GUI thread
 * puts that in later, finding the row by uuid. A new name typed in the editor leaves through the
 * delegate's editFinished signal, and menu choices and dropped files leave the view as signals
 * too.
 */
#include "app/project/projectlistmodel.h"

#include "app/project/data/projectdataserialize.h"
#include "base/winsysteminfo.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/widget/translucency.h"
#include "external/qt_module/qt_utils/picturebudget.h"
#include "external/qt_module/qt_utils/qtcommonfunction.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDebug>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHash>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace {
const char* kSamplePicture = ":/images/images/project/sample-proj.png";
const char* kEmptyPicture = ":/images/images/project/empty-proj.svg";
const char* kErrorPicture = ":/images/images/project/error-proj.svg";
const char* kCheckPicture = ":/images/images/project/check-proj.svg";
// In logical pixels; cardPixels turns it into device pixels for the thumbnails, and paint and
// sizeHint rely on the same 90.
constexpr int kCardSide = 90;
constexpr int kMaxThumbnailSide = 2048;
} // namespace

// ---------------------------------------------------------------- model

ProjectListModel::ProjectListModel(QObject* parent)
    : QAbstractListModel(parent)
    , d(std::make_shared<ProjectListModelPrivate>(this))
{
}

ProjectListModel::~ProjectListModel() = default;

void ProjectListModelPrivate::flush()
{
    // A full reset makes attached views read every row again and drop their selection and
    // persistent indexes.
    q->beginResetModel();
    q->endResetModel();
}

// The statics are made on the first call, not at program start, because a QPixmap needs a running
// QGuiApplication. Call it on the GUI thread only.
QPixmap ProjectListModelPrivate::getImage(const ProjectListData& record)
{
    // Made once and shared by every card that shows them.
    static const QPixmap sample = QPixmap::fromImage(QImage(QString::fromLatin1(kSamplePicture)));
    static const QPixmap empty = velmor::QtCommonFunction::getSvgPixmap(QString::fromLatin1(kEmptyPicture));
    static const QPixmap error = velmor::QtCommonFunction::getSvgPixmap(QString::fromLatin1(kErrorPicture));
    const int status = record.data.projectStatus;
    if (status == 0) {
        // The project's own thumbnail replaces it when read (loadThumbnail).
        return sample;
    }
    return status == 1 ? empty : error;
}

QString ProjectListModelPrivate::thumbnailPath(const ProjectData& record)
{
    if (record.projectStatus != 0 || record.iconPath.isEmpty()) {
        return QString();
    }
    // The folder and the uuid are joined without a separator, so documentsDataFolder() has to end
    // in one.
    return ProjectDataSerialize::documentsDataFolder() + record.uuid.toString(QUuid::WithoutBraces)
        + QStringLiteral("/") + record.iconPath;
}

QStringList ProjectListModelPrivate::thumbnailCandidates(const ProjectData& record)
{
    if (record.projectStatus != 0) {
        return {};
    }
    // A named icon is the sole candidate: when it cannot be read, the items' pictures are not
    // tried in its place.
    if (!record.iconPath.isEmpty()) {
        return { thumbnailPath(record) };
    }
    const QString folder = ProjectDataSerialize::documentsDataFolder() + record.uuid.toString(QUuid::WithoutBraces)
        + QStringLiteral("/");
    QStringList paths;
    for (const ProjectItemData& item : record.vecItemData) {
        if (item.uuid.isNull()) {
            continue;
        }
        const QString path = folder + item.uuid.toString(QUuid::WithoutBraces) + QStringLiteral(".jpg");
        // The default item's picture goes to the front and the rest keep their order: items A, B,
        // C with default B give B, A, C.
        if (item.uuid == record.defaultItem) {
            paths.prepend(path);
        } else {
            paths.append(path);
        }
    }
    return paths;
}

// Runs on a pool thread, so it works with QImage and leaves the QPixmap to the GUI thread. A
// missing or unreadable file passes the turn to the next path; a null image means that none could
// be read.
QImage ProjectListModelPrivate::readFirstThumbnail(const QStringList& paths, int side)
{
    for (const QString& path : paths) {
        if (!QFileInfo::exists(path)) {
            continue;
        }
        const QImage picture = readThumbnail(path, side);
        if (!picture.isNull()) {
            return picture;
        }
    }
    return QImage();
}

int ProjectListModelPrivate::cardPixels()
{
    // A ratio below 1 counts as 1, and so does a missing application object. The result is rounded
    // up: 90 at a ratio of 1.25 is 112.5 and gives 113.
    const qreal scale = qApp ? std::max<qreal>(1.0, qApp->devicePixelRatio()) : 1.0;
    return int(std::ceil(kCardSide * scale));
}

QImage ProjectListModelPrivate::readThumbnail(const QString& path, int side)
{
    // The project's own picture, never one a link names.
    if (ProjectDataSerialize::isSymLink(path)) {
        qWarning().noquote() << "project thumbnail not read, a symbolic link: " + path;
        return QImage();
    }
    // The picture is decoded scaled down, and one whose header claims more
    // than the picture budget allows (a progressive JPEG sets up buffers for
    // its whole claimed size) is not decoded at all; the card keeps the
    // sample picture.
    const QImage picture = velmor::readPictureWithinBudget(path, QSize(kMaxThumbnailSide, kMaxThumbnailSide));
    // A `side` of 0 or less asks for the picture uncropped.
    if (picture.isNull() || side <= 0) {
        return picture;
    }
    // The card shows the middle square of it, `side` pixels a side: that
    // is all it keeps.
    const int square = std::min(picture.width(), picture.height());
    // A 400 x 300 picture gives a square of 300 taken from x 50, y 0.
    QImage card = picture.copy((picture.width() - square) / 2, (picture.height() - square) / 2, square, square);
    // A smaller square is kept as it is; paint stretches it to the card.
    if (square > side) {
        card = card.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return card;
}

void ProjectListModelPrivate::loadThumbnail(const ProjectData& record)
{
    const QStringList paths = thumbnailCandidates(record);
    if (paths.isEmpty()) {
        return;
    }
    // Read on the pool, so that a slow or hostile file never holds the start
    // page; the watcher (a child of the model) hands the picture over on the
    // GUI thread, and goes with the model when that goes first. The read
    // throws nothing (a decode out of memory is a refused picture), so the
    // watcher's result never rethrows here.
    auto* watcher = new QFutureWatcher<QImage>(q);
    // The row may move or go while the read runs, so the callback remembers which project and icon
    // it was for, not a row number.
    const QUuid uuid = record.uuid;
    const QString iconPath = record.iconPath;
    QObject::connect(watcher, &QFutureWatcher<QImage>::finished, q, [this, watcher, uuid, iconPath] {
        const QImage picture = watcher->result();
        // The watcher is still emitting its signal here, so it is deleted only once control is
        // back in the event loop.
        watcher->deleteLater();
        if (picture.isNull()) {
            return;
        }
        for (int row = 0; row < rows.size(); ++row) {
            const ProjectData& data = rows.at(row).data;
            // A picture read for an icon the project no longer has, or for a project whose status
            // has changed, matches no row and is dropped.
            if (data.uuid == uuid && data.iconPath == iconPath && data.projectStatus == 0) {
                rows[row].pixmap = QPixmap::fromImage(picture);
                const QModelIndex index = q->index(row, 0);
                emit q->dataChanged(index, index, { ProjectListModel::PixmapRole });
            }
        }
    });
    // Set after the connect, so that a read that ends at once still reaches the callback. The
    // arguments are worked out here on the calling thread; the pool thread gets its own copies and
    // touches nothing of the model.
    watcher->setFuture(
        QtConcurrent::run(
            QThreadPool::globalInstance(), &ProjectListModelPrivate::readFirstThumbnail, paths, cardPixels()));
}

// Hands out the live rows. A change made through the reference emits no signal, so the views do
// not learn of it by themselves.
QVector<ProjectListData>& ProjectListModel::allData()
{
    return d->rows;
}

void ProjectListModel::updateAllData(QVector<ProjectData> records)
{
    // Records still waiting belong to the list being replaced; left in the queue, they would be
    // added to the new one by the next addQueued.
    d->queued.clear();
    d->rows.clear();
    for (const ProjectData& record : records) {
        ProjectListData row;
        row.data = record;
        row.pixmap = ProjectListModelPrivate::getImage(row);
        d->rows.append(row);
    }
    d->flush();
    for (const ProjectData& record : records) {
        d->loadThumbnail(record);
    }
}

void ProjectListModel::addProjData(const ProjectData& record)
{
    // Records queued earlier go in together with this one.
    queueProjData(record);
    addQueued();
}

// True for the record that starts a batch, so a caller can schedule one addQueued for it and let
// the following records join.
bool ProjectListModel::queueProjData(const ProjectData& record)
{
    d->queued.append(record);
    return d->queued.size() == 1;
}

void ProjectListModel::addQueued()
{
    QVector<ProjectData> batch;
    // The queue is emptied before any signal goes out: a record queued by a slot during the
    // changes below starts a new batch and is not lost.
    batch.swap(d->queued);
    if (batch.isEmpty()) {
        return;
    }
    // A project listed twice keeps one card, its newest record's, placed
    // where that record comes.
    QHash<QUuid, int> newest;
    for (int i = 0; i < batch.size(); ++i) {
        newest.insert(batch.at(i).uuid, i);
    }
    // Cards listed already (a scan started while another was on its way)
    // give way to their new records.
    for (int row = d->rows.size() - 1; row >= 0; --row) {
        // Rows are visited from the last to the first, so a removal does not shift those still to
        // be checked. Removing them one by one, rather than by a reset, lets the other cards keep
        // their selection.
        if (newest.contains(d->rows.at(row).data.uuid)) {
            beginRemoveRows(QModelIndex(), row, row);
            d->rows.removeAt(row);
            endRemoveRows();
        }
    }
    QVector<ProjectListData> added;
    added.reserve(newest.size());
    for (int i = 0; i < batch.size(); ++i) {
        // For a batch A, B, A the table holds A at 2 and B at 1: index 0 is skipped and the cards
        // come as B, A.
        if (newest.value(batch.at(i).uuid) == i) {
            ProjectListData row;
            row.data = batch.at(i);
            row.pixmap = ProjectListModelPrivate::getImage(row);
            added.append(row);
        }
    }
    const int first = d->rows.size();
    // A batch that is not empty leaves at least one record here, so the range passed on is never
    // an empty one.
    beginInsertRows(QModelIndex(), first, first + added.size() - 1);
    d->rows.append(added);
    endInsertRows();
    for (const ProjectListData& row : added) {
        d->loadThumbnail(row.data);
    }
}

// Changes the row in memory alone; nothing is written to the project. A card that shows its folder
// name (see shownName) goes on showing it.
void ProjectListModel::updateProjName(QString name, const QModelIndex& index)
{
    if (!index.isValid() || index.row() < 0 || index.row() >= d->rows.size()) {
        return;
    }
    d->rows[index.row()].data.projectName = name;
    emit dataChanged(index, index);
}

void ProjectListModel::deleteData(QVector<QUuid> uuids)
{
    for (int i = d->rows.size() - 1; i >= 0; --i) {
        if (uuids.contains(d->rows.at(i).data.uuid)) {
            d->rows.removeAt(i);
        }
    }
    // A deleted project may still wait in the queue, and the next addQueued would bring it back.
    for (int i = d->queued.size() - 1; i >= 0; --i) {
        if (uuids.contains(d->queued.at(i).uuid)) {
            d->queued.removeAt(i);
        }
    }
    // One reset serves for any number of removed rows.
    d->flush();
}

// Marks one project as being opened; a null uuid clears the mark. Both the card that had it and
// the one that gets it are repainted.
void ProjectListModel::setOpening(const QUuid& uuid)
{
    const QUuid before = d->opening;
    // Stored before the signals, since a view that answers them reads OpeningRole from it.
    d->opening = uuid;
    for (int row = 0; row < d->rows.size(); ++row) {
        const QUuid id = d->rows.at(row).data.uuid;
        // With nothing marked before, or the mark being cleared, one of the two ids is null; rows
        // without a uuid would match it but for the first test.
        if (!id.isNull() && (id == before || id == uuid)) {
            const QModelIndex index = this->index(row, 0);
            emit dataChanged(index, index, { OpeningRole });
        }
    }
}

QUuid ProjectListModel::opening() const
{
    return d->opening;
}

// For a project with no file or an unreadable one the folder name stands in, provided there is
// one; otherwise the stored project name is shown.
QString ProjectListModel::shownName(const ProjectData& record)
{
    const bool damaged
        = record.projectStatus == PROJECTDATA_STATUS_NO_FILE || record.projectStatus == PROJECTDATA_STATUS_UNREADABLE;
    return damaged && !record.folderName.isEmpty() ? record.folderName : record.projectName;
}

int ProjectListModel::rowCount(const QModelIndex&) const
{
    return d->rows.size();
}

QVariant ProjectListModel::data(const QModelIndex& index, int role) const
{
    if (index.row() < 0 || index.column() < 0 || !index.model() || index.row() >= d->rows.size()) {
        return QVariant();
    }
    const ProjectListData& row = d->rows.at(index.row());
    switch (role) {
    // The editor therefore starts with the name shown on the card. Qt::DisplayRole gets no value,
    // so a delegate other than the one below would draw no text.
    case Qt::EditRole:
    case NameRole:
        return shownName(row.data);
    case UuidRole:
        return row.data.uuid;
    case StatusRole:
        return static_cast<int>(row.data.projectStatus);
    case PixmapRole:
        return row.pixmap;
    case OpeningRole:
        // The null test keeps rows without a uuid from counting as opening while nothing is.
        return !d->opening.isNull() && row.data.uuid == d->opening;
    default:
        return QVariant();
    }
}

bool ProjectListModel::setData(const QModelIndex&, const QVariant&, int)
{
    return false; // names change only through updateProjName
}

Qt::ItemFlags ProjectListModel::flags(const QModelIndex& index) const
{
    // Without the editable flag the view would refuse to open the rename editor.
    return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
}

// ---------------------------------------------------------------- delegate

ProjectListItemDelegate::ProjectListItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

// The strip below the picture, shared by paint and the editor so that the text does not jump when
// a rename starts. A QRect made of two points includes both, so rows 92 to 109 make it 18 pixels
// high.
QRect ProjectListItemDelegate::nameBand(const QRect& item)
{
    return QRect(QPoint(item.left(), item.top() + 92), QPoint(item.right(), item.top() + 109));
}

void ProjectListItemDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.row() < 0 || index.column() < 0 || !index.model()) {
        return;
    }
    const QRect rect = option.rect;
    const int x = rect.x();
    const int y = rect.y();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->fillRect(rect, QColor(0x23, 0x23, 0x23));

    const QVariant pictureData = index.data(ProjectListModel::PixmapRole);
    const QPixmap picture = pictureData.value<QPixmap>();
    const QRect card(x, y, kCardSide, kCardSide);
    if (!picture.isNull()) {
        const int side = qMin(picture.width(), picture.height());
        // The middle square, for pictures that did not come cropped from readThumbnail, such as
        // the built-in ones.
        const QRect square((picture.width() - side) / 2, (picture.height() - side) / 2, side, side);
        QPainterPath clip;
        clip.addRoundedRect(card, 4, 4, Qt::AbsoluteSize);
        // The clip stays until the restore, so the dimming and the selection frame are cut to the
        // rounded corners as well.
        painter->setClipPath(clip);
        painter->drawPixmap(card, picture, square);
    }
    if (index.data(ProjectListModel::OpeningRole).toBool()) {
        // The project is being opened: the picture dimmed, with a word.
        painter->fillRect(card, QColor(0, 0, 0, 150));
        QFont font;
        font.setPixelSize(12);
        painter->setFont(font);
        painter->setPen(QColor(0xF0, 0xF0, 0xF0));
        painter->drawText(card.adjusted(4, 0, -4, 0), Qt::AlignCenter | Qt::TextWordWrap,
            velmor::VeLanguageManager::instance()->getValue(QStringLiteral("ProjectWidget_Opening")));
    }
    if (option.state & QStyle::State_Selected) {
        // One selected card gets a frame, several get a check mark each. Without a view to ask,
        // the check mark is drawn.
        const bool single
            = m_view && m_view->selectionModel() && m_view->selectionModel()->selectedIndexes().size() == 1;
        if (single) {
            QPen pen(QColor(0x45, 0xA4, 0xA1), 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(card, 4, 4, Qt::AbsoluteSize);
        } else {
            static const QPixmap check = velmor::QtCommonFunction::getSvgPixmap(QString::fromLatin1(kCheckPicture));
            // The mark ends 5 pixels short of the card's right and bottom edges: one 20 pixels
            // wide starts at x + 65.
            painter->drawPixmap(x + 85 - check.width(), y + 85 - check.height(), check);
        }
    }
    painter->restore();

    QFont font;
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    // The name lies below the card, so it is drawn after the restore above has lifted the clip.
    painter->save();
    painter->setFont(font);
    const QString name = index.data(ProjectListModel::NameRole).toString();
    // Cut in the middle, so names that differ only at their end can still be told apart.
    const QString shown = QFontMetrics(font).elidedText(name, Qt::ElideMiddle, rect.width());
    painter->setPen(QColor(0xBA, 0xBA, 0xBA));
    painter->drawText(nameBand(rect), Qt::AlignLeft | Qt::AlignVCenter, shown);
    painter->restore();
}

QSize ProjectListItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The height takes in the picture and nameBand, whose last row is 109.
    return QSize(90, 110);
}

QWidget* ProjectListItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    return new QLineEdit(parent);
}

void ProjectListItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // Works on the line edit made by createEditor; an editor of another type is left alone.
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(index.data(Qt::EditRole).toString());
    }
}

void ProjectListItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        const QString text = line->text();
        // ProjectListModel::setData refuses every write, so with that model the signal below is
        // what carries the new name. Whoever receives it has to call updateProjName for the card
        // to change.
        model->setData(index, text, Qt::EditRole);
        // The method is const by Qt's interface while the signal is not, hence the cast.
        emit const_cast<ProjectListItemDelegate*>(this)->editFinished(index, text);
    }
}

void ProjectListItemDelegate::updateEditorGeometry(
    QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    editor->setGeometry(nameBand(option.rect));
}

void ProjectListItemDelegate::emitEditFinished(const QModelIndex& index, QString projName)
{
    emit editFinished(index, projName);
}

bool ProjectListItemDelegate::editorEvent(
    QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        emit itemDoubleClicked(index);
    }
    // The event goes on to the base class, so reporting the double click does not consume it.
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// ---------------------------------------------------------------- view

ProjectListWidget::ProjectListWidget(QWidget* parent)
    : QListView(parent)
{
    // Registered by name so that the type can also travel through queued connections.
    qRegisterMetaType<ProjectListWidget::EM_PROJECTLIST_ACTION_TYPE>("ProjectListWidget::EM_PROJECTLIST_ACTION_TYPE");
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true); // drops arrive at the viewport
    setSpacing(5);
    // Qt's own selection band is off because paintEvent draws one; that method draws nothing while
    // Qt's is visible.
    setSelectionRectVisible(false);
}

void ProjectListWidget::dragEnterEvent(QDragEnterEvent* event)
{
    event->acceptProposedAction();
}

void ProjectListWidget::dragMoveEvent(QDragMoveEvent* event)
{
    // Accepted over cards and gaps alike, without asking the model as the base class would.
    event->acceptProposedAction();
}

void ProjectListWidget::dropEvent(QDropEvent* event)
{
    QStringList files;
    if (event->mimeData()) {
        for (const QUrl& url : event->mimeData()->urls()) {
            // A local file comes as a plain path, anything else as its URL, so receivers may get
            // both. The model takes no part in the drop.
            files << url.toString(QUrl::PreferLocalFile);
        }
    }
    emit dragFiles(files);
}

void ProjectListWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_pressPos = event->localPos().toPoint();
        // The scroll offsets at the press let paintEvent keep the band's corner on the content
        // while the list scrolls.
        m_pressHOffset = horizontalScrollBar()->value();
        m_pressVOffset = verticalScrollBar()->value();
    }
    QAbstractItemView::mousePressEvent(event);
}

void ProjectListWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressed) {
        // The band may grow or shrink anywhere, so the whole viewport is repainted.
        viewport()->update();
    }
    QListView::mouseMoveEvent(event);
}

void ProjectListWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_pressed) {
        m_pressed = false;
        // One more repaint, with m_pressed already false, wipes the band.
        viewport()->update();
    }
    QListView::mouseReleaseEvent(event);
}

void ProjectListWidget::paintEvent(QPaintEvent* event)
{
    // The cards are painted first, so that the translucent band lies over them.
    QListView::paintEvent(event);
    if (!m_pressed || isSelectionRectVisible()) {
        return;
    }
    // Pressed at y 200 with offset 0 and scrolled to 60 since, the corner is now at y 140; it may
    // lie outside the viewport.
    const QPoint first(m_pressPos.x() + m_pressHOffset - horizontalScrollBar()->value(),
        m_pressPos.y() + m_pressVOffset - verticalScrollBar()->value());
    // A paint event carries no mouse position, so the cursor is asked for directly.
    const QPoint cursor = viewport()->mapFromGlobal(QCursor::pos());
    // A cursor outside the viewport is held at its edge: for a width of 300 x stays between -1 and
    // 298.
    const QPoint second(
        qBound(-1, cursor.x() - 1, viewport()->width() - 2), qBound(-1, cursor.y() - 1, viewport()->height() - 2));
    const QRect band = QRect(first, second).normalized();
    QPainter painter(viewport());
    painter.fillRect(band, QColor(255, 255, 255, 26));
    painter.setPen(QColor(255, 255, 255, 127));
    // drawRect draws its right and bottom lines one pixel beyond the size given, hence the -1.
    painter.drawRect(band.adjusted(0, 0, -1, -1));
}

void ProjectListWidget::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex at = indexAt(event->pos());
    // A right click on a selected card leaves the selection as it is, so that the menu can act on
    // several projects.
    if (!at.isValid() || !selectionModel()->selectedIndexes().contains(at)) {
        setCurrentIndex(model() ? model()->index(at.row(), 0) : QModelIndex());
    }
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        return;
    }
    auto* menu = new QMenu(this);
    menu->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    velmor::setTranslucentBackground(menu);
    menu->setObjectName(QStringLiteral("projectListMenu"));
    auto* language = velmor::VeLanguageManager::instance();
    auto add = [&](const QString& text, int value) {
        QAction* action = menu->addAction(text);
        // The number is read back in onMenuActionTriggled, which serves all the actions.
        action->setProperty("actionType", value);
        connect(action, &QAction::triggered, this, &ProjectListWidget::onMenuActionTriggled);
    };
    // Open and rename make sense for one project only; delete takes the whole selection.
    if (selected.size() == 1) {
        add(language->getValue(QStringLiteral("ProjectListWidget_Menu_Open")), Open);
        add(language->getValue(QStringLiteral("ProjectListWidget_Menu_Rename")), Rename);
        menu->addSeparator();
    }
    add(language->getValue(QStringLiteral("ProjectListWidget_Menu_Delete")), Delete);
    if (velmor::WinSystemInfo::isDebugMode() && selected.size() == 1) {
        menu->addSeparator();
        add(QStringLiteral("定位项目文件"), Locate);
    }
    // Blocks until the menu closes, in an event loop of its own.
    menu->exec(QCursor::pos());
    menu->deleteLater(); // made anew on every right click
}

void ProjectListWidget::onMenuActionTriggled(bool)
{
    // sender() is set only while a signal is calling this slot; called as a plain function it
    // emits nothing.
    if (auto* action = qobject_cast<QAction*>(sender())) {
        emit actionTriggered(static_cast<EM_PROJECTLIST_ACTION_TYPE>(action->property("actionType").toInt()));
    }
}
