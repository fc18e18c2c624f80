#include "app/render/rendertaskdialog.h"

#include "app/feedback/trackmanager.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/exportfailure.h"
#include "app/project/data/renderjob.h"
#include "app/render/exportestimate.h"
#include "app/render/rendertaskcells.h"
#include "app/render/rendertaskpage.h"
#include "app/render/rendertasktablewidget.h"
#include "app/render/sleepassertion.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/replychannel.h"
#include "base/stuckwork.h"
#include "base/winsysteminfo.h"
#include "base/worksession.h"
#include "external/qt_module/basewidget/button/toolbutton.h"
#include "external/qt_module/basewidget/label/label.h"
#include "external/qt_module/basewidget/loading/ezloadingwidget.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/qt_utils/qtcommonfunction.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFuture>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

QString lang(const char* key)
{
    return velmor::VeLanguageManager::instance()->getValue(QLatin1String(key));
}

QString outputPathOf(const RenderData& task)
{
    return task.outputInfo.filePath();
}

// Whether the export left a file with content where the task said it would.
bool outputWritten(const OutputInfo& output)
{
    auto written = [](const QString& path) {
        const QFileInfo info(path);
        return info.isFile() && info.size() > 0;
    };
    if (!output.sequenceFiles.isEmpty()) {
        return std::any_of(output.sequenceFiles.begin(), output.sequenceFiles.end(), written);
    }
    return written(output.writtenFilePath());
}

// A reason in the user's words and the one path it names (empty when it
// names none).
struct Reason {
    LanguageText said; // put together in the language of the moment
    QString path;
    QString text() const { return said.text(); }
};

// A reason said by a language text filled with `values`.
Reason reasonOf(const char* key, const QStringList& values, const QString& path)
{
    return { LanguageText::of(QLatin1String(key), values), path };
}

// Keeps `path` whole on one line of a wrapped message: elided in the middle
// when wider than `width`, with non-breaking spaces and a word joiner between
// its characters, so that no line ends inside it.
QString unbrokenPath(const QString& path, const QFontMetrics& metrics, int width)
{
    const QString shown = metrics.elidedText(path, Qt::ElideMiddle, width);
    QString out;
    out.reserve(shown.size() * 2);
    for (int i = 0; i < shown.size(); ++i) {
        const QChar c = shown.at(i);
        out += c == QLatin1Char(' ') ? QChar(QChar::Nbsp) : c;
        if (i + 1 < shown.size() && !c.isHighSurrogate()) {
            out += QChar(0x2060); // word joiner
        }
    }
    return out;
}

// Bytes as the megabytes a message shows.
QString megabytes(qint64 bytes)
{
    return QString::number(double(std::max<qint64>(bytes, 0)) / 1048576.0, 'f', 1);
}

const char* const kDouyinUrlKey = "RenderTask/DouyinUploadUrl";
const char* const kDeoVRUrlKey = "RenderTask/DeoVRUploadUrl";

constexpr int kActionButtonWidth = 119;
constexpr int kActionButtonPadding = 10;

} // namespace

// ---------------------------------------------------------------------------

class RenderTaskDialogPrivate {
public:
    enum EM_RENDER_TASK_PAGE_TYPE { OUTPUT_PAGE = 0, COMPLETED_PAGE = 1 };

    explicit RenderTaskDialogPrivate(RenderTaskDialog* dialog)
        : q(dialog)
    {
    }
    ~RenderTaskDialogPrivate();

    void buildForm();
    void init();
    void initToolBtn();
    void setCurrentIndex(int index);

    void tryExecuteOneTask();
    void endOfRun();
    // The problems of a task as a set of error flags. Any thread; reads only
    // the copy it is given and the disk. `mayEncode` false (the interface's
    // thread): a task whose size is not known at once is not held short of
    // space.
    int checkStatus(const RenderData& task, bool mayEncode = true) const;
    // The task's pictures fit `free` bytes uncoded: it needs no estimate.
    static bool fitsUncoded(const RenderData& task, qint64 free);
    // GUI thread: applies a check's flags to a queued task. A running task is
    // left to its export: its own file grows while it runs.
    void applyCheckResult(const QString& uuid, int flags);
    // Checks a task and applies the result at once (GUI thread).
    int checkNow(const QString& uuid);
    void executeTasks(const QList<int>& rows, RenderTaskPage* page);
    void startRun(const QList<int>& rows);
    void preventSleep(bool prevent);
    void setUiEnable(bool enable);
    // Enables each action button exactly when it can act: delete and start
    // with checked rows of the output queue, clear with rows in the completed
    // queue, none of them while a run or a stop is under way; the stop button
    // shows then, over the output queue.
    void updateActionButtons();
    // The action buttons keep their 119 px while their text fits and widen
    // to a longer one (some languages' labels), instead of cutting it off.
    void fitActionButtons();
    // The delete, start and stop buttons' texts for the rows checked now: the
    // "All" forms when every row of the output queue is checked; the stop
    // button says "Stop" until the first check change, "Cancel" after it.
    void relabelActionButtons();
    bool m_checksChanged = false;
    bool busy() const;
    bool checkFileNameExists(const QString& filePath, const QString& uuid) const;
    bool checkPathExists(const QString& path, const QString& uuid) const;
    void moveToCompleted(const QString& uuid);
    void finishTask(const QString& uuid, bool pipelineOk);
    // A run's tally, for the message that closes it: the tasks completed, and
    // every refusal and failure with its cause.
    void beginRun();
    // Keeps the reason with the task (its tooltip, in the history too) and
    // lists the failure for the closing message, once per task: a task
    // refused again in the same run keeps one line, with its latest reason.
    void noteRunFailure(const QString& uuid, const Reason& reason);
    // The cause behind a check's error value, in words a user can act on.
    Reason checkReason(const RenderData& task, int error) const;
    Reason exportReason(exportfailure::Cause cause, const QString& detail, const RenderData& task) const;
    // `reason` followed by what the failed export left behind.
    Reason withLeftover(Reason reason, const exportfailure::Leftover& left) const;
    Reason noSpaceReason(const QString& folder, qint64 estimate, qint64 free) const;
    // One task that failed in a run, as a message lists it.
    struct RunFailure {
        QString uuid;
        QString name;
        Reason reason;
    };
    // A modal message that grows with its text: `head`, then a line per
    // failure, the task's name and its reason, the reason's path whole on one
    // line. An OK button, and a second one when `retryText` is given; returns
    // the button chosen. `after` follows the failures' lines.
    int showRunMessage(const QString& title, const QString& head, const QList<RunFailure>& failures,
        velmor::EM_MESSAGEBOX_ICON icon, const QString& retryText = QString(), const QString& after = QString());
    void afterDeletedRunningTask();
    void stop();
    // The export in hand: a running task, or one whose estimate is sampling
    // its source before it starts.
    bool exportInHand() const;
    // Takes the sample that `task`'s estimate needs on a pool thread; the
    // run goes on with the task (first in line again) when it is kept.
    void sampleEstimate(const RenderData& task);
    // GUI thread: the sample of m_estimating is kept.
    void estimateSampled();
    // The row of the task whose size is being estimated says so (a spinner
    // and its own text) instead of a bare "Waiting".
    void showEstimating(const QString& uuid, bool estimating);
    // What a background check found of the space of the tasks that do not
    // wait in a run: those short of it (with the estimate the check made)
    // and those that fit.
    struct Shortage {
        RunFailure failure;
        qint64 estimate = 0;
    };
    struct SpaceFinding {
        QList<Shortage> shortages;
        QStringList fitting;
    };
    // The background check of `tasks` (the output queue as it was when the
    // check started): runs on a pool thread and reports through m_reply only;
    // `spaceToldSerial` is m_spaceToldSerial when it was started.
    void runCheckTask(const QList<RenderData>& tasks, int spaceToldSerial);
    // GUI thread: takes a check's finding and prompts for the shortages not
    // told yet (none waits in a run: its run tells it).
    void applySpaceFinding(const SpaceFinding& finding, int spaceToldSerial);
    // `failures`: the tasks that do not fit, with their folders and sizes.
    void showNoSpacePrompt(const QList<RunFailure>& failures);
    // A task's shortage of space is told once (by the prompt or by a run's
    // closing message) until something changes: the task fits again (the
    // free space grew) or its estimate differs (its settings).
    void noteSpaceTold(const QString& uuid, qint64 estimate) { m_spaceTold.insert(uuid, estimate); }
    bool isSpaceTold(const QString& uuid, qint64 estimate) const
    {
        return m_spaceTold.contains(uuid) && m_spaceTold.value(uuid) == estimate;
    }
    bool runActive() const;
    qint64 freeSpace(const QString& folder) const;

    // Run list, under its own mutex; never held while another operation runs.
    void clearWaiting();
    void appendWaiting(const QString& uuid);
    bool takeFirstWaiting(QString& uuid);
    void putBackFirst(const QString& uuid);
    bool removeWaiting(const QString& uuid);
    bool isWaitingEmpty() const;
    bool containsWaiting(const QString& uuid) const;

    RenderTaskPage* outputPage() const { return m_pages.value(OUTPUT_PAGE); }
    RenderTaskPage* completedPage() const { return m_pages.value(COMPLETED_PAGE); }

    RenderTaskDialog* q;
    std::vector<QString> m_waitingUuids;
    mutable std::mutex m_uuidMutex;
    QMap<EM_RENDER_TASK_PAGE_TYPE, RenderTaskPage*> m_pages;
    velmor::EZLoadingWidget* m_loadingWidget = nullptr;
    std::atomic<bool> m_isClosing { false };
    QTimer m_checkTimer;
    velmor::ToolButton* m_douyinBtn = nullptr;
    velmor::ToolButton* m_deoVRBtn = nullptr;
    QFuture<void> m_checkFuture;
    // What the background check reports to the dialog goes through here: the
    // dialog closes it as it goes, so a check that outlives the dialog (a
    // sample that takes long) ends without touching it.
    const std::shared_ptr<velmor::ReplyChannel> m_reply = velmor::ReplyChannel::make();
    // The task whose estimate samples its source (empty: none), the watcher
    // of that work, and whether a stop or close came meanwhile.
    QString m_estimating;
    QFutureWatcher<void>* m_estimateWatcher = nullptr;
    bool m_estimateDropped = false;
    std::atomic<int> m_renderedFrames { 0 };
    int m_finishedCount = 0;
    int m_runCompleted = 0;
    // The files of this run's completed exports kept under a numbered name
    // (their own was taken meanwhile): the closing message names them.
    QStringList m_runSavedAs;
    // The files of this run's completed exports written under a numbered
    // name the queue gave them when the name given was taken (at the add or
    // at the start): the closing message names them too.
    QStringList m_runNumbered;
    QList<RunFailure> m_runFailures; // one per task, in the order first met
    bool m_runLeftNoSpace = false; // a task of the run waits for space in the output queue
    // Counts the refusals for space a run has told (GUI thread): a background
    // check started before one of them does not prompt for it again.
    int m_spaceToldSerial = 0;
    // The tasks whose shortage of space was told, with the estimate then
    // (GUI thread).
    QHash<QString, qint64> m_spaceTold;
    bool m_deleteRunning = false;
    // False from the start of a run until it ends or is cancelled.
    bool m_uiEnabled = true;
    SleepAssertion m_sleepAssertion;

    RenderTaskDialog::FreeSpaceProvider m_freeSpace;
    mutable std::mutex m_freeSpaceMutex;
    RenderTaskDialog::ExportReporter m_reporter;

    // Form.
    QVBoxLayout* verticalLayout_3 = nullptr;
    QWidget* dialog = nullptr;
    velmor::TitleBar* titlebar = nullptr;
    QWidget* container = nullptr;
    QWidget* btnContainer = nullptr;
    QWidget* btnToolContainerWidget = nullptr;
    QPushButton* outputQueueBtn = nullptr;
    QPushButton* completedQueueBtn = nullptr;
    QWidget* bottomContainer = nullptr;
    QPushButton* deleteBtn = nullptr;
    QPushButton* clearBtn = nullptr;
    QPushButton* stopBtn = nullptr;
    QPushButton* renderSelectedBtn = nullptr;
    QPushButton* renderAllBtn = nullptr;
    QWidget* bodyContainer = nullptr;
    QStackedWidget* stackedWidget = nullptr;
};

RenderTaskDialogPrivate::~RenderTaskDialogPrivate()
{
    if (m_checkTimer.isActive()) {
        m_checkTimer.stop();
    }
    if (m_checkFuture.isRunning()) {
        qInfo() << "wait for render check task stop begin...";
        m_checkFuture.waitForFinished();
        qInfo() << "wait for render check task stop finished...";
    }
    m_sleepAssertion.release();
}

void RenderTaskDialogPrivate::clearWaiting()
{
    std::lock_guard<std::mutex> lock(m_uuidMutex);
    m_waitingUuids.clear();
}

void RenderTaskDialogPrivate::appendWaiting(const QString& uuid)
{
    std::lock_guard<std::mutex> lock(m_uuidMutex);
    m_waitingUuids.push_back(uuid);
}

bool RenderTaskDialogPrivate::takeFirstWaiting(QString& uuid)
{
    std::lock_guard<std::mutex> lock(m_uuidMutex);
    if (m_waitingUuids.empty()) {
        return false;
    }
    uuid = m_waitingUuids.front();
    m_waitingUuids.erase(m_waitingUuids.begin());
    return true;
}

void RenderTaskDialogPrivate::putBackFirst(const QString& uuid)
{
    std::lock_guard<std::mutex> lock(m_uuidMutex);
    m_waitingUuids.insert(m_waitingUuids.begin(), uuid);
}

bool RenderTaskDialogPrivate::removeWaiting(const QString& uuid)
{
    std::lock_guard<std::mutex> lock(m_uuidMutex);
    auto it = std::find(m_waitingUuids.begin(), m_waitingUuids.end(), uuid);
    if (it == m_waitingUuids.end()) {
        return false;
    }
    m_waitingUuids.erase(it);
    return true;
}

bool RenderTaskDialogPrivate::isWaitingEmpty() const
{
    std::lock_guard<std::mutex> lock(m_uuidMutex);
    return m_waitingUuids.empty();
}

bool RenderTaskDialogPrivate::containsWaiting(const QString& uuid) const
{
    std::lock_guard<std::mutex> lock(m_uuidMutex);
    return std::find(m_waitingUuids.begin(), m_waitingUuids.end(), uuid) != m_waitingUuids.end();
}

bool RenderTaskDialogPrivate::runActive() const
{
    return !isWaitingEmpty() || outputPage()->isRunning(QString());
}

qint64 RenderTaskDialogPrivate::freeSpace(const QString& folder) const
{
    RenderTaskDialog::FreeSpaceProvider provider;
    {
        std::lock_guard<std::mutex> lock(m_freeSpaceMutex);
        provider = m_freeSpace;
    }
    if (provider) {
        return provider(folder);
    }
    return velmor::WinSystemInfo::getFreeSpace(folder.toUtf8().toStdString());
}

// ---- Form and construction ----

void RenderTaskDialogPrivate::buildForm()
{
    q->setObjectName(QStringLiteral("RenderTaskDialog"));
    q->setFixedSize(930, 685);
    verticalLayout_3 = new QVBoxLayout(q);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setSpacing(0);
    verticalLayout_3->setContentsMargins(40, 30, 40, 50);

    dialog = new QWidget(q);
    dialog->setObjectName(QStringLiteral("dialog"));
    auto* verticalLayout_4 = new QVBoxLayout(dialog);
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    verticalLayout_4->setSpacing(2);
    verticalLayout_4->setContentsMargins(0, 0, 0, 0);
    titlebar = new velmor::TitleBar(dialog);
    titlebar->setObjectName(QStringLiteral("titlebar"));
    titlebar->setFixedHeight(46);
    container = new QWidget(dialog);
    container->setObjectName(QStringLiteral("container"));
    verticalLayout_4->addWidget(titlebar);
    verticalLayout_4->addWidget(container);

    auto* verticalLayout_2 = new QVBoxLayout(container);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 20, 0, 20);

    btnContainer = new QWidget(container);
    btnContainer->setObjectName(QStringLiteral("btnContainer"));
    btnContainer->setFixedHeight(32);
    auto* horizontalLayout_3 = new QHBoxLayout(btnContainer);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout_3->setSpacing(0);
    horizontalLayout_3->setContentsMargins(0, 0, 0, 0);
    btnToolContainerWidget = new QWidget(btnContainer);
    btnToolContainerWidget->setObjectName(QStringLiteral("btnToolContainerWidget"));
    btnToolContainerWidget->setFixedHeight(32);
    auto* horizontalLayout_4 = new QHBoxLayout(btnToolContainerWidget);
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    horizontalLayout_4->setSpacing(0);
    horizontalLayout_4->setContentsMargins(0, 0, 0, 0);
    outputQueueBtn = new QPushButton(btnToolContainerWidget);
    outputQueueBtn->setObjectName(QStringLiteral("outputQueueBtn"));
    completedQueueBtn = new QPushButton(btnToolContainerWidget);
    completedQueueBtn->setObjectName(QStringLiteral("completedQueueBtn"));
    for (QPushButton* b : { outputQueueBtn, completedQueueBtn }) {
        b->setFixedSize(180, 32);
        b->setCheckable(true);
        b->setAutoExclusive(true);
        horizontalLayout_4->addWidget(b);
    }
    outputQueueBtn->setChecked(true);
    horizontalLayout_3->addStretch();
    horizontalLayout_3->addWidget(btnToolContainerWidget);
    horizontalLayout_3->addStretch();

    bottomContainer = new QWidget(container);
    bottomContainer->setObjectName(QStringLiteral("bottomContainer"));
    bottomContainer->setFixedSize(810, 85);
    auto* horizontalLayout = new QHBoxLayout(bottomContainer);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(7);
    horizontalLayout->setContentsMargins(0, 37, 0, 16);
    auto makeButton = [&](const char* name, bool noFocus) {
        auto* b = new QPushButton(bottomContainer);
        b->setObjectName(QLatin1String(name));
        b->setFixedSize(kActionButtonWidth, 32);
        if (noFocus) {
            b->setFocusPolicy(Qt::NoFocus);
        }
        horizontalLayout->addWidget(b);
        return b;
    };
    deleteBtn = makeButton("deleteBtn", true);
    clearBtn = makeButton("clearBtn", false);
    stopBtn = makeButton("stopBtn", true);
    renderSelectedBtn = makeButton("renderSelectedBtn", true);
    renderAllBtn = makeButton("renderAllBtn", true);
    horizontalLayout->addStretch();

    bodyContainer = new QWidget(container);
    bodyContainer->setObjectName(QStringLiteral("bodyContainer"));
    bodyContainer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* verticalLayout = new QVBoxLayout(bodyContainer);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(20, 0, 20, 0);
    stackedWidget = new QStackedWidget(bodyContainer);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    verticalLayout->addWidget(stackedWidget);

    verticalLayout_2->addWidget(btnContainer);
    verticalLayout_2->addWidget(bottomContainer, 0, Qt::AlignHCenter);
    verticalLayout_2->addWidget(bodyContainer);
    verticalLayout_3->addWidget(dialog);
}

void RenderTaskDialogPrivate::init()
{
    q->setShadowPixmap(QPixmap(QStringLiteral(":/images/images/common/Orvane/shadow.png")), 50, 50, 50, 50);
    for (QPushButton* b : { deleteBtn, clearBtn, stopBtn, renderSelectedBtn, renderAllBtn }) {
        b->setProperty("type", QStringLiteral("gray"));
    }
    for (EM_RENDER_TASK_PAGE_TYPE type : { OUTPUT_PAGE, COMPLETED_PAGE }) {
        auto* page = new RenderTaskPage(q);
        m_pages.insert(type, page);
        if (type == COMPLETED_PAGE) {
            page->setComplete(true);
        }
        stackedWidget->insertWidget(static_cast<int>(type), page);
        if (type == OUTPUT_PAGE) {
            QObject::connect(page, &RenderTaskPage::s_itemCheckChanged, q, &RenderTaskDialog::onItemCheckChanged);
            QObject::connect(page, &RenderTaskPage::s_itemDelete, q, &RenderTaskDialog::onItemDelete);
        } else {
            // Rows coming and going there decide whether Clear All can act.
            QObject::connect(page, &RenderTaskPage::s_itemCheckChanged, q, [this] { updateActionButtons(); });
        }
    }
    setCurrentIndex(OUTPUT_PAGE);

    m_loadingWidget = new velmor::EZLoadingWidget(q, true, false);
    m_loadingWidget->setLoadingColor(
        VePublicFunc::isQuindleProject() ? QColor(245, 107, 0) : QColor(69, 164, 161));
    m_loadingWidget->setBackroungColor(Qt::transparent);
    m_loadingWidget->setInnerRadius(18);
    m_loadingWidget->setLineWidth(15);
    m_loadingWidget->setLineLength(15);
    m_loadingWidget->setRoundness(100);
    m_loadingWidget->setNumberOfLines(8);
    m_loadingWidget->stop();

    if (!VePublicFunc::isQuindleProject()) {
        initToolBtn();
    }

    titlebar->init(false, false, 25, 25);
    titlebar->setFlags(18);
    titlebar->resetClosefunc([this] { q->close(); });

    DataManager* dm = DataManager::instance();
    QObject::connect(dm, &DataManager::updateRenderProgress, q, &RenderTaskDialog::onUpdateRenderProgress,
        Qt::QueuedConnection);
    QObject::connect(
        dm, &DataManager::stitchFrameFinished, q, &RenderTaskDialog::onStitchFrameFinished, Qt::QueuedConnection);
    QObject::connect(dm, &DataManager::stitchFinished, q, &RenderTaskDialog::onStitchFinished, Qt::QueuedConnection);
    QObject::connect(dm, &DataManager::stitchFailed, q, &RenderTaskDialog::onStitchFailed, Qt::QueuedConnection);
    QObject::connect(
        dm, &DataManager::stitchingCanceled, q, &RenderTaskDialog::onStitchingCanceled, Qt::QueuedConnection);
    QObject::connect(stopBtn, &QPushButton::clicked, q, &RenderTaskDialog::onStopBtnClicked);
    QObject::connect(deleteBtn, &QPushButton::clicked, q, &RenderTaskDialog::onDeleteBtnClicked);
    QObject::connect(renderSelectedBtn, &QPushButton::clicked, q, &RenderTaskDialog::onRenderSelectedBtnClicked);
    QObject::connect(clearBtn, &QPushButton::clicked, q, &RenderTaskDialog::onClearBtnClicked);
    QObject::connect(outputQueueBtn, &QPushButton::clicked, q, &RenderTaskDialog::onOutputQueueBtnClicked);
    QObject::connect(completedQueueBtn, &QPushButton::clicked, q, &RenderTaskDialog::onCompletedQueueBtnClicked);
    stopBtn->hide();
    clearBtn->hide();
    updateActionButtons();

    m_checkTimer.setInterval(1000);
    m_checkTimer.setSingleShot(true);
    QObject::connect(&m_checkTimer, &QTimer::timeout, q, &RenderTaskDialog::onCheckTimeout);

    // A sample works on copies of its task only: one the dialog outlives is
    // not waited for, and its answer is kept for the next estimate.
    m_estimateWatcher = new QFutureWatcher<void>(q);
    QObject::connect(m_estimateWatcher, &QFutureWatcher<void>::finished, q, [this] { estimateSampled(); });
}

void RenderTaskDialogPrivate::initToolBtn()
{
    if (m_douyinBtn || m_deoVRBtn || VePublicFunc::isDremi360Project()) {
        return;
    }
    auto style = [](velmor::ToolButton* b) {
        b->setColor(velmor::ToolButton::EM_NORMAL, QColor(0x33, 0x33, 0x33));
        b->setColor(velmor::ToolButton::EM_HOVER, QColor(255, 255, 255, 0));
        b->setColor(velmor::ToolButton::EM_PRESSED, QColor(0, 0, 0, 25));
        b->setColor(velmor::ToolButton::EM_DISABLED, QColor(0x33, 0x33, 0x33));
        for (int state = 0; state < 4; ++state) {
            b->setBorderColor(state, QColor(0x49, 0x49, 0x49));
        }
    };
    m_douyinBtn = new velmor::ToolButton(titlebar, true);
    m_douyinBtn->setFixedSize(122, 28);
    m_douyinBtn->setIconLabelObjName(QStringLiteral("douyinIconLabel"));
    m_douyinBtn->setTextLabelObjName(QStringLiteral("douyinTextLabel"));
    m_douyinBtn->setLayoutMargins(8, 0, 8, 0);
    m_douyinBtn->setLayoutSpacing(4);
    m_douyinBtn->setIconSize(QSize(14, 14));
    m_douyinBtn->setBorderRadius(6);
    m_douyinBtn->setStyleSheet(QStringLiteral("#douyinIconLabel{image: url(:/images/images/output/douyin_logo.svg);}"
                                              "#douyinTextLabel{font-size: 12px;color: #bababa;}"));
    style(m_douyinBtn);

    m_deoVRBtn = new velmor::ToolButton(titlebar, true);
    m_deoVRBtn->setFixedSize(78, 28);
    m_deoVRBtn->setIconLabelObjName(QStringLiteral("deoVRIconLabel"));
    m_deoVRBtn->setTextLabelObjName(QStringLiteral("deoVRTextLabel"));
    m_deoVRBtn->setLayoutMargins(8, 0, 8, 0);
    m_deoVRBtn->setLayoutSpacing(4);
    m_deoVRBtn->setIconSize(QSize(12, 12));
    m_deoVRBtn->setBorderRadius(6);
    m_deoVRBtn->setStyleSheet(QStringLiteral("#deoVRIconLabel{image: url(:/images/images/output/deovr_logo.svg);}"
                                             "#deoVRTextLabel{font-size: 12px;color: #bababa;}"));
    style(m_deoVRBtn);

    QObject::connect(m_douyinBtn, &velmor::ToolButton::clicked, q, &RenderTaskDialog::onDouyinBtnClicked);
    QObject::connect(m_deoVRBtn, &velmor::ToolButton::clicked, q, &RenderTaskDialog::onDeoVRBtnClicked);
    titlebar->addRightWidget(m_deoVRBtn);
    titlebar->addRightWidget(m_douyinBtn);
}

void RenderTaskDialogPrivate::setCurrentIndex(int index)
{
    const bool output = index == OUTPUT_PAGE;
    outputQueueBtn->setChecked(output);
    completedQueueBtn->setChecked(!output);
    deleteBtn->setVisible(output);
    renderSelectedBtn->setVisible(output);
    clearBtn->setVisible(!output);
    renderAllBtn->setVisible(false);
    stackedWidget->setCurrentIndex(output ? OUTPUT_PAGE : COMPLETED_PAGE);
    updateActionButtons();
}

void RenderTaskDialogPrivate::setUiEnable(bool enable)
{
    m_uiEnabled = enable;
    updateActionButtons();
}

bool RenderTaskDialogPrivate::busy() const
{
    // A run whose last task has left the queue is over even before its end
    // is handled (the "Export Completed" message comes first); a stop lasts
    // until its cancel returns.
    return !m_uiEnabled && (runActive() || (m_loadingWidget && m_loadingWidget->isSpinning()));
}

void RenderTaskDialogPrivate::relabelActionButtons()
{
    RenderTaskPage* output = outputPage();
    const bool all = output && output->isAllChecked();
    deleteBtn->setText(lang(all ? "RenderTask_Delete_All" : "RenderTask_Delete"));
    renderSelectedBtn->setText(lang(all ? "RenderTask_Render_All" : "RenderTask_Render_Selected"));
    stopBtn->setText(lang(!m_checksChanged ? "RenderTask_Stop" : all ? "RenderTask_Cancel_All" : "RenderTask_Cancel"));
}

void RenderTaskDialogPrivate::fitActionButtons()
{
    for (QPushButton* b : { deleteBtn, clearBtn, stopBtn, renderSelectedBtn, renderAllBtn }) {
        b->ensurePolished();
        const int textWidth = b->fontMetrics().horizontalAdvance(b->text()) + 2 * kActionButtonPadding;
        b->setFixedWidth(std::max(kActionButtonWidth, textWidth));
    }
}

void RenderTaskDialogPrivate::updateActionButtons()
{
    RenderTaskPage* output = outputPage();
    RenderTaskPage* completed = completedPage();
    if (!output || !completed) {
        return;
    }
    const bool idle = !busy();
    const bool checked = !output->getSelctedRows().isEmpty();
    deleteBtn->setEnabled(idle && checked);
    renderSelectedBtn->setEnabled(idle && checked);
    clearBtn->setEnabled(idle && completed->itemCount() > 0);
    stopBtn->setVisible(!idle && stackedWidget->currentIndex() == OUTPUT_PAGE);
}

void RenderTaskDialogPrivate::preventSleep(bool prevent)
{
    if (prevent) {
        m_sleepAssertion.take(QStringLiteral("Preventing sleep"));
    } else {
        m_sleepAssertion.release();
    }
}

// ---- Checks ----

bool RenderTaskDialogPrivate::fitsUncoded(const RenderData& task, qint64 free)
{
    const qint64 most = exportBytesAtMost(task.outputInfo, task.renderConfig);
    return most > 0 && most < free;
}

int RenderTaskDialogPrivate::checkStatus(const RenderData& task, bool mayEncode) const
{
    int flags = 0;
    for (const QStringList& group : task.renderConfig.source_info.stream_files) {
        bool missing = false;
        for (const QString& file : group) {
            if (!velmor::QtCommonFunction::exists(file)) {
                missing = true;
                break;
            }
        }
        if (missing) {
            flags |= EM_RENDER_TASK_ERROR_SOURCE_MISSING;
            break;
        }
    }
    const QString folder = task.outputInfo.outputFolder;
    // A file where the folder should be is no folder either.
    const QFileInfo folderInfo(folder);
    const bool isFolder = !folder.isEmpty() && folderInfo.isDir();
    if (!isFolder) {
        flags |= EM_RENDER_TASK_ERROR_PATH_MISSING;
    } else {
        const qint64 free = freeSpace(folder);
        if (!fitsUncoded(task, free) && (mayEncode || exportEstimateIsKept(task.outputInfo, task.renderConfig))
            && estimateExportBytes(task.outputInfo, task.renderConfig) >= free) {
            flags |= EM_RENDER_TASK_ERROR_NO_SPACE;
        }
        if (!velmor::QtCommonFunction::isWritable(folder)) {
            flags |= EM_RENDER_TASK_ERROR_NOT_WRITABLE;
        }
    }
    return flags;
}

void RenderTaskDialogPrivate::applyCheckResult(const QString& uuid, int flags)
{
    RenderTaskPage* page = outputPage();
    RenderData task;
    if (!page->copyRenderData(uuid, task)) {
        return; // deleted meanwhile
    }
    if (task.status == EM_RENDER_TASK_STATUS_RUNNING) {
        return;
    }
    const QString path = outputPathOf(task);
    const std::pair<int, const char*> order[] = {
        { EM_RENDER_TASK_ERROR_SOURCE_MISSING, "render task:%1 source not exists" },
        { EM_RENDER_TASK_ERROR_PATH_MISSING, "render task:%1 output path is not exists" },
        { EM_RENDER_TASK_ERROR_NO_SPACE, "render task:%1 output space is not enough" },
        { EM_RENDER_TASK_ERROR_NOT_WRITABLE, "render task:%1 output path is read only" },
    };
    for (const auto& o : order) {
        if (flags & o.first) {
            // Logged when it changes the task, not at every background check.
            if (o.first > static_cast<int>(page->getRenderData(uuid)->errorType)) {
                qWarning() << QString::fromLatin1(o.second).arg(path);
            }
            page->setErrorType(uuid, static_cast<EM_RENDER_TASK_ERROR_TYPE>(o.first));
        }
    }
    if (flags == 0 && task.status == EM_RENDER_TASK_STATUS_FAILED) {
        qInfo() << QStringLiteral("reset render task:%1 status").arg(path);
        page->resetStatus(uuid);
    }
    // A row failed by the check says why, like a row of the history; a
    // graver cause found later replaces the reason.
    const RenderData* now = page->getRenderData(uuid);
    if (now && now->status == EM_RENDER_TASK_STATUS_FAILED
        && (now->failureReason.isEmpty() || now->errorType != task.errorType)) {
        page->table()->setFailureReason(uuid, checkReason(*now, now->errorType).said);
    }
}

int RenderTaskDialogPrivate::checkNow(const QString& uuid)
{
    RenderData task;
    if (!outputPage()->copyRenderData(uuid, task)) {
        return 0;
    }
    const int flags = checkStatus(task, false);
    applyCheckResult(uuid, flags);
    return flags;
}

void RenderTaskDialogPrivate::runCheckTask(const QList<RenderData>& tasks, int spaceToldSerial)
{
    // Nothing here touches the dialog or a widget: the results go back
    // through m_reply, and run only while the dialog is there.
    SpaceFinding finding;
    for (const RenderData& task : tasks) {
        if (task.status == EM_RENDER_TASK_STATUS_RUNNING) {
            continue;
        }
        if (!m_reply->isOpen()) {
            return; // the dialog is gone
        }
        const int flags = checkStatus(task);
        const QString uuid = task.outputInfo.taskId;
        // A task waiting in a run is checked again when its turn comes; a
        // refusal then is told in the run's closing message, not here too.
        if (!containsWaiting(uuid)) {
            // Short of space as its failure: a missing source or folder is
            // the graver cause, and is what its row says.
            const int graver = EM_RENDER_TASK_ERROR_SOURCE_MISSING | EM_RENDER_TASK_ERROR_PATH_MISSING;
            if ((flags & EM_RENDER_TASK_ERROR_NO_SPACE) && !(flags & graver)) {
                const QString folder = task.outputInfo.outputFolder;
                const qint64 estimate = estimateExportBytes(task.outputInfo, task.renderConfig);
                finding.shortages.append(
                    { { uuid, task.outputInfo.fileName, noSpaceReason(folder, estimate, freeSpace(folder)) }, estimate });
            } else if (!(flags & EM_RENDER_TASK_ERROR_PATH_MISSING)) {
                finding.fitting.append(uuid);
            }
        }
        m_reply->post([this, uuid, flags] { applyCheckResult(uuid, flags); });
    }
    if (m_isClosing.load()) {
        qInfo() << "render task dialog is close dont need to start check task";
        return;
    }
    m_reply->post([this, finding, spaceToldSerial] { applySpaceFinding(finding, spaceToldSerial); });
    m_reply->post([this] {
        // A restart posted by a check that outlived an accepted close is dropped.
        if (q->isVisible() && !m_isClosing.load()) {
            m_checkTimer.start();
        }
    });
}

void RenderTaskDialogPrivate::applySpaceFinding(const SpaceFinding& finding, int spaceToldSerial)
{
    if (spaceToldSerial != m_spaceToldSerial) {
        // A run refused a task for space while this check ran, and its closing
        // message tells it: this finding is older than that.
        return;
    }
    // A task that fits again, or is gone, has nothing told any more: a later
    // shortage of it is a new one.
    for (const QString& uuid : finding.fitting) {
        m_spaceTold.remove(uuid);
    }
    for (auto it = m_spaceTold.begin(); it != m_spaceTold.end();) {
        it = outputPage()->getRenderData(it.key()) ? std::next(it) : m_spaceTold.erase(it);
    }
    QList<RunFailure> untold;
    for (const Shortage& s : finding.shortages) {
        // Started meanwhile: its run checks it and tells the outcome.
        if (!containsWaiting(s.failure.uuid) && !isSpaceTold(s.failure.uuid, s.estimate)) {
            untold.append(s.failure);
        }
    }
    q->m_spaceNotEnough.store(!finding.shortages.isEmpty());
    if (untold.isEmpty() || q->m_isNoSpacePromptShown) {
        return;
    }
    for (const Shortage& s : finding.shortages) {
        noteSpaceTold(s.failure.uuid, s.estimate);
    }
    showNoSpacePrompt(untold);
}

void RenderTaskDialogPrivate::showNoSpacePrompt(const QList<RunFailure>& failures)
{
    if (q->m_isNoSpacePromptShown) {
        return;
    }
    q->m_isNoSpacePromptShown = true;
    const int answer = showRunMessage(lang("error"), RenderData::getErrorMsg(EM_RENDER_TASK_ERROR_NO_SPACE), failures,
        velmor::EM_MESSAGEBOX_ICON_ERROR, lang("Retry"));
    q->m_isNoSpacePromptShown = false;
    if (answer == velmor::VeMessageBox::EM_MESSAGEBOX_BUTTON_CANCEL) {
        q->retryAllNoSpace();
    }
}

// ---- Unique names ----

bool RenderTaskDialogPrivate::checkFileNameExists(const QString& filePath, const QString& uuid) const
{
    const QList<RenderData> tasks = outputPage()->snapshot();
    return std::any_of(tasks.begin(), tasks.end(), [&](const RenderData& t) {
        return t.outputInfo.taskId != uuid && t.outputInfo.filePath() == filePath;
    });
}

bool RenderTaskDialogPrivate::checkPathExists(const QString& path, const QString& uuid) const
{
    const QList<RenderData> tasks = outputPage()->snapshot();
    return std::any_of(tasks.begin(), tasks.end(), [&](const RenderData& t) {
        return t.outputInfo.taskId != uuid && t.outputInfo.outputFolder == path;
    });
}

// ---- The runner ----

void RenderTaskDialogPrivate::moveToCompleted(const QString& uuid)
{
    RenderData task;
    if (!outputPage()->copyRenderData(uuid, task)) {
        return;
    }
    completedPage()->addItem(task);
    outputPage()->removeItem(uuid);
}

void RenderTaskDialogPrivate::tryExecuteOneTask()
{
    RenderTaskPage* page = outputPage();
    if (exportInHand()) {
        // One export at a time: the running one moves the runner on when it ends.
        qWarning() << "tryExecuteOneTask" << "an export is running";
        return;
    }
    for (;;) {
        if (isWaitingEmpty()) {
            endOfRun();
            return;
        }
        m_renderedFrames.store(0);
        m_finishedCount = 0;
        QString uuid;
        if (!takeFirstWaiting(uuid)) {
            continue;
        }
        if (!page->getRenderData(uuid)) {
            continue;
        }
        RenderData queued;
        // A task whose pictures fit its folder uncoded starts without an
        // estimate; another waits for its sample.
        if (page->copyRenderData(uuid, queued) && !exportEstimateIsKept(queued.outputInfo, queued.renderConfig)
            && !fitsUncoded(queued, freeSpace(queued.outputInfo.outputFolder))) {
            putBackFirst(uuid);
            sampleEstimate(queued);
            return;
        }
        checkNow(uuid);
        RenderData task;
        if (!page->copyRenderData(uuid, task)) {
            continue;
        }
        if (task.status == EM_RENDER_TASK_STATUS_FAILED) {
            noteRunFailure(uuid, checkReason(task, task.errorType));
            if (task.errorType == EM_RENDER_TASK_ERROR_NO_SPACE) {
                m_runLeftNoSpace = true;
            } else {
                moveToCompleted(uuid);
                emit VeSignaler::instance()->taskCountChange(
                    completedPage()->itemCount(), page->itemCount() + completedPage()->itemCount());
            }
            continue;
        }
        q->checkFileNameExist(task.outputInfo);
        page->updateFileName(uuid, task.outputInfo.fileName);

        const QString folder = task.outputInfo.outputFolder;
        const qint64 free = freeSpace(folder);
        const bool uncoded = fitsUncoded(task, free);
        if (!uncoded && !exportEstimateIsKept(task.outputInfo, task.renderConfig)) {
            // The folder lost room since: the task waits for its sample.
            putBackFirst(uuid);
            sampleEstimate(task);
            return;
        }
        const qint64 estimate = uncoded ? exportBytesAtMost(task.outputInfo, task.renderConfig)
                                        : estimateExportBytes(task.outputInfo, task.renderConfig);
        qInfo() << "tryExecuteOneTask"
                << QStringLiteral("output file:%1 useSpace:%2 freeSpace:%3")
                       .arg(task.outputInfo.fileName)
                       .arg(estimate)
                       .arg(free);
        if (estimate < free) {
            qInfo() << QStringLiteral("start render task:%1").arg(outputPathOf(task));
            page->runningOneTask(uuid);
            setUiEnable(false);
            RenderConfig config = task.renderConfig;
            const OutputInfo output = task.outputInfo;
            velmor::worksession::startOnPool(
                {}, [config, output]() mutable { DataManager::instance()->startStitch(config, output); });
            return;
        }
        // Told, with the folder and the sizes, in the message that closes the
        // run: a modal message here would hold the rest of the run.
        page->setErrorType(uuid, EM_RENDER_TASK_ERROR_NO_SPACE);
        noteRunFailure(uuid, noSpaceReason(folder, estimate, free));
        m_runLeftNoSpace = true;
    }
}

void RenderTaskDialogPrivate::endOfRun()
{
    qInfo() << "render tasks complete";
    // The closing message says what happened: all finished, some failed or
    // all failed, each failure with its cause; never success after a failure.
    const QList<RunFailure> failures = m_runFailures;
    const int completed = m_runCompleted;
    const auto namedList = [](const char* key, const QStringList& files) {
        return files.isEmpty()
            ? QString()
            : QStringLiteral("\n") + lang(key) + QStringLiteral("\n") + files.join(QStringLiteral("\n"));
    };
    const QString savedAs
        = namedList("RenderTask_Render_Saved_Numbered", m_runNumbered) + namedList("RenderTask_Render_Saved_As", m_runSavedAs);
    m_runNumbered.clear();
    m_runFailures.clear();
    m_runCompleted = 0;
    m_runSavedAs.clear();
    if (!failures.isEmpty()) {
        if (completed == 0) {
            showRunMessage(lang("error"), lang("RenderTask_Render_Failed"), failures, velmor::EM_MESSAGEBOX_ICON_ERROR);
        } else {
            const QString head
                = lang("RenderTask_Render_Some_Failed").arg(completed).arg(completed + failures.size());
            showRunMessage(lang("Prompt"), head, failures, velmor::EM_MESSAGEBOX_ICON_ERROR, QString(), savedAs);
        }
    } else if (m_finishedCount > 0 && completed > 0) {
        VePublicFunc::tip(lang("Prompt"), lang("RenderTask_Render_Complete") + savedAs,
            velmor::EM_MESSAGEBOX_ICON_CORRECT, lang("Ok"), q);
    }
    m_loadingWidget->stop();
    setUiEnable(true);
    preventSleep(false);
    // A task refused for space waits in the output queue: that queue stays on
    // screen, where it can be seen and started again.
    setCurrentIndex(m_runLeftNoSpace ? OUTPUT_PAGE : COMPLETED_PAGE);
    m_runLeftNoSpace = false;
}

bool RenderTaskDialogPrivate::exportInHand() const
{
    return !m_estimating.isEmpty() || outputPage()->isRunning(QString());
}

void RenderTaskDialogPrivate::sampleEstimate(const RenderData& task)
{
    // The space a task needs is measured on a few frames of its source,
    // decoded and encoded as the export would: seconds for a large clip, so
    // never on this thread. The queue stays live meanwhile; its rows and
    // buttons are those of a running export.
    qInfo() << QStringLiteral("render task:%1 estimates its size").arg(outputPathOf(task));
    m_estimating = task.outputInfo.taskId;
    m_estimateDropped = false;
    showEstimating(m_estimating, true);
    setUiEnable(false);
    const OutputInfo output = task.outputInfo;
    const RenderConfig config = task.renderConfig;
    m_estimateWatcher->setFuture(QtConcurrent::run([output, config] { estimateExportBytes(output, config); }));
}

void RenderTaskDialogPrivate::showEstimating(const QString& uuid, bool estimating)
{
    if (RenderTaskTableColStatus* cell = outputPage()->table()->getStatusWidget(uuid)) {
        cell->setEstimating(estimating);
    }
}

void RenderTaskDialogPrivate::estimateSampled()
{
    showEstimating(m_estimating, false);
    m_estimating.clear();
    if (m_estimateDropped) {
        // Stopped or closed meanwhile: nothing was started, so this is where
        // the stop ends.
        m_estimateDropped = false;
        m_loadingWidget->stop();
        setUiEnable(true);
        if (m_isClosing.load()) {
            q->close();
        }
        return;
    }
    tryExecuteOneTask();
}

void RenderTaskDialogPrivate::startRun(const QList<int>& rows)
{
    RenderTaskPage* page = outputPage();
    if (exportInHand()) {
        // An export is running: the tasks join its run instead of starting a second one.
        for (int row : rows) {
            RenderData task;
            if (!page->getRenderData(row)) {
                continue;
            }
            task = *page->getRenderData(row);
            const QString uuid = task.outputInfo.taskId;
            if (task.status == EM_RENDER_TASK_STATUS_RUNNING || containsWaiting(uuid)) {
                continue;
            }
            page->waitingOneTask(row);
            appendWaiting(uuid);
        }
        return;
    }
    clearWaiting();
    for (int row : rows) {
        if (RenderData* task = page->getRenderData(row)) {
            appendWaiting(task->outputInfo.taskId);
        }
    }
    executeTasks(rows, page);
}

void RenderTaskDialogPrivate::executeTasks(const QList<int>& rows, RenderTaskPage* page)
{
    if (!page || rows.isEmpty()) {
        return;
    }
    for (int row : rows) {
        page->waitingOneTask(row);
    }
    beginRun();
    preventSleep(true);
    tryExecuteOneTask();
}

void RenderTaskDialogPrivate::finishTask(const QString& uuid, bool pipelineOk)
{
    RenderTaskPage* page = outputPage();
    // A finished export whose name another export took meanwhile was kept
    // under a numbered one: the task shows (and opens) that file.
    const QString writtenAs = exportfailure::takeWrittenAs(uuid);
    RenderData task;
    if (!page->copyRenderData(uuid, task)) {
        // The task was deleted while its export ended.
        afterDeletedRunningTask();
        return;
    }
    if (pipelineOk && !writtenAs.isEmpty()) {
        page->updateFileName(uuid, QFileInfo(writtenAs).completeBaseName());
        page->copyRenderData(uuid, task);
    }
    const QString path = outputPathOf(task);
    if (pipelineOk && outputWritten(task.outputInfo)) {
        qInfo() << QStringLiteral("render task:%1 normal finished").arg(path);
        if (RenderData* stored = page->getRenderData(uuid)) {
            stored->status = EM_RENDER_TASK_STATUS_COMPLETED;
            stored->progress = 100;
            task = *stored;
        }
        exportfailure::take(uuid);
        ++m_runCompleted;
        if (!writtenAs.isEmpty()) {
            m_runSavedAs << QFileInfo(writtenAs).fileName();
        } else if (task.outputInfo.sequenceFiles.isEmpty() && !task.outputInfo.askedName.isEmpty()
            && task.outputInfo.fileName != task.outputInfo.askedName) {
            m_runNumbered << QFileInfo(task.outputInfo.writtenFilePath()).fileName();
        }
        // Refused earlier in this run and completed after a retry: no longer a failure.
        m_runFailures.erase(std::remove_if(m_runFailures.begin(), m_runFailures.end(),
                                [&uuid](const RunFailure& f) { return f.uuid == uuid; }),
            m_runFailures.end());
        completedPage()->addItem(task);
        page->removeItem(uuid);
        // Reported after the task left the queue: the report neither waits nor
        // changes anything here.
        if (m_reporter) {
            m_reporter(task.outputInfo, task.renderConfig);
        }
    } else {
        qWarning() << QStringLiteral("render task:%1 abnormal finished").arg(path);
        // Say why where a check can (a vanished source or folder, a folder made
        // read-only); otherwise the export failed.
        RenderData current;
        page->copyRenderData(uuid, current);
        const int flags = checkStatus(current, false)
            & (EM_RENDER_TASK_ERROR_SOURCE_MISSING | EM_RENDER_TASK_ERROR_PATH_MISSING | EM_RENDER_TASK_ERROR_NOT_WRITABLE);
        for (int flag : { 8, 4, 1 }) {
            if (flags & flag) {
                page->setErrorType(uuid, static_cast<EM_RENDER_TASK_ERROR_TYPE>(flag));
            }
        }
        if (flags == 0) {
            // No reason a check can name: the export itself failed.
            page->setErrorType(uuid, EM_RENDER_TASK_ERROR_EXPORT_FAILED);
        }
        // What the pipeline found is said where no check names a cause, and
        // always when a finished export is kept under another name; what the
        // export left (frames kept, or a file no player could read removed)
        // is said after either.
        QString detail;
        exportfailure::Leftover left;
        const exportfailure::Cause cause = exportfailure::take(uuid, &detail, &left);
        RenderData failed;
        page->copyRenderData(uuid, failed);
        const bool checked = flags != 0 && cause != exportfailure::FinishedNotNamed;
        noteRunFailure(uuid,
            withLeftover(checked ? checkReason(failed, failed.errorType) : exportReason(cause, detail, failed), left));
        moveToCompleted(uuid);
    }
    ++m_finishedCount;
    emit VeSignaler::instance()->taskCountChange(
        completedPage()->itemCount(), page->itemCount() + completedPage()->itemCount());
    if (!m_isClosing.load()) {
        tryExecuteOneTask();
    }
}

int RenderTaskDialogPrivate::showRunMessage(const QString& title, const QString& head,
    const QList<RunFailure>& failures, velmor::EM_MESSAGEBOX_ICON icon, const QString& retryText, const QString& after)
{
    // The editor stays dimmed behind the message, as behind every message box.
    emit VeSignaler::instance()->sig_mainwinow_mask(true, QRect());
    velmor::VeMessageBox box(q);
    box.setIconQss(icon);
    box.setTitleText(title);
    box.setButtonFlag(velmor::VeMessageBox::EM_MESSAGEBOX_BUTTON_OK
        | (retryText.isEmpty() ? 0 : velmor::VeMessageBox::EM_MESSAGEBOX_BUTTON_CANCEL));
    box.setOkBtnText(lang("Ok"));
    box.setCancelBtnText(retryText);
    // The box's frame, margins, icon and button row take 200 pixels of its
    // width and 122 of its height; the text takes the rest.
    constexpr int kWidth = 600;
    constexpr int kTextWidth = kWidth - 200;
    box.ensurePolished();
    box.textLabel()->ensurePolished();
    const QFontMetrics metrics(box.textLabel()->font());
    QString text = head;
    for (const RunFailure& f : failures) {
        QString reason = f.reason.text();
        if (!f.reason.path.isEmpty()) {
            const int at = reason.indexOf(f.reason.path);
            if (at >= 0) {
                reason.replace(at, f.reason.path.size(), unbrokenPath(f.reason.path, metrics, kTextWidth));
            }
        }
        text += QLatin1Char('\n') + f.name + QStringLiteral(": ") + reason;
    }
    text += after;
    box.setText(text);
    const int textHeight = box.textLabel()->heightForWidth(kTextWidth);
    box.setFixedSize(kWidth, std::max(149, textHeight + 122));
    box.addBtnLeftStretch();
    box.exec();
    emit VeSignaler::instance()->sig_mainwinow_mask(false, QRect());
    return box.getUserClickedBtnType();
}

void RenderTaskDialogPrivate::beginRun()
{
    m_runCompleted = 0;
    m_runSavedAs.clear();
    m_runNumbered.clear();
    m_runFailures.clear();
    m_runLeftNoSpace = false;
}

void RenderTaskDialogPrivate::noteRunFailure(const QString& uuid, const Reason& reason)
{
    RenderTaskPage* page = outputPage();
    page->table()->setFailureReason(uuid, reason.said);
    RenderData task;
    if (!page->copyRenderData(uuid, task)) {
        return;
    }
    qWarning() << QStringLiteral("render task:%1 failed: %2").arg(outputPathOf(task), reason.text());
    if (task.errorType == EM_RENDER_TASK_ERROR_NO_SPACE) {
        // Told in this run's closing message: the background check does not
        // prompt for the same shortage again, now or after the queue is
        // opened again, until something changes.
        q->m_spaceNotEnough.store(true);
        ++m_spaceToldSerial;
        noteSpaceTold(uuid, estimateExportBytes(task.outputInfo, task.renderConfig));
    }
    // The reason says what failed; without one, the error's general text does.
    const RunFailure failure { uuid, task.outputInfo.fileName,
        reason.said.isEmpty() ? Reason { LanguageText::plain(RenderData::getErrorMsg(task.errorType).trimmed()), QString() }
                              : reason };
    auto known = std::find_if(
        m_runFailures.begin(), m_runFailures.end(), [&uuid](const RunFailure& f) { return f.uuid == uuid; });
    if (known != m_runFailures.end()) {
        *known = failure;
    } else {
        m_runFailures.append(failure);
    }
}

Reason RenderTaskDialogPrivate::noSpaceReason(const QString& folder, qint64 estimate, qint64 free) const
{
    const QString path = QDir::toNativeSeparators(folder);
    return reasonOf("RenderTask_Reason_No_Space", { megabytes(estimate), megabytes(free), path }, path);
}

Reason RenderTaskDialogPrivate::checkReason(const RenderData& task, int error) const
{
    auto naming = [](const char* key, const QString& path) {
        const QString shown = QDir::toNativeSeparators(path);
        return reasonOf(key, { shown }, shown);
    };
    switch (error) {
    case EM_RENDER_TASK_ERROR_SOURCE_MISSING:
        for (const QStringList& group : task.renderConfig.source_info.stream_files) {
            for (const QString& file : group) {
                if (!velmor::QtCommonFunction::exists(file)) {
                    return naming("RenderTask_Reason_Source_Missing", file);
                }
            }
        }
        return naming("RenderTask_Reason_Source_Missing", task.renderConfig.source_info.file_name);
    case EM_RENDER_TASK_ERROR_PATH_MISSING:
        return naming("RenderTask_Reason_Path_Missing", task.outputInfo.outputFolder);
    case EM_RENDER_TASK_ERROR_NO_SPACE:
        return noSpaceReason(task.outputInfo.outputFolder, estimateExportBytes(task.outputInfo, task.renderConfig),
            freeSpace(task.outputInfo.outputFolder));
    case EM_RENDER_TASK_ERROR_NOT_WRITABLE:
        return naming("RenderTask_Reason_Read_Only", task.outputInfo.outputFolder);
    default:
        return {};
    }
}

Reason RenderTaskDialogPrivate::exportReason(
    exportfailure::Cause cause, const QString& detail, const RenderData& task) const
{
    const QString what = QDir::toNativeSeparators(detail);
    switch (cause) {
    case exportfailure::DiskFull:
        return reasonOf("RenderTask_Reason_Disk_Full", { what }, what);
    case exportfailure::DiskNearlyFull:
        return reasonOf("RenderTask_Reason_Disk_Nearly_Full", { what }, what);
    case exportfailure::SourceEndsEarly:
        return reasonOf("RenderTask_Reason_Source_Ends_Early", { what }, what);
    case exportfailure::FolderGone:
        return reasonOf("RenderTask_Reason_Path_Missing", { what }, what);
    case exportfailure::FolderReadOnly:
        return reasonOf("RenderTask_Reason_Read_Only", { what }, what);
    case exportfailure::FinishedNotNamed:
        return reasonOf("RenderTask_Reason_Kept_As", { QDir::toNativeSeparators(outputPathOf(task)), what }, what);
    case exportfailure::SoundFailed:
        return reasonOf("RenderTask_Reason_Sound_Failed", { what }, what);
    default: {
        const QString file = detail.isEmpty() ? QDir::toNativeSeparators(outputPathOf(task)) : what;
        return reasonOf("RenderTask_Reason_Write_Failed", { file }, file);
    }
    }
}

Reason RenderTaskDialogPrivate::withLeftover(Reason reason, const exportfailure::Leftover& left) const
{
    if (!left.finishedPath.isEmpty()) {
        // The video is whole: said first, and where, before why its track is not.
        const QString video = QDir::toNativeSeparators(left.finishedPath);
        LanguageText said = LanguageText::of(QStringLiteral("RenderTask_Reason_Track_Not_Written"), { video });
        said += reason.said;
        reason.said = said;
        reason.path = video;
    } else if (!left.keptPath.isEmpty()) {
        // The kept file is the path the user looks for: it is the one kept whole on a line.
        const QString kept = QDir::toNativeSeparators(left.keptPath);
        reason.said += LanguageText::of(
            QStringLiteral("RenderTask_Reason_Frames_Kept_As"), { QString::number(left.keptFrames), kept });
        reason.path = kept;
    } else if (left.unplayableRemoved) {
        reason.said += LanguageText::of(QStringLiteral("RenderTask_Reason_Unplayable_Removed"));
    }
    if (!left.nameRefusal.isEmpty()) {
        reason.said += LanguageText::of(QStringLiteral("RenderTask_Reason_Name_Refused"), { left.nameRefusal });
    }
    return reason;
}

void RenderTaskDialogPrivate::afterDeletedRunningTask()
{
    m_loadingWidget->stop();
    if (!m_deleteRunning) {
        return;
    }
    m_deleteRunning = false;
    if (outputPage()->getSelctedRows().isEmpty()) {
        setUiEnable(true);
        preventSleep(false);
        return;
    }
    q->onRenderSelectedBtnClicked();
}

void RenderTaskDialogPrivate::stop()
{
    m_loadingWidget->start();
    clearWaiting();
    outputPage()->prepareAllTask();
    if (!m_estimating.isEmpty() && !outputPage()->isRunning(QString())) {
        // Only an estimate's sample is being taken: the pipeline has nothing
        // to cancel, and the stop ends when the sample returns.
        m_estimateDropped = true;
    } else {
        velmor::worksession::startOnPool({}, [] { DataManager::instance()->stopStitch(); });
    }
    preventSleep(false);
}

// ---------------------------------------------------------------------------

RenderTaskDialog::RenderTaskDialog(QWidget* parent)
    : DialogBase(parent)
    , d(std::make_shared<RenderTaskDialogPrivate>(this))
{
    m_spaceNotEnough.store(false);
    m_isNoSpacePromptShown = false;
    d->m_reporter = [](const OutputInfo& output, const RenderConfig& config) {
        TrackManager::instance()->trackOutput(output, config);
    };
    d->buildForm();
    d->init();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
    const QString sheet = VePublicFunc::isQuindleProject() ? QStringLiteral("rendertaskdialog_quindle.qss")
                                                           : QStringLiteral("rendertaskdialog_orvane.qss");
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(sheet));
}

RenderTaskDialog::~RenderTaskDialog()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    d->m_checkTimer.stop();
    // From here on the background check reports nothing to the dialog.
    d->m_reply->close();
    QObject::disconnect(DataManager::instance(), nullptr, this, nullptr);
    // The check of the queue (files, free space of the export folders, a
    // size sample of a large clip) is waited for a grace time; still running
    // then (a folder that never answers, a sample that takes long), it is
    // left behind with the dialog's data, never freed, and ends without
    // reporting.
    const std::shared_ptr<RenderTaskDialogPrivate> data = d;
    if (!velmor::stuckwork::waitUntil([data] { return !data->m_checkFuture.isRunning(); }, "the export check task")) {
        new std::shared_ptr<RenderTaskDialogPrivate>(d);
    }
    d.reset();
}

void RenderTaskDialog::setFreeSpaceProvider(FreeSpaceProvider provider)
{
    std::lock_guard<std::mutex> lock(d->m_freeSpaceMutex);
    d->m_freeSpace = std::move(provider);
}

void RenderTaskDialog::setExportReporter(ExportReporter reporter)
{
    d->m_reporter = std::move(reporter);
}

void RenderTaskDialog::addOneRenderTask(const RenderData& data)
{
    m_spaceNotEnough.store(false);
    d->outputPage()->addItem(data);
    emit VeSignaler::instance()->taskCountChange(
        d->completedPage()->itemCount(), d->outputPage()->itemCount() + d->completedPage()->itemCount());
}

void RenderTaskDialog::executeTasks(int taskCount)
{
    RenderTaskPage* page = d->outputPage();
    const int n = page->itemCount();
    if (n < taskCount) {
        qWarning() << QStringLiteral("taskCount:%1 is more than model rowCount:%2").arg(taskCount).arg(n);
        return;
    }
    QList<int> rows;
    for (int row = n - taskCount; row < n; ++row) {
        rows.append(row);
    }
    d->startRun(rows);
}

void RenderTaskDialog::onRenderSelectedBtnClicked()
{
    const QList<int> rows = d->outputPage()->getSelctedRows();
    if (rows.isEmpty()) {
        qWarning() << "selected rows is inValid";
        return;
    }
    d->startRun(rows);
}

void RenderTaskDialog::retryAllNoSpace()
{
    RenderTaskPage* page = d->outputPage();
    const bool active = d->runActive();
    bool added = false;
    for (int row = 0; row < page->itemCount(); ++row) {
        RenderData* task = page->getRenderData(row);
        if (!task || task->status != EM_RENDER_TASK_STATUS_FAILED || task->errorType != EM_RENDER_TASK_ERROR_NO_SPACE) {
            continue;
        }
        const QString uuid = task->outputInfo.taskId;
        page->waitingOneTask(row);
        // Never twice in one run.
        if (!d->containsWaiting(uuid)) {
            d->appendWaiting(uuid);
            added = true;
        }
    }
    if (active || !added) {
        return;
    }
    d->beginRun();
    d->preventSleep(true);
    d->tryExecuteOneTask();
}

void RenderTaskDialog::checkFileNameExist(OutputInfo& info) const
{
    if (info.askedName.isEmpty()) {
        info.askedName = info.fileName;
    }
    const QString base = info.fileName;
    const QString folder = info.outputFolder;
    const QString suffix = info.suffix();
    QString name = base;
    QString path = info.filePath();
    // A file the writer would create under another letter case of the suffix
    // (ProRes ".MOV") counts as taken too.
    auto writtenExists = [&info](const QString& candidateName) {
        OutputInfo probe = info;
        probe.fileName = candidateName;
        return QFileInfo::exists(probe.writtenFilePath());
    };
    int n = 1;
    while (QFileInfo::exists(path) || writtenExists(name) || d->checkFileNameExists(path, info.taskId)) {
        name = QStringLiteral("%1(%2)").arg(base).arg(n);
        path = QStringLiteral("%1/%2.%3").arg(folder, name, suffix);
        ++n;
    }
    info.fileName = name;
}

QString RenderTaskDialog::sequenceFilePath(const QString& path, const QString& uuid) const
{
    QString result = path;
    int n = 1;
    while (QFileInfo::exists(result) || d->checkPathExists(result, uuid)) {
        result = QStringLiteral("%1(%2)").arg(path).arg(n);
        ++n;
    }
    return result;
}

void RenderTaskDialog::prepareOpen()
{
    d->m_isClosing.store(false);
    d->m_checkTimer.start();
    onCheckTimeout();
    emit VeSignaler::instance()->sig_mainwinow_mask(true, QRect());
    VeApplication* app = VeApplication::instance();
    if (QWidget* window = app ? app->getMainWindow() : nullptr) {
        move(window->x() + (window->width() - width()) / 2, window->y() + (window->height() - height()) / 2);
    }
}

int RenderTaskDialog::exec()
{
    prepareOpen();
    return QDialog::exec();
}

void RenderTaskDialog::onLanguageChange()
{
    setWindowTitle(lang("RenderTask_Title"));
    d->titlebar->setTitleText(lang("RenderTask_Title"));
    d->outputQueueBtn->setText(lang("RenderTask_Ouptut_List"));
    d->completedQueueBtn->setText(lang("RenderTask_Completed_List"));
    d->clearBtn->setText(lang("RenderTask_Clear_All"));
    d->relabelActionButtons();
    if (d->m_douyinBtn) {
        d->m_douyinBtn->setText(lang("Output_Setting_Release_To_DouYin"));
        d->m_douyinBtn->setVisible(velmor::VeLanguageManager::instance()->getCurLanguage()
                == velmor::VeLanguageManager::EM_LANGUAGE_CHINESE
            && !VePublicFunc::isDremi360Project());
    }
    if (d->m_deoVRBtn) {
        d->m_deoVRBtn->setText(QStringLiteral("DEO VR"));
    }
    d->fitActionButtons();
}

void RenderTaskDialog::resizeEvent(QResizeEvent* event)
{
    DialogBase::resizeEvent(event);
    if (d && d->m_loadingWidget) {
        d->m_loadingWidget->resize(size());
    }
}

void RenderTaskDialog::showEvent(QShowEvent* event)
{
    // Placed by exec(); only the fade of the base runs.
    DialogBase::showEvent(event);
}

void RenderTaskDialog::closeEvent(QCloseEvent* event)
{
    if (d->m_loadingWidget->isVisible()) {
        qWarning() << "closeEvent" << "RenderTaskDialog::closeEvent is loading can not handle close";
        event->ignore();
        return;
    }
    if (d->isWaitingEmpty() && !d->outputPage()->isRunning(QString())) {
        qDebug() << "closeEvent" << "accept render task list dialog close event";
        d->m_checkTimer.stop();
        d->setCurrentIndex(RenderTaskDialogPrivate::OUTPUT_PAGE);
        emit VeSignaler::instance()->sig_exitRender();
        emit VeSignaler::instance()->sig_mainwinow_mask(false, QRect());
        event->accept();
        DialogBase::closeEvent(event);
        return;
    }
    const int answer = VePublicFunc::question1(
        lang("Prompt"), lang("Unable_to_save_Render_progress_if_you_exit_Orvane_Studio_Still_closed"), this);
    if (answer == velmor::VeMessageBox::EM_MESSAGEBOX_BUTTON_OK) {
        qDebug() << "closeEvent" << "ignore render task list dialog close event2";
        d->m_isClosing.store(true);
        d->stop();
    } else {
        qDebug() << "closeEvent" << "ignore render task list dialog close event";
    }
    event->ignore();
}

// ---- Pipeline notifications ----

void RenderTaskDialog::onUpdateRenderProgress(QSharedPointer<RenderJob> job, int percent)
{
    if (!job) {
        qWarning() << "renderJob is nullptr";
        return;
    }
    if (job->jobType == RenderJob::JOB_EXPORT && job->renderConfig.source_info.isImage()) {
        d->outputPage()->updateProcess(job->outputInfo.taskId, percent);
    }
}

void RenderTaskDialog::onStitchFrameFinished(QSharedPointer<RenderJob> job)
{
    if (!job || job->jobType != RenderJob::JOB_EXPORT || !job->renderConfig.source_info.isVideo()) {
        return;
    }
    const int first = job->start_idx;
    const int last = job->end_idx;
    const int current = job->cur_idx;
    if (last < first) {
        return;
    }
    d->m_renderedFrames.store(current - first + 1);
    const int percent = ((current - first) * 100 + 100) / (last - first + 1);
    d->outputPage()->updateProcess(job->outputInfo.taskId, percent);
}

void RenderTaskDialog::onStitchFinished(QString uuid)
{
    if (uuid.isEmpty()) {
        qWarning() << "uuid is empty";
        return;
    }
    d->finishTask(uuid, true);
}

void RenderTaskDialog::onStitchFailed(QString uuid)
{
    if (uuid.isEmpty()) {
        qWarning() << "uuid is empty";
        return;
    }
    d->finishTask(uuid, false);
}

void RenderTaskDialog::onStitchingCanceled(QString uuid)
{
    RenderTaskPage* page = d->outputPage();
    RenderData task;
    const bool queued = page->copyRenderData(uuid, task);
    if (!isVisible() && !(queued && task.status == EM_RENDER_TASK_STATUS_RUNNING) && !d->m_deleteRunning) {
        return;
    }
    if (queued) {
        qInfo() << QStringLiteral("render task:%1 stitching canceled").arg(outputPathOf(task));
        page->taskCancel(uuid);
        page->prepareAllTask();
        d->clearWaiting();
        d->m_loadingWidget->stop();
        d->setUiEnable(true);
        d->preventSleep(false);
        if (d->m_isClosing.load()) {
            close();
        }
        return;
    }
    d->afterDeletedRunningTask();
}

// ---- Periodic check ----

void RenderTaskDialog::onCheckTimeout()
{
    if (d->m_checkFuture.isRunning()) {
        qInfo() << "onCheckTimeout" << "check task is running";
        return;
    }
    RenderTaskDialogPrivate* p = d.get();
    const int spaceToldSerial = d->m_spaceToldSerial;
    // Copies of the queue, taken here under the table's lock: the task never
    // reads the dialog's widgets, which may be gone by the time it starts.
    const QList<RenderData> tasks = d->outputPage()->snapshot();
    d->m_checkFuture = QtConcurrent::run([p, tasks, spaceToldSerial] { p->runCheckTask(tasks, spaceToldSerial); });
}

// ---- Buttons and rows ----

void RenderTaskDialog::onItemDelete(const QString& uuid, bool running)
{
    if (running) {
        d->m_deleteRunning = true;
        d->stop();
        return;
    }
    d->removeWaiting(uuid);
    if (!d->exportInHand()) {
        d->setUiEnable(true);
    }
}

void RenderTaskDialog::onStopBtnClicked()
{
    d->stop();
}

void RenderTaskDialog::onOutputQueueBtnClicked()
{
    if (d->stackedWidget->currentIndex() == RenderTaskDialogPrivate::OUTPUT_PAGE) {
        d->outputQueueBtn->setChecked(true);
        return;
    }
    d->setCurrentIndex(RenderTaskDialogPrivate::OUTPUT_PAGE);
}

void RenderTaskDialog::onCompletedQueueBtnClicked()
{
    if (d->stackedWidget->currentIndex() == RenderTaskDialogPrivate::COMPLETED_PAGE) {
        d->completedQueueBtn->setChecked(true);
        return;
    }
    d->setCurrentIndex(RenderTaskDialogPrivate::COMPLETED_PAGE);
}

void RenderTaskDialog::onDeleteBtnClicked()
{
    auto* page = qobject_cast<RenderTaskPage*>(d->stackedWidget->currentWidget());
    if (!page) {
        return;
    }
    QList<int> rows = page->getSelctedRows();
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows) {
        page->removeItem(row);
    }
    emit VeSignaler::instance()->taskCountChange(
        d->completedPage()->itemCount(), d->outputPage()->itemCount() + d->completedPage()->itemCount());
    d->updateActionButtons();
}

void RenderTaskDialog::onClearBtnClicked()
{
    d->completedPage()->clearItems();
    emit VeSignaler::instance()->taskCountChange(0, d->outputPage()->itemCount());
    d->updateActionButtons();
}

void RenderTaskDialog::onItemCheckChanged()
{
    d->m_checksChanged = true;
    d->relabelActionButtons();
    d->fitActionButtons();
    d->updateActionButtons();
}

void RenderTaskDialog::onDouyinBtnClicked()
{
    const QString url = QSettings().value(QLatin1String(kDouyinUrlKey), QStringLiteral("https://www.douyin.com/")).toString();
    QDesktopServices::openUrl(QUrl(url));
}

void RenderTaskDialog::onDeoVRBtnClicked()
{
    const QString url = QSettings().value(QLatin1String(kDeoVRUrlKey), QStringLiteral("https://deovr.com/")).toString();
    QDesktopServices::openUrl(QUrl(url));
}

// ---- Parts ----

RenderTaskPage* RenderTaskDialog::outputPage() const { return d->outputPage(); }
RenderTaskPage* RenderTaskDialog::completedPage() const { return d->completedPage(); }
QPushButton* RenderTaskDialog::outputQueueButton() const { return d->outputQueueBtn; }
QPushButton* RenderTaskDialog::completedQueueButton() const { return d->completedQueueBtn; }
QPushButton* RenderTaskDialog::deleteButton() const { return d->deleteBtn; }
QPushButton* RenderTaskDialog::clearButton() const { return d->clearBtn; }
QPushButton* RenderTaskDialog::stopButton() const { return d->stopBtn; }
QPushButton* RenderTaskDialog::renderSelectedButton() const { return d->renderSelectedBtn; }
QPushButton* RenderTaskDialog::renderAllButton() const { return d->renderAllBtn; }
QStackedWidget* RenderTaskDialog::stackedWidget() const { return d->stackedWidget; }
velmor::TitleBar* RenderTaskDialog::titleBar() const { return d->titlebar; }
velmor::EZLoadingWidget* RenderTaskDialog::loadingWidget() const { return d->m_loadingWidget; }
velmor::ToolButton* RenderTaskDialog::douyinButton() const { return d->m_douyinBtn; }
velmor::ToolButton* RenderTaskDialog::deoVRButton() const { return d->m_deoVRBtn; }

QStringList RenderTaskDialog::waitingUuids() const
{
    std::lock_guard<std::mutex> lock(d->m_uuidMutex);
    QStringList out;
    for (const QString& uuid : d->m_waitingUuids) {
        out.append(uuid);
    }
    return out;
}

bool RenderTaskDialog::isSleepPrevented() const
{
    return d->m_sleepAssertion.isHeld();
}
