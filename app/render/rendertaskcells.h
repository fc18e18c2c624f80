#pragma once
// The three cells of a row of the export queue's table: the check box with
// the output file name, the status (icon, progress bar, text) and the two
// action buttons (reveal, delete). The style sheet of the dialog draws them
// through their object names.

#include "app/renderdata.h"

#include <QString>
#include <QWidget>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;

namespace velmor {
class WaitingSpinnerWidget;
}

class RenderTaskTableColName : public QWidget {
    Q_OBJECT
public:
    explicit RenderTaskTableColName(QWidget* parent = nullptr);

    void setUuid(const QString& uuid) { m_uuid = uuid; }
    QString getUuid() const { return m_uuid; }
    // Sets the box without a click signal.
    void setChecked(bool checked);
    bool isChecked() const;
    // Kept for the tooltip, which follows each of these setters.
    void setStatus(EM_RENDER_TASK_STATUS status);
    void setErrorType(EM_RENDER_TASK_ERROR_TYPE error);
    EM_RENDER_TASK_STATUS status() const { return m_status; }
    EM_RENDER_TASK_ERROR_TYPE errorType() const { return m_error; }
    // Why a failed task failed, shown in place of its error's general text.
    void setFailureReason(const LanguageText& reason);
    // The file the task writes, shown in the tooltip of every row.
    void setOutputPath(const QString& path);
    // Completed-queue rows draw their box without an indicator.
    void setComplete(bool complete);
    bool isComplete() const { return m_complete; }
    // Keeps the whole name and shows it elided in the middle.
    void updateFileName(const QString& name);
    QString fileName() const { return m_fileName; }
    QCheckBox* checkBox() const { return m_checkBox; }
    // The cell's tooltip: for a failed row its reason (its error's text when
    // no reason is known), then the output file where one is set; in the
    // language of the moment, looked up again each time the tooltip shows.
    QString tooltipText() const;

signals:
    void s_checkChanged();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QHBoxLayout* m_layout;
    QCheckBox* m_checkBox;
    QString m_uuid;
    bool m_complete = false;
    QString m_fileName;
    bool m_firstShow = true;
    EM_RENDER_TASK_STATUS m_status = EM_RENDER_TASK_STATUS_PREPARE;
    EM_RENDER_TASK_ERROR_TYPE m_error = EM_RENDER_TASK_ERROR_NONE;
    LanguageText m_reason;
    QString m_outputPath;
};

class RenderTaskTableColStatus : public QWidget {
    Q_OBJECT
public:
    explicit RenderTaskTableColStatus(QWidget* parent = nullptr);

    // Each of these also sets the cell's tooltip (tooltipText).
    void setStatus(EM_RENDER_TASK_STATUS status);
    void setErrorType(EM_RENDER_TASK_ERROR_TYPE error);
    void setFailureReason(const LanguageText& reason);
    // A prepared task whose export was cancelled says "Cancelled"; applied by
    // the next setStatus.
    void setCancelled(bool cancelled) { m_cancelled = cancelled; }
    void setProgressValue(double value);
    void setProgressRange(int minimum, int maximum);
    QString getStatusName(EM_RENDER_TASK_STATUS status) const;
    // Sets the state's text again in the language of the moment (a running
    // row's percentage stays as it is).
    void retranslate();
    // A waiting task whose size is being estimated before it starts: a
    // spinner and "Estimating the size…" in place of "Waiting", until its
    // next state is set.
    void setEstimating(bool estimating);
    bool isEstimating() const { return m_estimating; }
    velmor::WaitingSpinnerWidget* spinner() const { return m_spinner; }

    EM_RENDER_TASK_STATUS status() const { return m_status; }
    EM_RENDER_TASK_ERROR_TYPE errorType() const { return m_error; }
    QProgressBar* progressBar() const { return m_progressBar; }
    QLabel* iconLabel() const { return m_iconLabel; }
    QLabel* statusLabel() const { return m_statusLabel; }
    // A failed row's reason (its error's text when no reason is known), in
    // the language of the moment, looked up again each time it shows.
    QString tooltipText() const;

protected:
    bool event(QEvent* event) override;

private:
    QHBoxLayout* m_layout;
    QProgressBar* m_progressBar;
    velmor::WaitingSpinnerWidget* m_spinner;
    QLabel* m_iconLabel;
    QLabel* m_statusLabel;
    bool m_estimating = false;
    EM_RENDER_TASK_STATUS m_status = EM_RENDER_TASK_STATUS_PREPARE;
    EM_RENDER_TASK_ERROR_TYPE m_error = EM_RENDER_TASK_ERROR_NONE;
    LanguageText m_reason;
    bool m_cancelled = false;
};

class RenderTaskTableColAction : public QWidget {
    Q_OBJECT
public:
    explicit RenderTaskTableColAction(QWidget* parent = nullptr);

    void setUuid(const QString& uuid) { m_uuid = uuid; }
    QString getUuid() const { return m_uuid; }
    QPushButton* exploreButton() const { return m_exploreBtn; }
    QPushButton* deleteButton() const { return m_deleteBtn; }
    // The buttons' tooltips in the language of the moment.
    void retranslate();

signals:
    void s_exploreBtnClicked();
    void s_deleteBtnClicked();

private:
    QHBoxLayout* m_layout;
    QPushButton* m_exploreBtn;
    QPushButton* m_deleteBtn;
    QString m_uuid;
};

// The status text of a task state in the current language ("Prepare",
// "Waiting", "Completed", "Failed", "Invalid" for anything else); running has
// no text of its own and gives the text of an unknown state.
QString renderTaskStatusText(int status);
