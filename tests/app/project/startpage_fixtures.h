#pragma once
// Documents folders with projects of every scan status, written by the
// project's own writer, and a poller that answers the start page's modal
// boxes.

#include "app/project/data/datamanager.h"
#include "app/project/data/projectdataserialize.h"
#include "app/project/projectwidget.h"
#include "app/veapplication.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"

#include "external/qt_module/basewidget/label/label.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUuid>

#include <functional>

#include "data/project_fixtures.h"

namespace startpage {

// The edition's common style sheet, as the studio sets it (it draws the
// captions' buttons and sets the message boxes' fonts); the test's own sheet
// comes back at its end.
struct AppSheet {
    AppSheet()
        : before(qApp->styleSheet())
    {
        QString sheet;
        for (const QString& name : VeApplication::editionStyleSheets()) {
            sheet += velmor::VeQssManager::instance()->getQssByFileName(name);
        }
        qApp->setStyleSheet(sheet);
    }
    ~AppSheet() { qApp->setStyleSheet(before); }
    QString before;
};

// Writes a project named `name`, last modified at `modified`, with one item
// of the given media files (none: an empty project); `thumbnail` (when not
// null) is saved as the project's card picture.
inline QUuid writeProject(const fixtures::TempHome& home, const QString& name, const QDateTime& modified,
    const QStringList& media, const QImage& thumbnail = QImage())
{
    ProjectData p;
    p.uuid = QUuid::createUuid();
    p.projectName = name;
    p.createTime = modified;
    p.lastModifyTime = modified;
    const QString id = p.uuid.toString(QUuid::WithoutBraces);
    if (!media.isEmpty()) {
        ProjectItemData item;
        item.uuid = QUuid::createUuid();
        item.vecFilePath = { media };
        p.vecItemData = { item };
        if (!thumbnail.isNull()) {
            p.iconPath = item.uuid.toString(QUuid::WithoutBraces) + ".jpg";
            QDir().mkpath(home.root + id);
            thumbnail.save(home.root + id + "/" + p.iconPath, "JPG");
        }
    }
    QJsonObject json = ProjectDataSerialize().serialProjectData(p);
    EXPECT_TRUE(ProjectDataSerialize().writeJsonToFile(json, home.root + id, id + ".veproj"));
    return p.uuid;
}

// The way back from the editor, as the studio takes it: the page hidden
// while the editor shows, the store emptied, and the page shown again with
// its notice armed and a new scan started.
inline void takeTheWayBack(ProjectWidget& page)
{
    page.hide();
    DataManager::instance()->clear();
    page.needShowSaved = true;
    page.init();
    page.show();
}

// Answers each modal box that opens with the next answer ("ok", "cancel"),
// recording the title, the text and the icon state of each.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(QStringList answers)
        : m_answers(std::move(answers))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }
    QStringList texts;
    QList<int> icons;
    // Runs on each box before it is answered (a screenshot, for one).
    std::function<void(QWidget*)> beforeAnswer;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) {
            return;
        }
        const QString answer = m_answers.isEmpty() ? QStringLiteral("ok") : m_answers.takeFirst();
        if (beforeAnswer) {
            beforeAnswer(modal);
        }
        if (auto* box = qobject_cast<velmor::VeMessageBox*>(modal)) {
            texts << box->textLabel()->text();
            icons << box->iconLabel()->qssState();
            (answer == "cancel" ? box->cancelButton() : box->okButton())->click();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            texts << dialog->windowTitle();
            dialog->close();
        }
    }
    QStringList m_answers;
    QTimer m_timer;
};

} // namespace startpage
