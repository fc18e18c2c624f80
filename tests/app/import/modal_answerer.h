#pragma once
// Answers the modal dialogs of the import panel from a list, for the panel tests.

#include "app/import/medialinkdialog.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QStringList>
#include <QLabel>
#include <QTimer>

namespace importtest {

// Answers the modal dialogs the panel opens, in order: each answer is a
// button of the link dialog ("merge", "single", "close", "rest-single"), or
// "ok" / "cancel" for a message box. Records the titles and files it saw.
class Answerer : public QObject {
public:
    explicit Answerer(QStringList answers)
        : m_answers(std::move(answers))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }
    QStringList seen;
    QList<int> rows;
    // The texts of the message boxes answered, each box's labels joined.
    QStringList boxTexts;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) {
            return;
        }
        const QString answer = m_answers.isEmpty() ? QStringLiteral("close") : m_answers.takeFirst();
        seen.append(modal->windowTitle());
        if (auto* link = qobject_cast<MediaLinkDialog*>(modal)) {
            rows.append(link->model()->rowCount());
            if (answer == "merge") {
                link->combineButton()->click();
            } else if (answer == "single") {
                link->singleButton()->click();
            } else if (answer == "rest-single") {
                link->checkBox()->setChecked(true);
                link->singleButton()->click();
            } else {
                link->close();
            }
            return;
        }
        if (auto* box = qobject_cast<velmor::VeMessageBox*>(modal)) {
            QStringList labels;
            for (const QLabel* label : box->findChildren<QLabel*>()) {
                labels << label->text();
            }
            boxTexts.append(labels.join('\n'));
            (answer == "cancel" ? box->cancelButton() : box->okButton())->click();
            return;
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->accept();
        }
    }
    QStringList m_answers;
    QTimer m_timer;
};

} // namespace importtest
