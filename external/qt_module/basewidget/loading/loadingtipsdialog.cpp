/*
 * Builds a frameless tip dialog in code and runs it around a spinner. The form puts a fixed square
 * box and the label side by side in a container, and the dialog places its spinner in that box.
 * start() stays inside exec() until the dialog closes, so stop() has to be called by something
 * that event loop delivers, such as a timer or a queued signal.
 */
#include "external/qt_module/basewidget/loading/loadingtipsdialog.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "external/qt_module/basewidget/loading/ezloadingwidget.h"

namespace velmor {

void Ui::LoadingTipsDialog::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("LoadingTipsDialog"));
    dialog->resize(200, 40);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    container = new QWidget(dialog);
    container->setObjectName(QStringLiteral("container"));
    horizontalLayout = new QHBoxLayout(container);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(10);
    horizontalLayout->setContentsMargins(20, 0, 0, 0);
    loadingContainer = new QWidget(container);
    loadingContainer->setObjectName(QStringLiteral("loadingContainer"));
    loadingContainer->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    loadingContainer->setMinimumSize(26, 26);
    loadingContainer->setMaximumSize(26, 26);
    verticalLayout_2 = new QVBoxLayout(loadingContainer);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addWidget(loadingContainer);
    tipsLabel = new QLabel(container);
    tipsLabel->setObjectName(QStringLiteral("tipsLabel"));
    horizontalLayout->addWidget(tipsLabel);
    verticalLayout->addWidget(container);
    // Comes last because it writes to the label created above.
    retranslateUi(dialog);
}

void Ui::LoadingTipsDialog::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("LoadingTipsDialog", "Dialog"));
    tipsLabel->setText(QString());
}

LoadingTipsDialog::LoadingTipsDialog(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::LoadingTipsDialog>())
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    ui->container->setStyleSheet(QStringLiteral("background-color: #333333;"));
    // Replaces the name given by setupUi(), so style selectors and findChild() have to use this
    // one.
    ui->tipsLabel->setObjectName(QStringLiteral("LoadingTipsDialog_tipsLabel"));
    ui->tipsLabel->setStyleSheet(QStringLiteral("color: #bababa; font-size: 14px;"));
    QFont font = ui->tipsLabel->font();
    // The style sheet's size may reach font() only once the label is polished; setText() measures
    // with font(), so the size is set here too.
    font.setPixelSize(14);
    ui->tipsLabel->setFont(font);
    // The spinner disables its parent while it turns. That parent is the small box, so the dialog
    // itself stays enabled.
    m_loading = new EZLoadingWidget(ui->loadingContainer, true, true);
    m_loading->setLoadingColor(Qt::white);
    m_loading->setNumberOfLines(12);
    // Radius 6 plus length 7 is 13, so the ring is 26 pixels across and just fills its box.
    m_loading->setLineLength(7);
    m_loading->setLineWidth(2);
    m_loading->setInnerRadius(6);
    m_loading->stop();
    ui->verticalLayout_2->addWidget(m_loading);
    setFixedHeight(40);
}

LoadingTipsDialog::~LoadingTipsDialog() = default;

QLabel* LoadingTipsDialog::tipsLabel() const
{
    return ui->tipsLabel;
}

void LoadingTipsDialog::setText(const QString& text)
{
    ui->tipsLabel->setText(text);
    // The left margin of 20, the box of 26 and the spacing of 10 take 56 of the 76, which leaves
    // 20 to the right of the text. A text 100 pixels wide gives a dialog of 176.
    setFixedWidth(QFontMetrics(ui->tipsLabel->font()).horizontalAdvance(text) + 76);
}

void LoadingTipsDialog::start()
{
    // Has to come before exec(), which does not return until the dialog closes.
    m_loading->start();
    exec();
}

void LoadingTipsDialog::stop()
{
    m_loading->stop();
    close();
}

} // namespace velmor
