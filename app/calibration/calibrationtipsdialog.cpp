/*
 * Shows a small dialog with a title and two wrapped lines, all derived from stored language keys.
 * The constructor sets default keys and setText replaces them; both then go through
 * onLanguageChange, which turns keys into visible text. Showing and hiding the dialog sends a
 * matching pair of mask signals through VeSignaler, and each show also picks the height for the
 * current language.
 */
#include "app/calibration/calibrationtipsdialog.h"

#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QCoreApplication>
#include <QHideEvent>
#include <QLabel>
#include <QRect>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

// Non-owning pointers into the widget tree; the Qt parents delete the widgets, the dialog's
// destructor deletes this struct.
struct CalibrationTipsDialog::Form {
    QVBoxLayout* verticalLayout = nullptr;
    velmor::TitleBar* titleBar = nullptr;
    QWidget* container = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* tips1Label = nullptr;
    QLabel* tips2Label = nullptr;

    void setupUi(QDialog* dialog)
    {
        // A name given to the dialog earlier is kept.
        if (dialog->objectName().isEmpty()) {
            dialog->setObjectName(QStringLiteral("CalibrationTipsDialog"));
        }
        dialog->resize(580, 310);
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(0);
        verticalLayout->setContentsMargins(40, 30, 40, 50);

        titleBar = new velmor::TitleBar(dialog);
        titleBar->setObjectName(QStringLiteral("titleBar"));
        titleBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        titleBar->setMinimumSize(0, 34);
        titleBar->setMaximumSize(16777215, 34);
        verticalLayout->addWidget(titleBar);

        container = new QWidget(dialog);
        container->setObjectName(QStringLiteral("container"));
        container->setAttribute(Qt::WA_StyledBackground);
        verticalLayout_2 = new QVBoxLayout(container);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setSpacing(10);
        verticalLayout_2->setContentsMargins(20, 0, 20, 10);
        // This spacer and its twin below the labels expand equally, which keeps the two lines
        // vertically centred.
        verticalLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        tips1Label = new QLabel(container);
        tips1Label->setObjectName(QStringLiteral("tips1Label"));
        tips1Label->setWordWrap(true);
        verticalLayout_2->addWidget(tips1Label);
        tips2Label = new QLabel(container);
        tips2Label->setObjectName(QStringLiteral("tips2Label"));
        tips2Label->setWordWrap(true);
        verticalLayout_2->addWidget(tips2Label);
        verticalLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        verticalLayout->addWidget(container);

        dialog->setWindowTitle(QCoreApplication::translate("CalibrationTipsDialog", "Dialog"));
        tips1Label->setText(QString());
        tips2Label->setText(QString());
    }
};

class CalibrationTipsDialogPrivate {
public:
    // Runs in the initializer list before m_ui is set, so it may only store the owner and must not
    // touch the form.
    explicit CalibrationTipsDialogPrivate(CalibrationTipsDialog* owner)
        : q(owner)
    {
    }

    // Adjusts the finished form, so setupUi must have run. It hides the embedded title bar, drops
    // the outer margins so that the container fills the window, and fixes the size. The width of
    // 500 stays, while the height of 196 is replaced at each show.
    void init()
    {
        q->m_ui->titleBar->hide();
        q->setWindowFlags(q->windowFlags() & ~Qt::WindowMinimizeButtonHint & ~Qt::WindowMaximizeButtonHint);
        q->m_ui->verticalLayout->setContentsMargins(0, 0, 0, 0);
        q->setFixedSize(500, 196);
    }

    CalibrationTipsDialog* q;
};

// The three keys must be set before onLanguageChange runs, because it reads them to fill the title
// and labels.
CalibrationTipsDialog::CalibrationTipsDialog(QWidget* parent)
    : QDialog(parent)
    , d(std::make_shared<CalibrationTipsDialogPrivate>(this))
    , m_ui(new Form)
{
    m_ui->setupUi(this);
    d->init();
    m_titleKey = QStringLiteral("Setting_Calibration_Help");
    m_firstKey = QStringLiteral("Setting_Calibration_Tips1");
    // Only the second line has a variant of its own; title and first line use the same keys for
    // all projects.
    m_secondKey = VePublicFunc::isDremi360Project() ? QStringLiteral("Setting_Calibration_Tips2_DREMI")
                                                    : QStringLiteral("Setting_Calibration_Tips2");
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(VePublicFunc::isQuindleProject()
            ? QStringLiteral("calibrationdialog_quindle.qss")
            : QStringLiteral("calibrationdialog_orvane.qss")));
}

// Leaves the listener list first, so that no language change can reach onLanguageChange once m_ui
// is gone.
CalibrationTipsDialog::~CalibrationTipsDialog()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    delete m_ui;
}

// Stores the keys rather than the texts, so a later language switch can translate them again.
void CalibrationTipsDialog::setText(const QString& titleKey, const QString& firstKey, const QString& secondKey)
{
    m_titleKey = titleKey;
    m_firstKey = firstKey;
    m_secondKey = secondKey;
    onLanguageChange();
    // Hiding the label, rather than just emptying it, also frees its place and the spacing in the
    // layout, so the first line is centred alone. A later call with a key shows it again.
    m_ui->tips2Label->setVisible(!secondKey.isEmpty());
}

// Changes texts only; neither the height nor the visibility of the second line is updated here.
void CalibrationTipsDialog::onLanguageChange()
{
    velmor::VeLanguageManager* language = velmor::VeLanguageManager::instance();
    // An empty key shows as an empty text, not as whatever the files hold for "".
    auto text = [language](const QString& key) { return key.isEmpty() ? QString() : language->getValue(key); };
    setWindowTitle(text(m_titleKey));
    m_ui->tips1Label->setText(text(m_firstKey));
    m_ui->tips2Label->setText(text(m_secondKey));
}

velmor::TitleBar* CalibrationTipsDialog::titleBar() const
{
    return m_ui->titleBar;
}

QLabel* CalibrationTipsDialog::tips1Label() const
{
    return m_ui->tips1Label;
}

QLabel* CalibrationTipsDialog::tips2Label() const
{
    return m_ui->tips2Label;
}

// Four languages use the lower 183 pixels; any other value, including an unknown one, gets 196.
int CalibrationTipsDialog::heightForLanguage(int language)
{
    switch (language) {
    case velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH:
    case velmor::VeLanguageManager::EM_LANGUAGE_CHINESE:
    case velmor::VeLanguageManager::EM_LANGUAGE_TRADITIONAL_CHINESE:
    case velmor::VeLanguageManager::EM_LANGUAGE_KOREAN:
        return 183;
    default:
        return 196;
    }
}

// Asks for the mask and sets the height before the base handler runs. Because the language is read
// at each show, a switch made while the dialog was hidden takes effect the next time; one made
// while it is open leaves the height alone.
void CalibrationTipsDialog::showEvent(QShowEvent* event)
{
    emit VeSignaler::instance()->sig_mainwinow_mask(true, QRect());
    setFixedHeight(heightForLanguage(velmor::VeLanguageManager::instance()->getCurLanguage()));
    QDialog::showEvent(event);
}

// Counterpart of showEvent: without this signal the mask requested there would not be withdrawn by
// the dialog.
void CalibrationTipsDialog::hideEvent(QHideEvent* event)
{
    emit VeSignaler::instance()->sig_mainwinow_mask(false, QRect());
    QDialog::hideEvent(event);
}
