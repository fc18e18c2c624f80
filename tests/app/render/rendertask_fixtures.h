#pragma once
// Small helpers of the export-queue tests: tasks, the English texts, and
// answers to the modal message boxes the queue opens.

#include "app/renderdata.h"
#include "app/veapplication.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

namespace rendertasktest {

// English texts and the edition's common style sheets, as the application sets them.
inline void useEnglish()
{
    velmor::VeLanguageManager* lang = velmor::VeLanguageManager::instance();
    lang->setLanguagePath(VeApplication::editionLanguageFolder());
    lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    QString sheet;
    for (const QString& name : VeApplication::editionStyleSheets()) {
        sheet += velmor::VeQssManager::instance()->getQssByFileName(name);
    }
    qApp->setStyleSheet(sheet);
}

inline RenderData task(const QString& uuid, const QString& name = QStringLiteral("clip"),
    EM_RENDER_TASK_STATUS status = EM_RENDER_TASK_STATUS_PREPARE,
    EM_RENDER_TASK_ERROR_TYPE error = EM_RENDER_TASK_ERROR_NONE, int progress = 0)
{
    RenderData d;
    d.outputInfo.taskId = uuid;
    d.outputInfo.fileName = name;
    d.outputInfo.outputFolder = QStringLiteral("/nonexistent-folder");
    d.status = status;
    d.errorType = error;
    d.progress = progress;
    return d;
}

// A message's text as its reader sees it: paths are kept on one line by
// non-breaking spaces and invisible word joiners, read as plain spaces and
// nothing.
inline QString readable(QString text)
{
    text.remove(QChar(0x2060));
    text.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
    return text;
}

// Answers every message box the queue opens, in order, with the given
// button, and remembers what each box said (its text readable()).
class BoxAnswerer {
public:
    struct Seen {
        QString title;
        QString text;
        QString okText;
        QString cancelText;
        bool cancelVisible = false;
    };
    explicit BoxAnswerer(int answer = velmor::VeMessageBox::EM_MESSAGEBOX_BUTTON_OK)
        : m_answer(answer)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(20);
    }
    void setAnswer(int answer) { m_answer = answer; }
    // Runs while a box is open, just before it is answered.
    void setBeforeAnswer(std::function<void()> action) { m_before = std::move(action); }
    const QList<Seen>& seen() const { return m_seen; }
    QStringList texts() const
    {
        QStringList out;
        for (const Seen& s : m_seen) {
            out.append(s.text);
        }
        return out;
    }

private:
    void poll()
    {
        auto* box = qobject_cast<velmor::VeMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->property("veAnswered").toBool()) {
            return;
        }
        box->setProperty("veAnswered", true);
        Seen s;
        s.title = box->windowTitle();
        s.text = box->textLabel() ? readable(box->textLabel()->text()) : QString();
        s.okText = box->okButton()->text();
        s.cancelText = box->cancelButton()->text();
        s.cancelVisible = box->cancelButton()->isVisibleTo(box);
        m_seen.append(s);
        QPushButton* button = m_answer == velmor::VeMessageBox::EM_MESSAGEBOX_BUTTON_CANCEL ? box->cancelButton()
            : m_answer == velmor::VeMessageBox::EM_MESSAGEBOX_BUTTON_NO                   ? box->noButton()
                                                                                           : box->okButton();
        if (m_before) {
            m_before();
        }
        QTimer::singleShot(0, button, &QPushButton::click);
    }

    int m_answer;
    QTimer m_timer;
    QList<Seen> m_seen;
    std::function<void()> m_before;
};

} // namespace rendertasktest
