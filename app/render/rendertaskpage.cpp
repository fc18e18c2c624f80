/*
 * Builds the header row and the table of one queue page and keeps the two aligned and in
 * agreement. Column widths are derived from the header widgets at construction and again on each
 * resize. Check changes run both ways: a click on the header box is pushed into the rows, while a
 * changed, added or removed row makes the box read the rows again, and both ways end in
 * s_itemCheckChanged. The remaining calls go straight to the table, which holds the tasks and does
 * the locking; the page keeps no task state of its own.
 */
#include "app/render/rendertaskpage.h"

#include "app/render/rendertasktablewidget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {
// Style for the header's check box. The first arg() fills both %1 and the second fills %2, so
// complete = false gives a 14px by 14px box with 8px spacing, while true gives zeros and leaves
// the caption alone.
QString indicatorSheet(bool complete)
{
    const int size = complete ? 0 : 14;
    const int spacing = complete ? 0 : 8;
    QString sheet = QStringLiteral("QCheckBox::indicator{width: %1px;height: %1px;spacing: %2px;}").arg(size).arg(spacing);
    if (complete) {
        // Without a border and image of its own the platform style still
        // draws a sliver of its box into the empty indicator.
        sheet += QStringLiteral("QCheckBox::indicator{border: none;image: none;background: transparent;}");
    }
    return sheet;
}
} // namespace

RenderTaskPage::RenderTaskPage(QWidget* parent)
    : QWidget(parent)
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("RenderTaskPageClass"));
    }
    resize(820, 400);
    setWindowTitle(QStringLiteral("RenderTaskPage"));
    auto* vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    vertical->setSpacing(8);
    vertical->setContentsMargins(0, 0, 0, 0);

    m_headerWidget = new QWidget(this);
    m_headerWidget->setObjectName(QStringLiteral("headerWidget"));
    m_headerWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_headerWidget->setMinimumHeight(41);
    m_headerWidget->setMaximumHeight(41);
    auto* header = new QHBoxLayout(m_headerWidget);
    header->setObjectName(QStringLiteral("horizontalLayout"));
    header->setSpacing(0);
    header->setContentsMargins(0, 0, 0, 0);

    m_nameWidget = new QWidget(m_headerWidget);
    m_nameWidget->setObjectName(QStringLiteral("nameWidget"));
    m_nameWidget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_nameWidget->setFixedWidth(367);
    auto* nameLayout = new QHBoxLayout(m_nameWidget);
    nameLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    nameLayout->setSpacing(0);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    m_nameCheck = new QCheckBox(QStringLiteral("Name"), m_nameWidget);
    m_nameCheck->setObjectName(QStringLiteral("nameCheck"));
    nameLayout->addWidget(m_nameCheck);
    nameLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    m_labelStatus = new QLabel(QStringLiteral("Status"), m_headerWidget);
    m_labelStatus->setObjectName(QStringLiteral("labelStatus"));
    m_labelAction = new QLabel(QStringLiteral("Action"), m_headerWidget);
    m_labelAction->setObjectName(QStringLiteral("labelAction"));
    m_labelAction->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_labelAction->setFixedWidth(97);
    header->addWidget(m_nameWidget);
    header->addWidget(m_labelStatus);
    header->addWidget(m_labelAction);

    m_table = new RenderTaskTableWidget(this);
    m_table->setObjectName(QStringLiteral("tableWidget"));
    vertical->addWidget(m_headerWidget);
    vertical->addWidget(m_table);

    m_table->setStyleSheet(QStringLiteral(
        "QTableView{background-color: transparent;font-size: 13px;border: none;selection-background-color: "
        "transparent;}QTableView::item{background-color: transparent;border-bottom: 1px solid #0DFFFFFF;padding: "
        "0px;}QTableView QHeaderView{border: none;}"));
    setColumnWidths();
    // clicked fires on a click but not on setChecked(), so when the page itself updates the box,
    // the rows are not checked or unchecked in turn.
    connect(m_nameCheck, &QCheckBox::clicked, this, &RenderTaskPage::slot_nameCheckClicked);
    connect(m_table, &RenderTaskTableWidget::s_itemCheckChanged, this, &RenderTaskPage::slot_itemCheckChanged);
    // The table has already dropped the row when it emits this. The deletion is passed on first
    // and the box evaluated afterwards, so listeners get s_itemDelete before s_itemCheckChanged.
    connect(m_table, &RenderTaskTableWidget::s_itemDelete, this, [this](const QString& uuid, bool running) {
        emit s_itemDelete(uuid, running);
        rowsRemoved();
    });
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

RenderTaskPage::~RenderTaskPage()
{
    // The manager was given this page's address, so it has to be withdrawn before the page is
    // gone.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

// The name and action columns copy the fixed header widths and the status column takes the rest:
// at a page width of 820 that is 820 - 367 - 97 = 356. Changing a header width in the constructor
// moves the matching column too.
void RenderTaskPage::setColumnWidths()
{
    m_table->setColumnWidth(0, m_nameWidget->width());
    m_table->setColumnWidth(1, width() - m_nameWidget->width() - m_labelAction->width());
    m_table->setColumnWidth(2, m_labelAction->width());
}

void RenderTaskPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    setColumnWidths();
}

void RenderTaskPage::onLanguageChange()
{
    velmor::VeLanguageManager* lang = velmor::VeLanguageManager::instance();
    m_nameCheck->setText(lang->getValue(QStringLiteral("RenderTask_ListHead_Name")));
    m_labelStatus->setText(lang->getValue(QStringLiteral("RenderTask_ListHead_Status")));
    m_labelAction->setText(lang->getValue(QStringLiteral("RenderTask_ListHead_Action")));
    m_table->retranslate();
}

void RenderTaskPage::slot_nameCheckClicked()
{
    m_table->setAllChecked(m_nameCheck->isChecked());
    emit s_itemCheckChanged();
}

// One unchecked row clears the header box, while the other rows stay as they are.
void RenderTaskPage::slot_itemCheckChanged()
{
    m_nameCheck->setChecked(m_table->isAllChecked());
    emit s_itemCheckChanged();
}

// The table only stores the flag, and addItem() hands it to each new name cell. Call this before
// adding rows: cells already there are not updated, whereas the header box changes at once.
void RenderTaskPage::setComplete(bool complete)
{
    m_table->setComplete(complete);
    m_nameCheck->setStyleSheet(indicatorSheet(complete));
}

int RenderTaskPage::itemCount() const
{
    return m_table->taskCount();
}

// Returns the new row, or -1 for a duplicate identifier; the box is evaluated and the signal sent
// in both cases. New rows start checked, so the first task on an empty page turns the box on.
int RenderTaskPage::addItem(const RenderData& data)
{
    const int row = m_table->addItem(data);
    m_nameCheck->setChecked(m_table->isAllChecked());
    emit s_itemCheckChanged();
    return row;
}

void RenderTaskPage::rowsRemoved()
{
    // The header box follows the rows that are left: an empty page is never
    // "all checked", so nothing offers to act on all of no rows.
    m_nameCheck->setChecked(m_table->isAllChecked());
    emit s_itemCheckChanged();
}

void RenderTaskPage::removeItem(const QString& uuid)
{
    m_table->removeItem(uuid);
    rowsRemoved();
}

void RenderTaskPage::removeItem(int row)
{
    m_table->removeItem(row);
    rowsRemoved();
}

void RenderTaskPage::clearItems()
{
    m_table->clearItems();
    rowsRemoved();
}

QList<int> RenderTaskPage::getSelctedRows() const
{
    return m_table->getSelctedRows();
}

RenderData* RenderTaskPage::getRenderData(const QString& uuid)
{
    return m_table->getRenderData(uuid);
}

RenderData* RenderTaskPage::getRenderData(int row)
{
    return m_table->getRenderData(row);
}

bool RenderTaskPage::copyRenderData(const QString& uuid, RenderData& out) const
{
    return m_table->copyRenderData(uuid, out);
}

QList<RenderData> RenderTaskPage::snapshot() const
{
    return m_table->snapshot();
}

bool RenderTaskPage::isAllChecked() const
{
    return m_table->isAllChecked();
}

bool RenderTaskPage::isRunning(const QString& uuid) const
{
    return m_table->isRunning(uuid);
}

int RenderTaskPage::runTaskCount() const
{
    return m_table->runTaskCount();
}

int RenderTaskPage::getStatus(const QString& uuid) const
{
    return m_table->getStatus(uuid);
}

// Takes the identifier first, unlike RenderTaskModel::updateFileName(), which takes the name
// first. Both are QString, so the compiler does not catch a swap.
void RenderTaskPage::updateFileName(const QString& uuid, const QString& name)
{
    m_table->updateFileName(uuid, name);
}

void RenderTaskPage::setErrorType(const QString& uuid, EM_RENDER_TASK_ERROR_TYPE error)
{
    m_table->setErrorType(uuid, error);
}

void RenderTaskPage::resetStatus(const QString& uuid)
{
    m_table->resetStatus(uuid);
}

void RenderTaskPage::waitingAllTask()
{
    m_table->waitingAllTask();
}

void RenderTaskPage::prepareAllTask()
{
    m_table->prepareAllTask();
}

void RenderTaskPage::waitingOneTask(int row)
{
    m_table->waitingOneTask(row);
}

void RenderTaskPage::runningOneTask(const QString& uuid)
{
    m_table->runningOneTask(uuid);
}

void RenderTaskPage::updateProcess(const QString& uuid, int percent)
{
    m_table->updateProcess(uuid, percent);
}

void RenderTaskPage::taskCancel(const QString& uuid)
{
    m_table->taskCancel(uuid);
}
