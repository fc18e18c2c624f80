/*
 * Builds the About box in code and fills it according to the product variant. The constructor
 * creates the widgets through Form::setupUi, sets the fixed texts, registers for language changes
 * and picks style sheets by the VePublicFunc project checks. onLanguageChange later rewrites only
 * the translated texts, so the variant's changes to the other lines survive a language switch. A
 * click on the licence link ends in slot_linkActivated, which opens a local file.
 */
#include "app/aboutdialog.h"

#include "app/vepublicfunc.h"
#include "app/veversion.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#ifndef VE_ABOUT_WEB
// This text and the ones below are defaults; a build that defines the macro beforehand keeps its
// own value.
#define VE_ABOUT_WEB "www.orvane.com"
#endif
#ifndef VE_ABOUT_OEM_WEB
#define VE_ABOUT_OEM_WEB "www.dremi360.com"
#endif
#ifndef VE_ABOUT_COMPANY
#define VE_ABOUT_COMPANY "Velmor Technology Co., Ltd."
#endif
#ifndef VE_ABOUT_RIGHTS
#define VE_ABOUT_RIGHTS "Copyright \u00a9 2025 Velmor. All rights reserved."
#endif
#ifndef VE_ABOUT_RIGHTS_MAKER_PART
// Must occur character for character in VE_ABOUT_RIGHTS, because the constructor searches for it
// there and replaces it. If only one of the two macros is overridden, the replacement may find
// nothing and leave the line as it was.
#define VE_ABOUT_RIGHTS_MAKER_PART "2025 Velmor."
#endif
#ifndef VE_ABOUT_OEM_FIRM
#define VE_ABOUT_OEM_FIRM "DREMI 360 Technology Ltd."
#endif

// Plain pointers to the widgets of the dialog. The widgets belong to their Qt parents, so deleting
// a Form frees only this struct.
struct AboutDialog::Form {
    QVBoxLayout* verticalLayout = nullptr;
    velmor::TitleBar* titlebar = nullptr;
    QWidget* container = nullptr;
    QWidget* widget_2 = nullptr;
    QWidget* widget_5 = nullptr;
    QLabel* logoLabel = nullptr;
    QLabel* nameLabel = nullptr;
    QLabel* versionLabel = nullptr;
    QWidget* widget_6 = nullptr;
    QLabel* label_5 = nullptr;
    QLabel* label_6 = nullptr;
    QLabel* label_4 = nullptr;
    QLabel* qtLicenseLabel = nullptr;

    // Makes a centred label owned by its parent. The object name matters beyond debugging, since
    // style sheets can select a widget by it. Equal minimum and maximum heights fix the height, as
    // with 80 and 80 for the logo.
    static QLabel* label(const char* name, QWidget* parent, int minH, int maxH)
    {
        auto* l = new QLabel(parent);
        l->setObjectName(QLatin1String(name));
        l->setMinimumHeight(minH);
        l->setMaximumHeight(maxH);
        l->setAlignment(Qt::AlignCenter);
        return l;
    }

    // Builds the tree from the outside in: dialog, container, widget_2, then widget_5 (logo, name,
    // version) above widget_6 (the small text lines). It sets a provisional size, margins and
    // title, which the constructor replaces afterwards.
    void setupUi(QDialog* dialog)
    {
        dialog->setObjectName(QStringLiteral("AboutDialog"));
        dialog->resize(580, 435);
        dialog->setWindowTitle(QStringLiteral("Form"));
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(0);
        verticalLayout->setContentsMargins(40, 30, 40, 50);
        titlebar = new velmor::TitleBar(dialog);
        titlebar->setObjectName(QStringLiteral("titlebar"));
        titlebar->setFixedHeight(34);
        verticalLayout->addWidget(titlebar);
        container = new QWidget(dialog);
        container->setObjectName(QStringLiteral("container"));
        // Lets a style sheet paint the background of this plain QWidget.
        container->setAttribute(Qt::WA_StyledBackground);
        container->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        auto* l5 = new QVBoxLayout(container);
        l5->setObjectName(QStringLiteral("verticalLayout_5"));
        l5->setSpacing(0);
        l5->setContentsMargins(0, 0, 0, 0);
        widget_2 = new QWidget(container);
        widget_2->setObjectName(QStringLiteral("widget_2"));
        auto* l4 = new QVBoxLayout(widget_2);
        l4->setObjectName(QStringLiteral("verticalLayout_4"));
        l4->setSpacing(0);
        l4->setContentsMargins(0, 40, 0, 20);
        widget_5 = new QWidget(widget_2);
        widget_5->setObjectName(QStringLiteral("widget_5"));
        // The three labels need 80 + 20 + 20 plus two gaps of 8, which is 136, so they fit into
        // the 144.
        widget_5->setFixedHeight(144);
        widget_5->setLayoutDirection(Qt::RightToLeft);
        auto* l2 = new QVBoxLayout(widget_5);
        l2->setObjectName(QStringLiteral("verticalLayout_2"));
        l2->setSpacing(8);
        l2->setContentsMargins(0, 0, 0, 0);
        logoLabel = label("logoLabel", widget_5, 80, 80);
        nameLabel = label("nameLabel", widget_5, 20, 20);
        versionLabel = label("versionLabel", widget_5, 20, 20);
        l2->addWidget(logoLabel);
        l2->addWidget(nameLabel);
        l2->addWidget(versionLabel);
        l4->addWidget(widget_5);
        // Takes up the spare height, which keeps the logo block at the top and the text lines at
        // the bottom. It can also shrink below its 50 pixels, which the shorter variant of the
        // dialog relies on.
        l4->addItem(new QSpacerItem(20, 50, QSizePolicy::Minimum, QSizePolicy::Expanding));
        widget_6 = new QWidget(widget_2);
        widget_6->setObjectName(QStringLiteral("widget_6"));
        widget_6->setMinimumHeight(62);
        widget_6->setMaximumHeight(70);
        auto* l3 = new QVBoxLayout(widget_6);
        l3->setObjectName(QStringLiteral("verticalLayout_3"));
        l3->setSpacing(0);
        l3->setContentsMargins(0, 0, 0, 0);
        label_5 = label("label_5", widget_6, 15, 18);
        label_6 = label("label_6", widget_6, 15, 18);
        // As the form has it: the maximum wins over the larger minimum.
        label_4 = label("label_4", widget_6, 20, 18);
        qtLicenseLabel = label("qtLicenseLabel", widget_6, 15, 18);
        l3->addWidget(label_5);
        l3->addWidget(label_6);
        l3->addWidget(label_4);
        l3->addWidget(qtLicenseLabel);
        l4->addWidget(widget_6);
        l5->addWidget(widget_2);
        verticalLayout->addWidget(container);
    }
};

namespace {
// The href value is a dummy that only turns the text into a link; the slot ignores it. The text
// comes from the language manager, so the string has to be built again after each language change.
QString licenseLink()
{
    return QStringLiteral("<a style='color:#45A4A1;text-decoration:none' href='blank'>")
        + velmor::VeLanguageManager::instance()->getValue(QStringLiteral("About_Qt_License"));
}
} // namespace

// The order matters: setupUi has to come first because everything after it uses the widgets, and
// the language listener is registered only once they exist.
AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent)
    , m_ui(new Form)
{
    m_ui->setupUi(this);
    m_ui->versionLabel->setText(QStringLiteral("V") + QLatin1String(VE_VERSION_NAME));
    // This variant shows just logo, name and version, which is why it also gets the smaller fixed
    // height below.
    m_ui->widget_6->setVisible(!VePublicFunc::isQuindleProject());
    m_ui->label_5->setText(QStringLiteral(VE_ABOUT_WEB));
    m_ui->label_6->setText(QString::fromUtf8(VE_ABOUT_COMPANY));
    m_ui->label_4->setText(QString::fromUtf8(VE_ABOUT_RIGHTS));
    m_ui->qtLicenseLabel->setText(licenseLink());
    // With external links off, QLabel emits linkActivated instead of trying to open the dummy href
    // itself.
    m_ui->qtLicenseLabel->setOpenExternalLinks(false);
    connect(m_ui->qtLicenseLabel, &QLabel::linkActivated, this, &AboutDialog::slot_linkActivated);

    // Without the embedded title bar and the outer margins, the container fills the whole client
    // area.
    m_ui->titlebar->hide();
    m_ui->verticalLayout->setContentsMargins(0, 0, 0, 0);
    setWindowFlags(windowFlags() & ~Qt::WindowMinimizeButtonHint & ~Qt::WindowMaximizeButtonHint);
    // At 214 the inner margins (40 + 20) and the 144 of widget_5 leave 10 pixels for the spacer.
    // At 321 they leave 117, shared by the spacer and widget_6.
    setFixedSize(500, VePublicFunc::isQuindleProject() ? 214 : 321);

    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();

    velmor::VeQssManager* qss = velmor::VeQssManager::instance();
    QString sheet = qss->getQssByFileName(
        VePublicFunc::isQuindleProject() ? QStringLiteral("about_quindle.qss") : QStringLiteral("about_orvane.qss"));
    if (VePublicFunc::isDremi360Project()) {
        // Appended after the base sheet, so its rules win over earlier ones of equal specificity.
        sheet += qss->getQssByFileName(QStringLiteral("about_dremi360.qss"));
        m_ui->label_5->setText(QStringLiteral(VE_ABOUT_OEM_WEB));
        m_ui->label_6->hide();
        QString rights = m_ui->label_4->text();
        // With the default texts the year is part of the replaced piece, so the resulting line
        // names the other firm without a year.
        rights.replace(QString::fromUtf8(VE_ABOUT_RIGHTS_MAKER_PART), QString::fromUtf8(VE_ABOUT_OEM_FIRM));
        m_ui->label_4->setText(rights);
    }
    setStyleSheet(sheet);
}

// Unregisters before the Form is deleted, since onLanguageChange reads m_ui. The child widgets are
// destroyed later, by the QObject base.
AboutDialog::~AboutDialog()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    delete m_ui;
}

// Runs once from the constructor and again as the listener callback, so it needs m_ui and its
// widgets to exist.
void AboutDialog::onLanguageChange()
{
    velmor::VeLanguageManager* lang = velmor::VeLanguageManager::instance();
    if (VePublicFunc::isDremi360Project()) {
        // A fixed name that is not looked up in the language files; the other branch adds a fixed
        // suffix to a translated title.
        m_ui->nameLabel->setText(QStringLiteral("DREMI 360 Studio"));
    } else {
        m_ui->nameLabel->setText(lang->getValue(QStringLiteral("MainWindow_Title")) + QStringLiteral(" 2025"));
    }
    setWindowTitle(lang->getValue(QStringLiteral("About_Title")));
    m_ui->qtLicenseLabel->setText(licenseLink());
}

// Starts from the executable's folder, not the working directory. With the program in /opt/app/bin
// the result is /opt/app/bin/../Licenses/license.txt; the ".." is left in the path.
QString AboutDialog::licenseFilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../Licenses/license.txt");
}

void AboutDialog::slot_linkActivated(const QString& link)
{
    Q_UNUSED(link);
    QDesktopServices::openUrl(QUrl::fromLocalFile(licenseFilePath()));
}

QLabel* AboutDialog::nameLabel() const
{
    return m_ui->nameLabel;
}
QLabel* AboutDialog::versionLabel() const
{
    return m_ui->versionLabel;
}
// This accessor and the next two tie the form's numbered labels to their roles: label_5 is the web
// address, label_6 the company and label_4 the rights line.
QLabel* AboutDialog::webLabel() const
{
    return m_ui->label_5;
}
QLabel* AboutDialog::companyLabel() const
{
    return m_ui->label_6;
}
QLabel* AboutDialog::rightsLabel() const
{
    return m_ui->label_4;
}
QLabel* AboutDialog::licenseLabel() const
{
    return m_ui->qtLicenseLabel;
}
// The block that the constructor hides as a whole in one variant; its labels then stay invisible
// too, whatever their own state.
QWidget* AboutDialog::lowerLines() const
{
    return m_ui->widget_6;
}
