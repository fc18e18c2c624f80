/*
 * Lays out a fixed-size update prompt in code and runs it modally. The static entry point builds
 * the dialog on the stack, fills in version, notes and buttons, and returns only when the prompt
 * has closed. Each button carries a caller's function and also closes the dialog. The dialog
 * listens for language changes from construction to destruction, and its title is looked up again
 * on each one.
 */
#include "app/feedback/updatedialog.h"

#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

UpdateDialog::UpdateDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName("UpdateDialog");
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout");
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* container = new QWidget(this);
    container->setObjectName("container");
    outer->addWidget(container);
    auto* inner = new QVBoxLayout(container);
    inner->setObjectName("verticalLayout_2");
    inner->setSpacing(0);
    inner->setContentsMargins(0, 0, 0, 0);
    auto* titleBar = new velmor::TitleBar(container);
    titleBar->setObjectName("titleBar");
    titleBar->setFixedHeight(34);
    inner->addWidget(titleBar);
    // A hidden widget takes no room in a layout, so the body gets the full height. Its fixed parts
    // add up to 320 of the 321 pixels: margins 10 + 10, label 22, notes 210, buttons 52 and two
    // gaps of 8.
    titleBar->hide();
    auto* body = new QWidget(container);
    body->setObjectName("bodyWidget");
    inner->addWidget(body);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setObjectName("verticalLayout_3");
    bodyLayout->setSpacing(8);
    bodyLayout->setContentsMargins(20, 10, 20, 10);
    versionLabel = new QLabel(QStringLiteral("version:"), body);
    versionLabel->setObjectName("versionLabel");
    versionLabel->setFixedHeight(22);
    versionLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bodyLayout->addWidget(versionLabel);
    textEdit = new QTextEdit(body);
    textEdit->setObjectName("textEdit");
    textEdit->setFixedHeight(210);
    textEdit->setReadOnly(true);
    textEdit->setUndoRedoEnabled(false);
    textEdit->setAcceptRichText(false);
    textEdit->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bodyLayout->addWidget(textEdit);
    auto* buttons = new QWidget(body);
    buttons->setObjectName("btnContainer");
    buttons->setFixedHeight(52);
    bodyLayout->addWidget(buttons);
    buttonRow = new QHBoxLayout(buttons);
    buttonRow->setObjectName("horizontalLayout");
    buttonRow->setSpacing(12);
    buttonRow->setContentsMargins(0, 18, 0, 10);

    setWindowFlags(windowFlags() & ~Qt::WindowMinimizeButtonHint & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(500, 321);
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    // Called directly because registering alone is not relied on to set the first title.
    onLanguageChange();
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(VePublicFunc::isQuindleProject()
            ? QStringLiteral("updatedialog_quindle.qss")
            : QStringLiteral("updatedialog_orvane.qss")));
}

UpdateDialog::~UpdateDialog()
{
    // Pairs with the registration in the constructor, so the manager is not left holding a
    // listener that is gone.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void UpdateDialog::custom(const QString& version, const QString& text, const QList<UpdateBtn>& buttons, QWidget* parent)
{
    UpdateDialog dialog(parent);
    dialog.setVersionText(version);
    dialog.setNotes(text);
    dialog.addButtonList(buttons);
    dialog.addBtnLeftStretch();
    dialog.raise();
    // Blocks in a nested event loop, so the button actions run while the dialog and the caller's
    // frame still exist.
    dialog.exec();
}

void UpdateDialog::setVersionText(const QString& version)
{
    versionLabel->setText(
        velmor::VeLanguageManager::instance()->getValue(QStringLiteral("MainWindow_Update_Current_Version")) + ": "
        + version);
}

void UpdateDialog::setNotes(const QString& text)
{
    textEdit->setPlainText(text);
}

void UpdateDialog::addButtonList(const QList<UpdateBtn>& buttons)
{
    for (const UpdateBtn& b : buttons)
        addButton(b.text, b.propertyName, b.propertyValue, b.action);
}

void UpdateDialog::addButton(
    const QString& text, const QString& propertyName, const QString& propertyValue, std::function<void()> action)
{
    auto* button = new QPushButton(text, this);
    // Set before the button is first shown: Qt does not match style sheet rules on a property
    // again when it changes after polishing.
    if (!propertyName.isEmpty())
        button->setProperty(propertyName.toUtf8().constData(), propertyValue);
    // The width follows the text, with a floor of 40 and 30 of padding: a text of 25 pixels gives
    // 70, one of 90 gives 120.
    const int w = QFontMetrics(QApplication::font()).boundingRect(text).width();
    button->setFixedSize(qMax(w, 40) + 30, 25);
    buttonRow->addWidget(button);
    // The action runs first; the prompt closes afterwards.
    connect(button, &QPushButton::clicked, this, [action] {
        // An empty function is allowed; such a button only closes the prompt.
        if (action)
            action();
    });
    // Qt calls slots in the order they were connected, so this connection has to stay the second
    // one.
    connect(button, &QPushButton::clicked, this, &QDialog::close);
}

void UpdateDialog::addBtnLeftStretch()
{
    // Index 0 puts the stretch before all buttons, which pushes them to the right whether they
    // were added earlier or later.
    buttonRow->insertStretch(0);
}

void UpdateDialog::onLanguageChange()
{
    setWindowTitle(velmor::VeLanguageManager::instance()->getValue(QStringLiteral("MainWindow_Update")));
}
