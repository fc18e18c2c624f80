#pragma once
// The start page's project cards: one row per scanned project with its card
// picture, a delegate that paints the cards and edits names in place, and the
// list view with its context menu, painted rubber band and file drops.

#include "app/project/data/projectdata.h"

#include <QAbstractListModel>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QUuid>
#include <QVector>
#include <memory>

struct ProjectListData {
    ProjectData data;
    QPixmap pixmap; // the card picture, read once (off the GUI thread) when the row is added
};

class ProjectListModelPrivate;

class ProjectListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        UuidRole = Qt::UserRole + 1,
        NameRole = Qt::UserRole + 2,
        StatusRole = Qt::UserRole + 3,
        PixmapRole = Qt::UserRole + 4,
        OpeningRole = Qt::UserRole + 5, // bool: the project is being opened
    };

    explicit ProjectListModel(QObject* parent = nullptr);
    ~ProjectListModel() override;

    QVector<ProjectListData>& allData();
    void updateAllData(QVector<ProjectData> records);
    void addProjData(const ProjectData& record);
    // Records that arrive one after another (a scan's) are queued, then
    // listed in one change by addQueued(); queueProjData is true for the
    // first record of a queue (its caller then arranges the addQueued()).
    bool queueProjData(const ProjectData& record);
    void addQueued();
    void updateProjName(QString name, const QModelIndex& index);
    void deleteData(QVector<QUuid> uuids);
    // Marks the card of the project being opened (a null identifier: none);
    // the card shows it until the open ends.
    void setOpening(const QUuid& uuid);
    QUuid opening() const;
    // The name a card shows: the project's name, or, for a folder whose
    // project file is missing or unreadable, the folder's name.
    static QString shownName(const ProjectData& record);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::shared_ptr<ProjectListModelPrivate> d;
    friend class ProjectListModelPrivate;
};

class ProjectListModelPrivate {
public:
    explicit ProjectListModelPrivate(ProjectListModel* owner)
        : q(owner)
    {
    }
    void flush();
    // The card picture of a record by its scan status; for a readable project
    // the sample picture until loadThumbnail brings its own.
    static QPixmap getImage(const ProjectListData& record);
    // The thumbnail file of a readable project with an icon, else empty.
    static QString thumbnailPath(const ProjectData& record);
    // The files a readable project's card picture may be read from, in turn:
    // its icon; without one (a project left before its first item was
    // shown, whose project file was not written again since) the thumbnail
    // files of its items, the one it shows first. Empty for other records.
    static QStringList thumbnailCandidates(const ProjectData& record);
    // The first of the candidates that exists and can be read (any thread).
    static QImage readFirstThumbnail(const QStringList& paths, int side);
    // Reads a thumbnail (any thread): a regular file only, of bounded size,
    // decoded at a bounded size, and kept as the card shows it: its middle
    // square, at most `side` pixels a side; null when it cannot be read.
    static QImage readThumbnail(const QString& path, int side);
    // The pixels a card's side takes on the screens (GUI thread).
    static int cardPixels();
    // Reads the record's thumbnail on the thread pool; when it arrives it
    // replaces the sample picture of the record's rows.
    void loadThumbnail(const ProjectData& record);

    ProjectListModel* q;
    QVector<ProjectListData> rows;
    QVector<ProjectData> queued; // records waiting for addQueued()
    QUuid opening;
};

class ProjectListItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ProjectListItemDelegate(QObject* parent = nullptr);

    void setView(QAbstractItemView* view) { m_view = view; }
    QAbstractItemView* view() const { return m_view; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(
        QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void emitEditFinished(const QModelIndex& index, QString projName);

    // The rectangle of a card's name band, inside the item rectangle.
    static QRect nameBand(const QRect& item);

signals:
    void itemDoubleClicked(const QModelIndex& index);
    void editFinished(const QModelIndex& index, QString projName);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

private:
    QAbstractItemView* m_view = nullptr;
};

class ProjectListWidget : public QListView {
    Q_OBJECT
public:
    enum EM_PROJECTLIST_ACTION_TYPE { Open = 0, Rename = 1, Delete = 2, Locate = 3 };
    Q_ENUM(EM_PROJECTLIST_ACTION_TYPE)

    explicit ProjectListWidget(QWidget* parent = nullptr);

signals:
    void dragFiles(const QStringList& fileList);
    void actionTriggered(ProjectListWidget::EM_PROJECTLIST_ACTION_TYPE type);

public slots:
    void onMenuActionTriggled(bool checked);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool m_pressed = false;
    QPoint m_pressPos;
    int m_pressHOffset = 0;
    int m_pressVOffset = 0;
};
