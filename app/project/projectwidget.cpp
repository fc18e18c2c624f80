#include "app/project/projectwidget.h"

#include "app/import/medialinkdialog.h"
#include "app/loadingwidget.h"
#include "app/mainwindow/contianerwidget.h"
#include "app/project/data/projectdataserialize.h"
#include "app/project/projectfileerrorwidget.h"
#include "app/project/projectmanager.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/singledelegate.h"
#include "external/qt_module/basewidget/button/toolbutton.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/titlebar/macmenudelegate.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/basewidget/widget/windowmanager.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {
QString text(const char* key)
{
    return velmor::VeLanguageManager::instance()->getValue(QString::fromLatin1(key));
}
// The room between a notice and the new-project button or the list below.
constexpr int kNoticeGap = 10;

// The width of the text in the page's message boxes: long paths are wrapped
// to it, so that a box keeps about the width of any other.
constexpr int kMessageTextWidth = 400;

// `text` with its lines wrapped to `width` pixels of `metrics`: at blanks,
// and a word wider than that (a path) after its "/" (or, without one, where
// it reaches the width).
QString wrapToWidth(const QString& text, const QFontMetrics& metrics, int width)
{
    QStringList out;
    for (const QString& line : text.split('\n')) {
        QString current;
        const auto place = [&](const QString& piece, const QString& gap) {
            const QString joined = current.isEmpty() ? piece : current + gap + piece;
            if (metrics.horizontalAdvance(joined) <= width || current.isEmpty()) {
                current = joined;
            } else {
                out << current;
                current = piece;
            }
        };
        for (const QString& word : line.split(' ')) {
            if (metrics.horizontalAdvance(word) <= width) {
                place(word, QStringLiteral(" "));
                continue;
            }
            // A long word in pieces, each ending with a "/" where there is one.
            QStringList pieces;
            QString piece;
            for (const QChar c : word) {
                if (metrics.horizontalAdvance(piece + c) > width && !piece.isEmpty()) {
                    pieces << piece;
                    piece.clear();
                }
                piece += c;
                if (c == '/') {
                    pieces << piece;
                    piece.clear();
                }
            }
            if (!piece.isEmpty()) {
                pieces << piece;
            }
            QString gap = QStringLiteral(" ");
            for (const QString& part : pieces) {
                place(part, gap);
                gap.clear();
            }
        }
        out << current;
    }
    return out.join('\n');
}

// A message of the page, wrapped for its box (whose text is 14 pixels high).
QString boxText(const QString& text)
{
    QFont font = QApplication::font();
    font.setPixelSize(14);
    return wrapToWidth(text, QFontMetrics(font), kMessageTextWidth);
}

// One message for every item whose saved edits could not be read: the item,
// why, and where its file is kept.
QString unreadableItemsMessage(const QVector<ProjectManager::UnreadableItem>& items)
{
    QStringList lines { text("ProjectWidget_ItemEdits_unreadable") };
    for (const ProjectManager::UnreadableItem& item : items) {
        const QString name = QFileInfo(item.displayName).fileName();
        lines << QString(); // a blank line between the items
        lines << (name.isEmpty() ? item.uuid.toString(QUuid::WithoutBraces) : name) + QStringLiteral(": ") + item.cause;
        lines << (item.keptAs.isEmpty() ? text("ProjectWidget_ItemEdits_notMoved").arg(item.path, item.moveError)
                                        : text("ProjectWidget_ItemEdits_keptAs").arg(item.keptAs));
    }
    return boxText(lines.join('\n'));
}
} // namespace

// The page's form: the named children the style sheet addresses.
class ProjectWidgetForm {
public:
    void setupUi(QWidget* page)
    {
        page->setObjectName(QStringLiteral("ProjectWidget"));
        page->resize(1008, 648);
        page->setMinimumSize(1008, 648);
        page->setMaximumSize(1008, 648);
        page->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        verticalLayout = new QVBoxLayout(page);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(0);
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        projectTitleBar = new velmor::TitleBar(page);
        projectTitleBar->setObjectName(QStringLiteral("projectTitleBar"));
        projectTitleBar->setFixedHeight(29);
        projectTitleBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        verticalLayout->addWidget(projectTitleBar);

        projectContainer = new ContianerWidget(page);
        projectContainer->setObjectName(QStringLiteral("projectContainer"));
        auto* containerLayout = new QVBoxLayout(projectContainer);
        containerLayout->setObjectName(QStringLiteral("verticalLayout_2"));
        containerLayout->setSpacing(0);
        containerLayout->setContentsMargins(0, 0, 0, 0);

        newProjectWidget = new QWidget(projectContainer);
        newProjectWidget->setObjectName(QStringLiteral("newProjectWidget"));
        newProjectWidget->setFixedHeight(217);
        newProjectWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto* newLayout = new QHBoxLayout(newProjectWidget);
        newLayout->setObjectName(QStringLiteral("horizontalLayout"));
        newLayout->setSpacing(0);
        newProjectBtn = new velmor::ToolButton(newProjectWidget, true);
        newProjectBtn->setObjectName(QStringLiteral("newProjectBtn"));
        newProjectBtn->setFixedSize(200, 56);
        newLayout->addWidget(newProjectBtn, 0, Qt::AlignCenter);
        containerLayout->addWidget(newProjectWidget);

        existProjectWidget = new QWidget(projectContainer);
        existProjectWidget->setObjectName(QStringLiteral("existProjectWidget"));
        auto* existLayout = new QVBoxLayout(existProjectWidget);
        existLayout->setObjectName(QStringLiteral("verticalLayout_3"));
        existLayout->setSpacing(0);
        existLayout->setContentsMargins(0, 0, 0, 1);
        labelBack = new QWidget(existProjectWidget);
        labelBack->setObjectName(QStringLiteral("labelBack"));
        labelBack->setFixedHeight(42);
        auto* backLayout = new QVBoxLayout(labelBack);
        backLayout->setObjectName(QStringLiteral("verticalLayout_4"));
        backLayout->setSpacing(0);
        backLayout->setContentsMargins(32, 0, 32, 0);
        backLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        existProjCountLabel = new QLabel(labelBack);
        existProjCountLabel->setObjectName(QStringLiteral("existProjCountLabel"));
        existProjCountLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        existProjCountLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        backLayout->addWidget(existProjCountLabel);
        existLayout->addWidget(labelBack);
        listWidget = new ProjectListWidget(existProjectWidget);
        listWidget->setObjectName(QStringLiteral("listWidget"));
        listWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        listWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        listWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
        listWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
        listWidget->setResizeMode(QListView::Adjust);
        listWidget->setViewMode(QListView::IconMode);
        existLayout->addWidget(listWidget);
        containerLayout->addWidget(existProjectWidget);
        verticalLayout->addWidget(projectContainer);
    }

    QVBoxLayout* verticalLayout = nullptr;
    velmor::TitleBar* projectTitleBar = nullptr;
    ContianerWidget* projectContainer = nullptr;
    QWidget* newProjectWidget = nullptr;
    velmor::ToolButton* newProjectBtn = nullptr;
    QWidget* existProjectWidget = nullptr;
    QWidget* labelBack = nullptr;
    QLabel* existProjCountLabel = nullptr;
    ProjectListWidget* listWidget = nullptr;
};

// What an open shares with its read on the thread pool. A read given up
// while it still runs (a share that stopped answering) lends the pool one
// more thread until it ends, so that reads left behind starve neither the
// next open nor the pool's other work.
class OpenState {
public:
    bool givenUp() const { return m_givenUp.load(); }
    void giveUp()
    {
        m_givenUp.store(true);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_ended && !m_lent) {
            m_lent = true;
            QThreadPool* pool = QThreadPool::globalInstance();
            pool->setMaxThreadCount(pool->maxThreadCount() + 1);
        }
    }
    // Called by the read as it ends.
    void end()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        if (m_lent) {
            QThreadPool* pool = QThreadPool::globalInstance();
            pool->setMaxThreadCount(pool->maxThreadCount() - 1);
        }
    }

private:
    std::atomic_bool m_givenUp { false };
    std::mutex m_mutex;
    bool m_ended = false;
    bool m_lent = false;
};

class ProjectWidgetPrivate {
public:
    explicit ProjectWidgetPrivate(ProjectWidget* owner)
        : q(owner)
    {
    }
    void init();
    void checkEmpty();
    void deleteItems(QList<QModelIndex>& indexes);
    void placeLabels();
    void setCountTitle();
    // The open of a project: its item files are read on the thread pool
    // while the page goes on answering and its card says it is opening.
    void startOpen(const ProjectData& record);
    void finishOpen(const ProjectManager::LoadResult& result);
    void tellLoadFailure(const ProjectManager::LoadReport& report);
    // The page goes (or the studio quits) before the open ended: its task
    // moves nothing aside, and what it finds is dropped with its watcher.
    // A click on New Project or a double-click on another card gives up the
    // open in progress (its read left behind, as at the quit).
    void giveUpOpen();
    bool isOpening() const { return !!openGivenUp; }
    // The notice at the foot of the page while a project opens: which one,
    // whether its last save is still being written (the open waits for it)
    // or its files are being read, and that another card or New Project may
    // be chosen instead. Looked at again while the open lasts.
    void showOpeningNotice();
    // The notice after the editor: "being saved" while the save of the
    // project the editor had is written, "Project saved" for 3 s once it
    // is (none when it failed: its box tells why). Looked at again while
    // the save lasts.
    void showSavedNotice();
    void setNotice(QLabel* label, const QString& notice);
    // A message the studio has for the user while the page is on screen (a
    // save that failed after the editor went, a delete that could not be
    // done): a box over the page, left open for the user while the page
    // goes on. Whether it is shown (the page is on screen).
    bool showMessage(const QString& message);

    ProjectWidget* q;
    QLabel* emptyLabel = nullptr;
    QLabel* emptyLabel2 = nullptr;
    QLabel* saveLabel = nullptr;
    QLabel* openingLabel = nullptr;
    QWidget* mask = nullptr;
    MediaLinkDialog* mediaLinkDialog = nullptr;
    ProjectListModel* model = nullptr;
    ProjectListItemDelegate* delegate = nullptr;
    LoadingWidget* loading = nullptr;
    QMenuBar* menuBar = nullptr;
    // Shared with the task of the open in progress (null: none).
    std::shared_ptr<OpenState> openGivenUp;
    QUuid openingUuid;
    QString openingName;
    ProjectData openingRecord;
    QTimer* openingWatch = nullptr; // the notice's next look while a project opens
    ProjectData savedRecord; // the project whose save the notice is about
    QTimer* savedWatch = nullptr; // the notice's next look while that save is written
    QTimer* savedHide = nullptr;
    // A scan was started and none of its records came yet: the cards known
    // stay until they come (the scan may wait for the writer thread).
    bool scanPending = false;
    int scansRunning = 0; // the spinner turns until the last of them ends
};

void ProjectWidgetPrivate::setNotice(QLabel* label, const QString& notice)
{
    if (label->text() != notice) {
        label->setText(notice);
        label->adjustSize();
    }
    placeLabels(); // the page may have been laid out since
    label->show();
    label->raise();
}

bool ProjectWidgetPrivate::showMessage(const QString& message)
{
    if (!q->isVisible() || q->isMinimized()) {
        return false;
    }
    auto* box = VePublicFunc::newMessageBox(q);
    box->setObjectName(QStringLiteral("ProjectMessageBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIconQss(velmor::EM_MESSAGEBOX_ICON_ERROR);
    box->setTitleText(text("Prompt"));
    box->setText(boxText(message));
    box->setButtonFlag(velmor::VeMessageBox::EM_MESSAGEBOX_BUTTON_OK);
    box->setOkBtnText(text("Ok"));
    box->addBtnLeftStretch();
    box->show();
    box->raise();
    return true;
}

void ProjectWidgetPrivate::showSavedNotice()
{
    if (!savedRecord.uuid.isNull() && ProjectManager::saveBeingWritten(savedRecord)) {
        savedHide->stop();
        setNotice(saveLabel, text("ProjectWidget_Saving"));
        savedWatch->start();
        return;
    }
    savedWatch->stop();
    if (!savedRecord.uuid.isNull() && ProjectManager::lastSaveFailed(savedRecord)) {
        saveLabel->hide(); // the failure is told with its cause
        return;
    }
    setNotice(saveLabel, text("ProjectWidget_Saved"));
    savedHide->start();
}

void ProjectWidgetPrivate::startOpen(const ProjectData& record)
{
    giveUpOpen();
    auto givenUp = std::make_shared<OpenState>();
    openGivenUp = givenUp;
    openingUuid = record.uuid;
    openingName = record.projectName;
    openingRecord = record;
    model->setOpening(record.uuid);
    openingLabel->clear();
    showOpeningNotice();
    openingWatch->start();
    qInfo().noquote() << "opening project " + record.uuid.toString(QUuid::WithoutBraces);
    // The task co-owns the flag and its future's state; the watcher, a child
    // of the page, hands the result over on the GUI thread and goes with the
    // page should that go first (a read stuck on a share that stopped
    // answering is left behind at the quit).
    auto* watcher = new QFutureWatcher<ProjectManager::LoadResult>(q);
    QObject::connect(watcher, &QFutureWatcherBase::finished, q, [this, watcher, givenUp] {
        const ProjectManager::LoadResult result = watcher->result();
        watcher->deleteLater();
        if (givenUp->givenUp() || openGivenUp != givenUp) {
            return;
        }
        finishOpen(result);
    });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [record, givenUp] {
        try {
            struct Ended {
                OpenState& state;
                ~Ended() { state.end(); }
            } ended { *givenUp };
            return ProjectManager::readProject(record, [givenUp] { return !givenUp->givenUp(); });
        } catch (const std::exception& e) {
            ProjectManager::LoadResult failed;
            failed.report.failedPath = ProjectManager::projectFilePath(record);
            failed.report.failedCause = QString::fromLocal8Bit(e.what());
            return failed;
        }
    }));
}

void ProjectWidgetPrivate::finishOpen(const ProjectManager::LoadResult& result)
{
    openGivenUp.reset();
    openingUuid = QUuid();
    openingLabel->hide();
    model->setOpening(QUuid());
    ProjectManager* manager = ProjectManager::instance();
    if (!manager->adoptLoad(result)) {
        tellLoadFailure(result.report);
        return;
    }
    if (!result.report.unreadableItems.isEmpty()) {
        VePublicFunc::tip(text("Prompt"), unreadableItemsMessage(result.report.unreadableItems),
            velmor::EM_MESSAGEBOX_ICON_ERROR, text("Ok"), q);
    }
    const QStringList lost = manager->curProjDataCopy().vecLostMediaFile;
    if (!lost.isEmpty()) {
        ProjectFileErrorWidget dialog(q);
        dialog.addLostFiles(lost);
        dialog.exec();
    }
    emit VeSignaler::instance()->sig_mainUi_change(EM_MAINUI_MAINWINDOW);
}

void ProjectWidgetPrivate::tellLoadFailure(const ProjectManager::LoadReport& report)
{
    // Which file, and why, after the failure itself; a failure that passes
    // says that nothing was changed and that a next try may work.
    QStringList lines { text(report.passing ? "ProjectWidget_LoadProject_tryAgain" : "ProjectWidget_LoadProject_failed") };
    for (const QString& detail : { report.failedPath, report.failedCause }) {
        if (!detail.isEmpty()) {
            lines << detail;
        }
    }
    // An error, so the error icon (not the "correct" one).
    VePublicFunc::tip(text("Prompt"), boxText(lines.join('\n')), velmor::EM_MESSAGEBOX_ICON_ERROR, text("Ok"), q);
    if (report.passing) {
        // The next try reads the project files again.
        q->init();
    }
}

void ProjectWidgetPrivate::giveUpOpen()
{
    if (openGivenUp) {
        openGivenUp->giveUp();
        openGivenUp.reset();
        qInfo().noquote() << "the open of project " + openingUuid.toString(QUuid::WithoutBraces) + " is given up";
        openingUuid = QUuid();
        openingLabel->hide();
        model->setOpening(QUuid());
    }
}

void ProjectWidgetPrivate::showOpeningNotice()
{
    if (!isOpening()) {
        openingWatch->stop();
        return;
    }
    const QString notice = text(ProjectManager::saveBeingWritten(openingRecord) ? "ProjectWidget_Opening_Saving_Notice"
                                                                                : "ProjectWidget_Opening_Notice")
                               .arg(openingName);
    if (openingLabel->isVisible() && openingLabel->text() == notice) {
        return;
    }
    openingLabel->setText(notice);
    openingLabel->setFixedWidth(qMin(600, q->width() - 40));
    openingLabel->adjustSize();
    placeLabels();
    openingLabel->show();
    openingLabel->raise();
}

void ProjectWidgetPrivate::init()
{
    ProjectWidgetForm* ui = q->ui;
    velmor::ToolButton* button = ui->newProjectBtn;
    button->setIconLabelObjName(QStringLiteral("newProjIconLabel"));
    button->setTextLabelObjName(QStringLiteral("newProjTextLabel"));
    button->setLayoutMargins(8, 0, 8, 0);
    button->setLayoutSpacing(8);
    button->setIconSize(QSize(20, 20));
    button->setBorderRadius(8);
    button->setColor(0, QColor(0x1D, 0xD6, 0xB7));
    button->setColor(1, QColor(0x4A, 0xDE, 0xC5));
    button->setColor(2, QColor(0x17, 0xAB, 0x92));
    for (int state = 0; state <= 3; ++state) {
        button->setBorderColor(state, QColor(0, 0, 0, 0));
    }

    const bool oem = VePublicFunc::isDremi360Project();
    emptyLabel = new QLabel(q);
    emptyLabel->setObjectName(QStringLiteral("projectwidget_emptyLabel"));
    emptyLabel2 = new QLabel(q);
    emptyLabel2->setObjectName(QStringLiteral("projectwidget_emptyLabel2"));
    emptyLabel2->setAlignment(Qt::AlignCenter);
    if (oem) {
        emptyLabel->setGeometry(324, 418, 360, 68);
        emptyLabel->setProperty("type", QStringLiteral("dremi"));
        emptyLabel2->setGeometry(300, 486, 408, 20);
    } else {
        emptyLabel->setGeometry(424, 368, 160, 160);
        emptyLabel2->setGeometry(300, 536, 408, 20);
    }
    saveLabel = new QLabel(q);
    saveLabel->setObjectName(QStringLiteral("projectwidget_saveLabel"));
    saveLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    saveLabel->setMaximumWidth(500);
    saveLabel->setAlignment(Qt::AlignCenter);
    saveLabel->setText(text("ProjectWidget_Saved"));
    saveLabel->setGeometry(0, 0, saveLabel->sizeHint().width() + 40, saveLabel->sizeHint().height() + 20);
    saveLabel->hide();
    openingLabel = new QLabel(q);
    openingLabel->setObjectName(QStringLiteral("projectwidget_openingLabel"));
    openingLabel->setAlignment(Qt::AlignCenter);
    openingLabel->setWordWrap(true);
    openingLabel->hide();
    openingWatch = new QTimer(q);
    openingWatch->setInterval(250);
    QObject::connect(openingWatch, &QTimer::timeout, q, [this] { showOpeningNotice(); });
    savedWatch = new QTimer(q);
    savedWatch->setInterval(250);
    QObject::connect(savedWatch, &QTimer::timeout, q, [this] { showSavedNotice(); });
    savedHide = new QTimer(q);
    savedHide->setSingleShot(true);
    savedHide->setInterval(3000);
    QObject::connect(savedHide, &QTimer::timeout, saveLabel, &QWidget::hide);

    mask = new QWidget(q);
    mask->setObjectName(QStringLiteral("projectwidget_mask"));
    mask->setStyleSheet(QStringLiteral("background-color: rgba(42, 43, 43, 205);"));
    mask->hide();

    model = new ProjectListModel(q);
    delegate = new ProjectListItemDelegate(q);
    delegate->setView(ui->listWidget);
    mediaLinkDialog = new MediaLinkDialog(q);
    mediaLinkDialog->hide();

    loading = new LoadingWidget(q, true, false);
    loading->setLoadingColor(VePublicFunc::isQuindleProject() ? QColor(0xF5, 0x6B, 0x00) : QColor(0x45, 0xA4, 0xA1));
    loading->setBackroungColor(Qt::transparent);
    loading->setInnerRadius(18);
    loading->setLineWidth(15);
    loading->setLineLength(15);
    loading->setRoundness(100);
    loading->setNumberOfLines(8);
    loading->hide();

    ui->listWidget->setModel(model);
    ui->listWidget->setItemDelegate(delegate);
}

void ProjectWidgetPrivate::setCountTitle()
{
    const QString title = text("ProjectWidget_ExistProjectCountTitle");
    // No count while the first list is still to come.
    const bool listing = scanPending && model->rowCount() == 0;
    q->ui->existProjCountLabel->setText(listing ? title : title + QStringLiteral(" (%1)").arg(model->rowCount()));
}

void ProjectWidgetPrivate::checkEmpty()
{
    setCountTitle();
    const bool empty = model->rowCount() == 0;
    // Nothing known yet and the scan to come: the page says the projects
    // are being listed, not that there are none.
    const bool listing = empty && scanPending;
    emptyLabel->setVisible(empty && !listing);
    emptyLabel2->setText(text(listing ? "ProjectWidget_Listing" : "ProjectWidget_Announce"));
    emptyLabel2->setVisible(empty);
}

void ProjectWidgetPrivate::placeLabels()
{
    const int width = q->width();
    emptyLabel->move((width - emptyLabel->width()) / 2, emptyLabel->y());
    emptyLabel2->move((width - emptyLabel2->width()) / 2, emptyLabel2->y());
    // The notices stand in the new-project band, below its button: over the
    // list they would hide the names of the cards under them.
    if (QLayout* layout = q->layout()) {
        layout->activate(); // the band and its button where they are shown
    }
    QWidget* band = q->ui->newProjectWidget;
    const int bandBottom = band->mapTo(q, QPoint(0, band->height())).y();
    const int buttonBottom = q->ui->newProjectBtn->mapTo(q, QPoint(0, q->ui->newProjectBtn->height())).y();
    const auto place = [&](QLabel* label) {
        const int top = std::max(buttonBottom + kNoticeGap, bandBottom - label->height() - kNoticeGap);
        label->move((width - label->width()) / 2, top);
    };
    place(saveLabel);
    place(openingLabel);
}

void ProjectWidgetPrivate::deleteItems(QList<QModelIndex>& indexes)
{
    if (indexes.isEmpty()) {
        return;
    }
    const QString danger = QStringLiteral("background-color:#CE351A; border: 1px solid #CE351A; border-radius:2px; "
                                          "color:#F0F0F0; font-size:12px; font-weight:400;");
    const QString plain = QStringLiteral("background-color:transparent; border: 1px solid #545454; border-radius:2px; "
                                         "color:#BABABA; font-size:12px; font-weight:400;");
    const int answer
        = VePublicFunc::question2(text("Prompt"), text("Once_the_editing_project_is_deleted__it_cannot_be_restored"), q,
            velmor::EM_MESSAGEBOX_ICON_QUESTION, { danger, plain, plain });
    if (answer != velmor::VeMessageBox::EM_MESSAGEBOX_BUTTON_OK) {
        return;
    }
    QVector<QUuid> uuids;
    for (const QModelIndex& index : indexes) {
        uuids << index.data(ProjectListModel::UuidRole).toUuid();
    }
    model->deleteData(uuids);
    ProjectManager::instance()->deleteLocalProj(uuids);
    checkEmpty();
}

ProjectWidget::ProjectWidget(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<ProjectWidgetPrivate>(this))
    , ui(new ProjectWidgetForm)
{
    ui->setupUi(this);
    // The page's own caption with a close button, for a desktop without a
    // window manager, where no frame offers one (see showEvent). Closing the
    // start page quits the studio.
    ui->projectTitleBar->init(true, false, 25, 25);
    ui->projectTitleBar->setFlags(18);
    ui->projectTitleBar->resetClosefunc([] { emit VeSignaler::instance()->sig_mainUi_change(EM_MAINUI_QUIT); });
    ui->projectTitleBar->hide();
    layout()->setContentsMargins(0, 0, 0, 0);
    setWindowFlags(windowFlags() & ~Qt::WindowMinimizeButtonHint & ~Qt::WindowMaximizeButtonHint);
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setFixedSize(1008, 620);

    auto menuDelegate
        = velmor::SingleDelegate::instance()->getOrCreate<velmor::MacMenuDelegate>("velmor::MacMenuDelegate");
    if (menuDelegate) {
        menuDelegate->setCallback([this] { updateMacMenuText(); });
    }

    d->init();
    ui->listWidget->setSpacing(25);

    connect(ui->listWidget, &ProjectListWidget::dragFiles, this, &ProjectWidget::onDragFiles);
    connect(ui->listWidget, &ProjectListWidget::actionTriggered, this, &ProjectWidget::onActionTriggled);
    connect(d->delegate, &ProjectListItemDelegate::itemDoubleClicked, this, &ProjectWidget::onItemDoubleClicked);
    connect(d->delegate, &ProjectListItemDelegate::editFinished, this, &ProjectWidget::onEditFinished);
    connect(ui->newProjectBtn, &velmor::ToolButton::clicked, this, &ProjectWidget::onNewProjectBtnClicked);

    qRegisterMetaType<ProjectData>("ProjectData");
    connect(ProjectManager::instance(), &ProjectManager::s_parseLocalExistProj, this,
        &ProjectWidget::onParseLocalExistProj);
    connect(ProjectManager::instance(), &ProjectManager::s_parseLocalExistProjComplete, this,
        &ProjectWidget::onParseLocalExistProjComplete);
    // Once the editor is gone, what the studio tells the user reaches this
    // page (a save of the way back that failed).
    connect(VeSignaler::instance(), &VeSignaler::sig_showInformation, this, [this](const QString& message) {
        if (d->showMessage(message)) {
            VePublicFunc::informationShown();
        }
    });

    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(QStringLiteral("projectwidget_orvane.qss")));

    // The page's own menu bar, made once (the start page is re-initialised
    // on every return from the editor).
    d->menuBar = new QMenuBar(this);
    d->menuBar->setObjectName(QStringLiteral("projectMenuBar"));
    QMenu* about = d->menuBar->addMenu(
        QIcon(QStringLiteral(":/images/images/menu/Orvane/Shortcuts_nor.svg")), QStringLiteral("About"));
    QAction* quit = about->addAction(QStringLiteral("Quit"));
    quit->setMenuRole(QAction::QuitRole);
    // The platform's quit key, also while the menu bar is hidden.
    quit->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Q));
    quit->setShortcutContext(Qt::WindowShortcut);
    addAction(quit);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::DirectConnection);
    d->menuBar->hide(); // the native application menu takes it where there is one

    // A quit while a project opens leaves its read behind.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { d->giveUpOpen(); });

    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

ProjectWidget::~ProjectWidget()
{
    d->giveUpOpen();
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    delete ui;
}

void ProjectWidget::init()
{
    // The cards known stay while the scan runs (it waits for the saves and
    // removals being written, which may take long on a slow share); its
    // records replace them as they come.
    d->scanPending = true;
    ++d->scansRunning;
    d->checkEmpty();
    update();
    d->loading->startLoading();
    QThreadPool::globalInstance()->start([] { ProjectManager::instance()->parseLocalExistProj(); });
}

void ProjectWidget::clear()
{
    d->model->updateAllData({});
    d->checkEmpty();
    update();
}

void ProjectWidget::showLoading(bool show)
{
    if (show) {
        d->loading->startLoading();
    } else {
        d->loading->stopLoading();
    }
}

void ProjectWidget::showSaved()
{
    d->savedRecord = ProjectManager::instance()->curProjDataCopy();
    d->showSavedNotice();
}

QString ProjectWidget::checkFileNameExist(QString name, const QModelIndex& index)
{
    QString candidate = name;
    int n = 0;
    const QVector<ProjectListData>& rows = d->model->allData();
    for (;;) {
        bool clash = false;
        for (int row = 0; row < rows.size(); ++row) {
            if (rows.at(row).data.projectName == candidate && row != index.row()) {
                clash = true;
                break;
            }
        }
        if (!clash) {
            return candidate;
        }
        ++n;
        candidate = name + QStringLiteral("(%1)").arg(n);
    }
}

void ProjectWidget::updateMacMenuText()
{
    auto menuDelegate
        = velmor::SingleDelegate::instance()->getOrCreate<velmor::MacMenuDelegate>("velmor::MacMenuDelegate");
    if (!menuDelegate) {
        return;
    }
    static const char* const kKeys[6] = { "System_Menu_About", "System_Menu_Services", "System_Menu_Hide_Application",
        "System_Menu_Hide_Others", "System_Menu_Show_All", "System_Menu_Quit_Application" };
    for (int i = 0; i < 6; ++i) {
        menuDelegate->setText(static_cast<velmor::MacMenuDelegate::MenuType>(i), text(kKeys[i]));
    }
}

void ProjectWidget::onLanguageChange()
{
    setWindowTitle(text("ProjectWidget_Title"));
    ui->projectTitleBar->setTitleText(text("ProjectWidget_Title"));
    ui->newProjectBtn->setText(text("ProjectWidget_NewProject"));
    d->checkEmpty();
    if (d->saveLabel->isVisible()) {
        d->showSavedNotice();
    } else {
        d->saveLabel->setText(text("ProjectWidget_Saved"));
    }
    d->saveLabel->adjustSize();
    d->showOpeningNotice();
    d->placeLabels();
}

void ProjectWidget::onNewProjectBtnClicked()
{
    // A new project instead of the one still opening.
    d->giveUpOpen();
    ProjectManager::instance()->createNewProjData();
    emit VeSignaler::instance()->sig_mainUi_change(EM_MAINUI_MAINWINDOW);
}

void ProjectWidget::onItemDoubleClicked(const QModelIndex& index)
{
    const QUuid uuid = d->model->data(index, ProjectListModel::UuidRole).toUuid();
    if (d->isOpening() && uuid == d->openingUuid) {
        return; // already opening: its card and the notice say so
    }
    ProjectManager* manager = ProjectManager::instance();
    const ProjectManager::LoadResult known = manager->knownForLoad(uuid);
    if (!known.ok) {
        manager->adoptLoad(known);
        d->tellLoadFailure(known.report);
        return;
    }
    d->startOpen(known.record);
}

bool ProjectWidget::isOpening() const
{
    return d->isOpening();
}

void ProjectWidget::onDragFiles(const QStringList&)
{
    // Files dropped on the start page are not acted on.
}

void ProjectWidget::onActionTriggled(ProjectListWidget::EM_PROJECTLIST_ACTION_TYPE type)
{
    QList<QModelIndex> selected = ui->listWidget->selectionModel()->selectedIndexes();
    if (selected.isEmpty() || d->isOpening()) {
        return; // nothing is renamed or deleted while a project opens
    }
    switch (type) {
    case ProjectListWidget::Open:
        onItemDoubleClicked(selected.first());
        break;
    case ProjectListWidget::Rename:
        ui->listWidget->edit(selected.first());
        break;
    case ProjectListWidget::Delete:
        d->deleteItems(selected);
        break;
    case ProjectListWidget::Locate: {
        const QString id = selected.first().data(ProjectListModel::UuidRole).toUuid().toString(QUuid::WithoutBraces);
        VePublicFunc::locateFile(QStringLiteral("%1/%2").arg(
            ProjectDataSerialize::documentsDataFolder() + id, id + QStringLiteral(".veproj")));
        break;
    }
    }
}

void ProjectWidget::onEditFinished(const QModelIndex& index, QString projName)
{
    if (projName.isEmpty() || d->isOpening()) {
        return;
    }
    const QUuid uuid = index.data(ProjectListModel::UuidRole).toUuid();
    if (uuid.isNull()) {
        return;
    }
    ProjectData record = ProjectManager::instance()->getProjDataByUUid(uuid);
    if (record.uuid.isNull()) {
        return;
    }
    const QString name = checkFileNameExist(projName, index);
    record.projectName = name;
    ProjectManager::instance()->udpateOneProjData(record, uuid);
    d->model->updateProjName(name, index);
}

void ProjectWidget::onParseLocalExistProj(const ProjectData& projectData)
{
    if (d->scanPending) {
        // The first record of the scan: its list replaces the cards known.
        d->scanPending = false;
        d->model->updateAllData({});
    }
    // The records of a scan come one after another: the ones delivered by
    // then are listed in one change. A scan started while another was still
    // on its way lists the same projects again: each stays one card, the
    // newest record's (the model sees to it).
    if (d->model->queueProjData(projectData)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                d->model->addQueued();
                d->checkEmpty();
            },
            Qt::QueuedConnection);
    }
}

void ProjectWidget::onParseLocalExistProjComplete()
{
    d->model->addQueued();
    if (d->scanPending) {
        d->scanPending = false; // it found no project
        d->model->updateAllData({});
    }
    d->checkEmpty();
    d->scansRunning = std::max(0, d->scansRunning - 1);
    if (d->scansRunning == 0) {
        d->loading->stopLoading();
    }
}

void ProjectWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    d->loading->resize(size());
    d->loading->raise();
    d->mask->resize(size());
    d->mask->raise();
    d->placeLabels();
}

void ProjectWidget::showEvent(QShowEvent* event)
{
    // Where a window manager frames the page, its frame closes it; otherwise
    // the page's own caption does.
    ui->projectTitleBar->setVisible(!velmor::isWindowManagerRunning());
    QWidget::showEvent(event);
    if (needShowSaved) {
        needShowSaved = false;
        showSaved();
    }
    // A failed save no window showed yet (it came as the editor went) is
    // told once the page is on screen.
    QTimer::singleShot(0, this, [] { ProjectManager::showUntoldFailures(); });
}

ProjectListWidget* ProjectWidget::listWidget() const
{
    return ui->listWidget;
}
ProjectListModel* ProjectWidget::listModel() const
{
    return d->model;
}
ProjectListItemDelegate* ProjectWidget::listDelegate() const
{
    return d->delegate;
}
velmor::ToolButton* ProjectWidget::newProjectButton() const
{
    return ui->newProjectBtn;
}
QLabel* ProjectWidget::countLabel() const
{
    return ui->existProjCountLabel;
}
QLabel* ProjectWidget::emptyPictureLabel() const
{
    return d->emptyLabel;
}
QLabel* ProjectWidget::emptyTextLabel() const
{
    return d->emptyLabel2;
}
QLabel* ProjectWidget::savedLabel() const
{
    return d->saveLabel;
}
LoadingWidget* ProjectWidget::loadingWidget() const
{
    return d->loading;
}
QMenuBar* ProjectWidget::pageMenuBar() const
{
    return d->menuBar;
}
