#include "app/feedback/reportform.h"

#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace reportform {

QWidget* container(QDialog* dialog)
{
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* box = new QWidget(dialog);
    box->setObjectName(QStringLiteral("widgetContainer"));
    layout->addWidget(box);
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowMinimizeButtonHint & ~Qt::WindowMaximizeButtonHint);
    dialog->setFixedSize(kFormWidth, kFormHeight);
    return box;
}

QLabel* label(QWidget* parent, const char* name, const QRect& geometry, bool wrap)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(geometry);
    l->setWordWrap(wrap);
    return l;
}

QLineEdit* lineEdit(QWidget* parent, const QRect& geometry)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QStringLiteral("lineEdit"));
    e->setGeometry(geometry);
    return e;
}

QTextEdit* textEdit(QWidget* parent, const QRect& geometry)
{
    auto* e = new QTextEdit(parent);
    e->setObjectName(QStringLiteral("textEdit"));
    e->setGeometry(geometry);
    e->setAcceptRichText(false);
    return e;
}

QLabel* statusLine(QWidget* parent)
{
    auto* l = label(parent, "labStatus", QRect(20, 274, 350, 28), true);
    l->setStyleSheet(QStringLiteral("color: #e0605a; font-size: 12px;"));
    return l;
}

QPushButton* sendButton(QWidget* parent, const QRect& geometry)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QStringLiteral("btnSend"));
    b->setFixedSize(100, 24);
    b->setGeometry(geometry);
    b->setProperty("type", QStringLiteral("default"));
    return b;
}

QString headline(const QString& key)
{
    QString text = velmor::VeLanguageManager::instance()->getValue(key);
    if (VePublicFunc::isDremi360Project())
        text.replace(QStringLiteral("Orvane Studio"), QStringLiteral("DREMI 360 Studio"), Qt::CaseSensitive);
    return text;
}

QString caption(const QString& key)
{
    return velmor::VeLanguageManager::instance()->getValue(key) + QLatin1Char(':');
}

QString styleSheet(const QString& base)
{
    return velmor::VeQssManager::instance()->getQssByFileName(
        base + (VePublicFunc::isQuindleProject() ? QStringLiteral("_quindle.qss") : QStringLiteral("_orvane.qss")));
}

} // namespace reportform
