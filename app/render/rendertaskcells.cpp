/*
 * Builds the name, status and action cells of a render task row. The name and status cells keep
 * copies of the task's status, error and reason, and each setter rebuilds what depends on its
 * value, so the tooltip comes out the same whatever order the setters run in. Both look their
 * tooltip up again as it is shown, while the action cell's texts change only through its
 * retranslate(). In the status cell order matters: setStatus() ends an estimate, so
 * setEstimating() has to follow it. Clicks leave the cells as signals, and nothing here acts on a
 * task.
 */
#include "app/render/rendertaskcells.h"

#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/loading/waitingspinnerwidget.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>

namespace {

// Style for the name's check box. An unfinished row gets a 14 px indicator with 8 px spacing, as
// %1 fills both width and height; a completed row gets 0 for all three, so the name starts at the
// cell's left edge.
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

// Why a failed row failed, said once: its reason where one is known, its
// error's general text otherwise, both in the language of the moment.
QString failedTooltip(EM_RENDER_TASK_STATUS status, EM_RENDER_TASK_ERROR_TYPE error, const LanguageText& reason)
{
    // Error and reason may still be set from an earlier state, so any status but failed gives an
    // empty text, which the callers take as "no failure to show".
    if (status != EM_RENDER_TASK_STATUS_FAILED) {
        return QString();
    }
    return reason.isEmpty() ? RenderData::getErrorMsg(error) : reason.text();
}

} // namespace

// Takes the status without a cell's own state. Running has no case here and would get the default
// text; the status cell answers it with a percentage before calling this.
QString renderTaskStatusText(int status)
{
    velmor::VeLanguageManager* lang = velmor::VeLanguageManager::instance();
    switch (status) {
    case EM_RENDER_TASK_STATUS_PREPARE:
        return lang->getValue(QStringLiteral("RenderTask_ListHead_Status_Prepare"));
    case EM_RENDER_TASK_STATUS_WAITING:
        return lang->getValue(QStringLiteral("RenderTask_ListHead_Status_Waiting"));
    case EM_RENDER_TASK_STATUS_COMPLETED:
        return lang->getValue(QStringLiteral("RenderTask_ListHead_Status_Completed"));
    case EM_RENDER_TASK_STATUS_FAILED:
        return lang->getValue(QStringLiteral("RenderTask_ListHead_Status_Failed"));
    default:
        return lang->getValue(QStringLiteral("RenderTask_ListHead_Status_Unkown"));
    }
}

// ---- Name cell ----

RenderTaskTableColName::RenderTaskTableColName(QWidget* parent)
    : QWidget(parent)
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("RenderTaskTableColNameClass"));
    }
    resize(600, 40);
    setWindowTitle(QStringLiteral("RenderTaskTableColName"));
    m_layout = new QHBoxLayout(this);
    m_layout->setObjectName(QStringLiteral("horizontalLayout"));
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_checkBox = new QCheckBox(QStringLiteral("CheckBox"), this);
    m_checkBox->setObjectName(QStringLiteral("checkBox"));
    m_layout->addWidget(m_checkBox);
    // clicked is emitted for the user's clicks and not for setChecked(), so a caller can set the
    // box from code without getting s_checkChanged back.
    connect(m_checkBox, &QCheckBox::clicked, this, &RenderTaskTableColName::s_checkChanged);
}

void RenderTaskTableColName::setChecked(bool checked)
{
    m_checkBox->setChecked(checked);
}

bool RenderTaskTableColName::isChecked() const
{
    return m_checkBox->isChecked();
}

// Changes only the style: the box keeps its checked state and still takes clicks. The name is not
// elided again here; the new margin counts from the next updateFileName() or resize.
void RenderTaskTableColName::setComplete(bool complete)
{
    m_complete = complete;
    m_checkBox->setStyleSheet(indicatorSheet(complete));
}

void RenderTaskTableColName::updateFileName(const QString& name)
{
    // The full name is kept beside the shown one, because eliding the already shortened text could
    // not bring letters back when the column widens.
    m_fileName = name;
    elide();
}

void RenderTaskTableColName::elide()
{
    // Room kept free of text: an unfinished row's 28 px cover the 14 px indicator and its 8 px
    // spacing with 6 to spare, a completed row keeps 20. A box 300 px wide thus leaves 272 or 280
    // px for the name. Eliding in the middle keeps the start of the name and its extension
    // readable.
    const int available = m_checkBox->width() - (m_complete ? 20 : 28);
    m_checkBox->setText(QFontMetrics(m_checkBox->font()).elidedText(m_fileName, Qt::ElideMiddle, available));
}

QString RenderTaskTableColName::tooltipText() const
{
    const QString failure = failedTooltip(m_status, m_error, m_reason);
    if (m_outputPath.isEmpty()) {
        return failure;
    }
    // A failed row with a path shows the reason on the first line and the path below it; without a
    // failure the path stands alone.
    return failure.isEmpty() ? m_outputPath : failure + QLatin1Char('\n') + m_outputPath;
}

void RenderTaskTableColName::setStatus(EM_RENDER_TASK_STATUS status)
{
    m_status = status;
    setToolTip(tooltipText());
}

void RenderTaskTableColName::setErrorType(EM_RENDER_TASK_ERROR_TYPE error)
{
    m_error = error;
    setToolTip(tooltipText());
}

void RenderTaskTableColName::setFailureReason(const LanguageText& reason)
{
    m_reason = reason;
    setToolTip(tooltipText());
}

void RenderTaskTableColName::setOutputPath(const QString& path)
{
    m_outputPath = path;
    setToolTip(tooltipText());
}

bool RenderTaskTableColName::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        setToolTip(tooltipText()); // looked up as it is shown: the language may have changed
    }
    return QWidget::event(event);
}

void RenderTaskTableColName::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A name set before the first show was elided to a width the layout had not settled, so it is
    // fitted once more here. Later changes of width come through resizeEvent().
    if (m_firstShow) {
        m_firstShow = false;
        elide();
    }
}

void RenderTaskTableColName::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The table sizes its cell widgets after showing them: the name follows
    // the width it finally gets instead of being cut off.
    if (!m_firstShow) {
        elide();
    }
}

// ---- Status cell ----

RenderTaskTableColStatus::RenderTaskTableColStatus(QWidget* parent)
    : QWidget(parent)
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("RenderTaskTableColStatusClass"));
    }
    resize(600, 40);
    setWindowTitle(QStringLiteral("RenderTaskTableColStatus"));
    m_layout = new QHBoxLayout(this);
    m_layout->setObjectName(QStringLiteral("horizontalLayout"));
    m_layout->setSpacing(4);
    m_layout->setContentsMargins(0, 0, 50, 0);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setFixedHeight(3);
    m_progressBar->setValue(24);
    m_iconLabel = new QLabel(this);
    m_iconLabel->setObjectName(QStringLiteral("iconLabel"));
    m_iconLabel->setFixedSize(16, 16);
    m_spinner = new velmor::WaitingSpinnerWidget(this, false, false);
    m_spinner->setObjectName(QStringLiteral("estimateSpinner"));
    m_spinner->setNumberOfLines(10);
    m_spinner->setLineLength(4);
    m_spinner->setLineWidth(2);
    m_spinner->setInnerRadius(4);
    m_spinner->setRevolutionsPerSecond(1.0);
    m_spinner->setLoadingColor(VePublicFunc::accentColor());
    m_spinner->hide();
    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_layout->addWidget(m_progressBar);
    m_layout->addWidget(m_spinner);
    m_layout->addWidget(m_iconLabel);
    m_layout->addWidget(m_statusLabel);
    // The label beside the bar carries the percentage, so the bar draws no text of its own.
    m_progressBar->setTextVisible(false);
    m_progressBar->setRange(0, 100);
}

void RenderTaskTableColStatus::setStatus(EM_RENDER_TASK_STATUS status)
{
    m_status = status;
    // Cleared before the label is set below, since getStatusName() reads it: a row set to waiting
    // again would otherwise still say it is estimating.
    m_estimating = false;
    m_spinner->stop();
    m_progressBar->setVisible(status == EM_RENDER_TASK_STATUS_RUNNING);
    switch (status) {
    case EM_RENDER_TASK_STATUS_COMPLETED:
        m_iconLabel->setPixmap(QPixmap(QStringLiteral(":/images/images/output/icon_success.svg")));
        m_iconLabel->show();
        break;
    case EM_RENDER_TASK_STATUS_FAILED:
        m_iconLabel->setPixmap(QPixmap(QStringLiteral(":/images/images/output/icon_fail.svg")));
        m_iconLabel->show();
        break;
    default:
        m_iconLabel->hide();
        break;
    }
    m_statusLabel->setText(getStatusName(status));
    setToolTip(tooltipText());
}

void RenderTaskTableColStatus::setEstimating(bool estimating)
{
    // Holds only for a waiting row; a late call with true on a row already running or finished
    // leaves the spinner stopped and the flag false.
    m_estimating = estimating && m_status == EM_RENDER_TASK_STATUS_WAITING;
    if (m_estimating) {
        m_spinner->start();
    } else {
        m_spinner->stop();
    }
    m_statusLabel->setText(getStatusName(m_status));
}

void RenderTaskTableColStatus::retranslate()
{
    // A running row's label holds no translated word, and setting it here would replace the
    // decimals setProgressValue() wrote, such as 45.6%, with the bar's whole 45%.
    if (m_status != EM_RENDER_TASK_STATUS_RUNNING) {
        m_statusLabel->setText(getStatusName(m_status));
    }
    setToolTip(tooltipText());
}

QString RenderTaskTableColStatus::getStatusName(EM_RENDER_TASK_STATUS status) const
{
    if (status == EM_RENDER_TASK_STATUS_RUNNING) {
        return QString::number(m_progressBar->value()) + QLatin1Char('%');
    }
    if (status == EM_RENDER_TASK_STATUS_WAITING && m_estimating) {
        return velmor::VeLanguageManager::instance()->getValue(QStringLiteral("RenderTask_ListHead_Status_Estimating"));
    }
    // A cancelled row is in the prepare status with m_cancelled set; in any other status the flag
    // has no effect on the text.
    if (status == EM_RENDER_TASK_STATUS_PREPARE && m_cancelled) {
        return velmor::VeLanguageManager::instance()->getValue(QStringLiteral("RenderTask_ListHead_Status_Cancelled"));
    }
    return renderTaskStatusText(status);
}

void RenderTaskTableColStatus::setProgressValue(double value)
{
    // The bar takes whole numbers, so 45.67 moves it to 45. Its value is stored in every status,
    // and getStatusName() reads it back when the row starts running.
    m_progressBar->setValue(static_cast<int>(value));
    if (m_status == EM_RENDER_TASK_STATUS_RUNNING) {
        QString text = QString::number(value, 'f', 2);
        // Cuts to four characters without rounding, which keeps the label's width steady: 7.25
        // stays 7.25 and 45.67 becomes 45.6.
        if (text.size() > 4) {
            text.truncate(4);
        }
        m_statusLabel->setText(text + QLatin1Char('%'));
    }
}

void RenderTaskTableColStatus::setProgressRange(int minimum, int maximum)
{
    m_progressBar->setRange(minimum, maximum);
}

QString RenderTaskTableColStatus::tooltipText() const
{
    return failedTooltip(m_status, m_error, m_reason);
}

void RenderTaskTableColStatus::setErrorType(EM_RENDER_TASK_ERROR_TYPE error)
{
    m_error = error;
    setToolTip(tooltipText());
}

void RenderTaskTableColStatus::setFailureReason(const LanguageText& reason)
{
    m_reason = reason;
    setToolTip(tooltipText());
}

bool RenderTaskTableColStatus::event(QEvent* event)
{
    // Setting the tooltip sends this widget an event of another type, so this branch does not call
    // itself. It runs before the base class, which shows the text just set.
    if (event->type() == QEvent::ToolTip) {
        setToolTip(tooltipText());
    }
    return QWidget::event(event);
}

// ---- Action cell ----

RenderTaskTableColAction::RenderTaskTableColAction(QWidget* parent)
    : QWidget(parent)
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("RenderTaskTableColActionClass"));
    }
    resize(600, 40);
    setWindowTitle(QStringLiteral("RenderTaskTableColAction"));
    m_layout = new QHBoxLayout(this);
    m_layout->setObjectName(QStringLiteral("horizontalLayout"));
    m_layout->setSpacing(20);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_exploreBtn = new QPushButton(this);
    m_exploreBtn->setObjectName(QStringLiteral("exploreBtn"));
    m_exploreBtn->setFixedSize(24, 24);
    m_deleteBtn = new QPushButton(this);
    m_deleteBtn->setObjectName(QStringLiteral("deleteBtn"));
    m_deleteBtn->setFixedSize(24, 24);
    m_layout->addWidget(m_exploreBtn);
    m_layout->addWidget(m_deleteBtn);
    // The expanding spacer takes the spare width, which keeps both buttons at the left of the
    // cell.
    m_layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_exploreBtn->setToolTipDuration(0);
    m_deleteBtn->setToolTipDuration(0);
    // Gives the buttons their first tooltips, so it has to come after both are created.
    retranslate();
    connect(m_exploreBtn, &QPushButton::clicked, this, &RenderTaskTableColAction::s_exploreBtnClicked);
    connect(m_deleteBtn, &QPushButton::clicked, this, &RenderTaskTableColAction::s_deleteBtnClicked);
}

// The texts are stored in the buttons, so this must be called again after a change of language.
void RenderTaskTableColAction::retranslate()
{
    velmor::VeLanguageManager* lang = velmor::VeLanguageManager::instance();
    m_exploreBtn->setToolTip(lang->getValue(QStringLiteral("Import_Menu_Explore")));
    m_deleteBtn->setToolTip(lang->getValue(QStringLiteral("Import_Menu_Delete")));
}
