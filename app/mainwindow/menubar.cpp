/*
 * Builds a three-column strip and keeps the name of the previewed media in its middle column. Form
 * creates the widgets, MenuBarPrivate hides the log-in icon and button, and the constructor then
 * loads a style sheet and registers the bar for language changes. After that stitchFrameFinished()
 * writes the media label and mediaEmpty() wipes it. The destructor undoes the registration before
 * the bar goes.
 */
#include "app/mainwindow/menubar.h"

#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/label/label.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QtDebug>

// Plain pointers to the widgets, null until setupUi() has run. Qt's parent chain owns the widgets,
// so deleting this struct frees none of them.
struct MenuBar::Form {
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* container = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* loginWidget = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    velmor::Label* iconLabel = nullptr;
    QPushButton* loginBtn = nullptr;
    QWidget* menuWidget = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* mediaLabel = nullptr;
    QWidget* widget = nullptr;

    void setupUi(MenuBar* bar)
    {
        if (bar->objectName().isEmpty()) {
            bar->setObjectName(QStringLiteral("MenuBar"));
        }
        bar->resize(940, 34);
        bar->setWindowTitle(QStringLiteral("Form"));
        verticalLayout = new QVBoxLayout(bar);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(0);
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        container = new QWidget(bar);
        container->setObjectName(QStringLiteral("container"));
        verticalLayout->addWidget(container);

        horizontalLayout = new QHBoxLayout(container);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setSpacing(0);
        horizontalLayout->setContentsMargins(0, 0, 0, 0);

        loginWidget = new QWidget(container);
        loginWidget->setObjectName(QStringLiteral("loginWidget"));
        loginWidget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        // The same fixed width as the right column, which keeps the name centred in the whole bar:
        // at 940 pixels the middle gets 940 - 280 - 280 = 380.
        loginWidget->setFixedWidth(280);
        horizontalLayout_2 = new QHBoxLayout(loginWidget);
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
        horizontalLayout_2->setSpacing(10);
        horizontalLayout_2->setContentsMargins(16, 0, 0, 0);
        iconLabel = new velmor::Label(loginWidget);
        iconLabel->setObjectName(QStringLiteral("iconLabel"));
        iconLabel->setFixedSize(24, 24);
        horizontalLayout_2->addWidget(iconLabel);
        loginBtn = new QPushButton(QStringLiteral("LogIn"), loginWidget);
        loginBtn->setObjectName(QStringLiteral("loginBtn"));
        horizontalLayout_2->addWidget(loginBtn);
        // Takes up the spare width so that the icon and button stay at the left; the layout owns
        // the item.
        horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        horizontalLayout->addWidget(loginWidget);

        menuWidget = new QWidget(container);
        menuWidget->setObjectName(QStringLiteral("menuWidget"));
        verticalLayout_2 = new QVBoxLayout(menuWidget);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setSpacing(0);
        verticalLayout_2->setContentsMargins(0, 0, 0, 0);
        mediaLabel = new QLabel(menuWidget);
        mediaLabel->setObjectName(QStringLiteral("mediaLabel"));
        mediaLabel->setAlignment(Qt::AlignCenter);
        verticalLayout_2->addWidget(mediaLabel);
        horizontalLayout->addWidget(menuWidget);

        // Empty on purpose. Without it the middle column would run from 280 to 940 and the centred
        // name would sit 140 pixels right of the bar's middle.
        widget = new QWidget(container);
        widget->setObjectName(QStringLiteral("widget"));
        widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        widget->setFixedWidth(280);
        horizontalLayout->addWidget(widget);
    }
};

class MenuBarPrivate {
public:
    explicit MenuBarPrivate(MenuBar* bar)
        : q(bar)
    {
    }
    // The log-in area stays hidden.
    void init(QLabel* iconLabel, QPushButton* loginBtn)
    {
        // An explicit hide() survives the bar being shown later. Only the two children are hidden,
        // so loginWidget still holds its 280 pixels.
        iconLabel->hide();
        loginBtn->hide();
    }
    MenuBar* q;
};

MenuBar::MenuBar(QWidget* parent)
    : DataManagerObserver(parent)
    , m_ui(new Form)
    , d(std::make_shared<MenuBarPrivate>(this))
{
    // Has to come first: the lines below dereference pointers that it fills.
    m_ui->setupUi(this);
    m_ui->iconLabel->hide();
    m_ui->loginBtn->hide();
    d->init(m_ui->iconLabel, m_ui->loginBtn);
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(VePublicFunc::isQuindleProject()
            ? QStringLiteral("menubar_quindle.qss")
            : QStringLiteral("menubar_orvane.qss")));
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

MenuBar::~MenuBar()
{
    // The manager was given a bare pointer to this bar, so the registration must end before the
    // object does.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    delete m_ui;
}

// Accepting the press stops it here; a plain QWidget ignores it and Qt would pass it on to the
// parent.
void MenuBar::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

// Overridden because the base declares it pure virtual; the strip shows nothing that depends on
// the job type.
void MenuBar::curJobTypeChange(RenderJob::JobType) { }

void MenuBar::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    if (!job) {
        qWarning() << "stitchFrameFinished"
                   << "renderJob is nullptr";
        return;
    }
    // Only preview jobs name the media; a job of another type leaves the label as it is.
    if (job->jobType != RenderJob::JOB_PREVIEW) {
        return;
    }
    // Drops the folder part: "/card/day1/clip.mp4" is shown as "clip.mp4".
    m_ui->mediaLabel->setText(QFileInfo(job->renderConfig.source_info.file_name).fileName());
}

// A false value changes nothing here, since the new name comes with the next preview frame.
void MenuBar::mediaEmpty(bool empty)
{
    if (empty) {
        m_ui->mediaLabel->clear();
    }
}

void MenuBar::onLanguageChange() { }

QLabel* MenuBar::mediaLabel() const
{
    return m_ui->mediaLabel;
}

QLabel* MenuBar::iconLabel() const
{
    return m_ui->iconLabel;
}

QPushButton* MenuBar::loginButton() const
{
    return m_ui->loginBtn;
}
