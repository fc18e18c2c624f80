/*
 * Builds a window's caption bar and carries out its buttons by changing the geometry of the parent
 * widget. Widgets and the button size are collected first, then init lays everything out once;
 * label, margin and visibility setters take effect only after that. Each system button runs a
 * replaceable function, and the default maximise and restore functions swap their two buttons and
 * move the window. The normal geometry goes through QSettings, so it outlives the process, while
 * the geometry from before full screen is held in memory.
 */
#include "external/qt_module/basewidget/titlebar/titlebar.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QScreen>
#include <QSettings>
#include <QShortcut>

#include "base/velog.h"
#include "external/qt_module/basewidget/button/pushbutton.h"
#include "external/qt_module/basewidget/label/label.h"

namespace velmor {

namespace {
const char* kModule = "velmor::TitleBar";
const char* kOrganisation = "Velmor";
const char* kExtraMax = "isExtraSreenMax";
const char* kMaxSized = "isMaxSizedState";
const char* kFullScreen = "isFullScreenState";
} // namespace

class TitleBarPrivate {
public:
    explicit TitleBarPrivate(TitleBar* owner)
        : q(owner)
    {
    }

    QScreen* currentScreen() const
    {
        QWidget* parent = q->parentWidget();
        if (!parent)
            return QGuiApplication::primaryScreen();
        const int number = QApplication::desktop()->screenNumber(parent);
        const auto screens = QGuiApplication::screens();
        // The number is used as an index into the screen list, so -1 (no screen found) or a number
        // past the end falls back to the primary screen.
        if (number < 0 || number >= screens.size())
            return QGuiApplication::primaryScreen();
        return screens.at(number);
    }

    // Takes the address of a function slot, not its content. The slot is read at each click, so
    // the reset functions and clearAllFunc work without reconnecting, and an empty slot makes the
    // click do nothing. The address must outlive the button's connection, which is why the slots
    // are members of this object.
    PushButton* makeSysButton(const QString& name, std::function<void()>* callback)
    {
        auto* button = new PushButton(q);
        button->setObjectName(name);
        button->setFocusPolicy(Qt::NoFocus);
        QObject::connect(
            button, &QPushButton::clicked, q,
            [callback] {
                if (*callback)
                    (*callback)();
            },
            Qt::DirectConnection);
        return button;
    }

    TitleBar* q;
    QHBoxLayout* mainRow = nullptr;
    QWidget* container = nullptr;
    QLabel* logoLabel = nullptr;
    QLabel* titleLabel = nullptr;
    QList<QWidget*> toolButtons;
    QList<QWidget*> leftWidgets;
    QList<QWidget*> rightWidgets;
    QWidget* macGroup = nullptr;
    PushButton* minBtn = nullptr;
    PushButton* maxBtn = nullptr;
    PushButton* restoreBtn = nullptr;
    PushButton* closeBtn = nullptr;
    std::function<void()> minFunc;
    std::function<void()> maxFunc;
    std::function<void()> restoreFunc;
    std::function<void()> closeFunc;
    QString geometryKey = QStringLiteral("qr_titlebar_layout_geometry");
    QString project = QStringLiteral("OrvaneStudio");
    bool macStyle = false;
    QSize sysButtonSize = QSize(33, 21);
    bool built = false;
};

TitleBar::TitleBar(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<TitleBarPrivate>(this))
{
}

TitleBar::~TitleBar() = default;

void TitleBar::setSysButtonSize(int width, int height)
{
    // Read only by init, so a later call leaves the existing buttons at their size.
    d->sysButtonSize = QSize(width, height);
}

void TitleBar::setProjectName(const QString& name)
{
    // The name selects the QSettings store. Set it before the first maximise: geometry saved under
    // one name is not found under another.
    if (!name.isEmpty())
        d->project = name;
}

void TitleBar::addToolBtn(PushButton* button, std::function<void()> onClick)
{
    if (!button) {
        logW(kModule, "addToolBtn", __LINE__, "btn is nullptr");
        return;
    }
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    button->setFocusPolicy(Qt::NoFocus);
    // Only queued here; init puts the queued widgets into the row, so one added after init gets no
    // place in it. The same holds for addWidget and addRightWidget.
    d->toolButtons.append(button);
    connect(
        button, &QPushButton::clicked, button,
        [onClick] {
            if (onClick)
                onClick();
        },
        Qt::DirectConnection);
}

void TitleBar::addWidget(QWidget* widget)
{
    if (!widget) {
        logW(kModule, "addWidget", __LINE__, "widget is nullptr");
        return;
    }
    widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    d->leftWidgets.append(widget);
}

void TitleBar::addRightWidget(QWidget* widget)
{
    if (!widget) {
        logW(kModule, "addRightWidget", __LINE__, "widget is nullptr");
        return;
    }
    widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    d->rightWidgets.append(widget);
}

// Lays out the row from left to right: the system buttons in mac style, logo, title, tool buttons,
// left widgets, a stretch, right widgets, and the system buttons last in the other style. A second
// call does nothing, as the widget can hold only one layout.
void TitleBar::init(bool keepEscapeFree, bool macStyle, int spacing, int rightSpacing)
{
    if (d->built)
        return;
    d->built = true;
    d->macStyle = macStyle;
    d->mainRow = new QHBoxLayout;
    if (macStyle)
        d->mainRow->setContentsMargins(20, 0, 16, 0);
    else
        d->mainRow->setContentsMargins(16, 0, 12, 0);
    d->mainRow->setSpacing(spacing);

    d->logoLabel = new QLabel(this);
    d->logoLabel->setObjectName(QStringLiteral("logoLabel"));
    d->logoLabel->setFixedWidth(134);
    d->titleLabel = new QLabel(this);
    d->titleLabel->setObjectName(QStringLiteral("titleLabel"));
    d->titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    d->minBtn = d->makeSysButton(QStringLiteral("minBtn"), &d->minFunc);
    d->maxBtn = d->makeSysButton(QStringLiteral("maxBtn"), &d->maxFunc);
    d->restoreBtn = d->makeSysButton(QStringLiteral("restoreBtn"), &d->restoreFunc);
    d->closeBtn = d->makeSysButton(QStringLiteral("closeBtn"), &d->closeFunc);
    // These assignments overwrite whatever the slots held, so custom functions have to be set
    // after init.
    d->minFunc = [this] {
        if (parentWidget())
            parentWidget()->showMinimized();
    };
    d->maxFunc = [this] {
        if (!parentWidget())
            return;
        // Whether maxBtn is hidden doubles as the record of the maximised state;
        // onSwitchMaxOrNormal and onShowNormal read it, so the swap and the resize belong
        // together.
        d->maxBtn->hide();
        d->restoreBtn->show();
        showMaxExtend();
    };
    d->restoreFunc = [this] {
        if (!parentWidget())
            return;
        d->maxBtn->show();
        d->restoreBtn->hide();
        showRestoreExtend();
    };
    d->closeFunc = [this] {
        if (parentWidget())
            parentWidget()->close();
    };
    // The shortcut clicks the button, so Escape runs whatever closeFunc holds at that moment.
    if (!keepEscapeFree)
        d->closeBtn->setShortcut(QKeySequence(Qt::Key_Escape));

    const QList<PushButton*> sys { d->minBtn, d->maxBtn, d->restoreBtn, d->closeBtn };
    for (PushButton* button : sys) {
        button->setFixedSize(d->sysButtonSize);
        // A dynamic property that style sheets can select on; eventFilter later switches it
        // between "mac" and "machover".
        if (macStyle)
            button->setProperty("type", QStringLiteral("mac"));
    }

    if (macStyle) {
        d->macGroup = new QWidget(this);
        d->macGroup->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        d->macGroup->setFixedHeight(d->sysButtonSize.height());
        auto* group = new QHBoxLayout(d->macGroup);
        group->setContentsMargins(0, 0, 0, 0);
        group->setSpacing(8);
        group->addWidget(d->closeBtn);
        group->addWidget(d->minBtn);
        group->addWidget(d->maxBtn);
        group->addWidget(d->restoreBtn);
        d->mainRow->addWidget(d->macGroup);
        // Watches the group instead of single buttons, so all of them change their look together
        // when the pointer enters.
        d->macGroup->installEventFilter(this);
    }

    d->mainRow->addWidget(d->logoLabel);
    d->mainRow->addWidget(d->titleLabel);
    for (QWidget* button : qAsConst(d->toolButtons))
        d->mainRow->addWidget(button);
    for (QWidget* widget : qAsConst(d->leftWidgets))
        d->mainRow->addWidget(widget);
    d->mainRow->addStretch();

    if (!d->rightWidgets.isEmpty()) {
        auto* right = new QHBoxLayout;
        right->setSpacing(rightSpacing);
        for (QWidget* widget : qAsConst(d->rightWidgets))
            right->addWidget(widget);
        if (!macStyle) {
            auto* separator = new QLabel(this);
            separator->setObjectName(QStringLiteral("titleBarSeparator"));
            separator->setFixedSize(17, 14);
            separator->setStyleSheet(
                QStringLiteral("background-color: #99FFFFFF; margin-left: 8px; margin-right: 8px;"));
            right->addWidget(separator);
        }
        d->mainRow->addLayout(right);
    }

    if (!macStyle) {
        auto* buttons = new QHBoxLayout;
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(3);
        buttons->addWidget(d->minBtn);
        buttons->addWidget(d->maxBtn);
        buttons->addWidget(d->restoreBtn);
        buttons->addWidget(d->closeBtn);
        d->mainRow->addLayout(buttons);
    }

    d->container = new QWidget(this);
    d->container->setObjectName(QStringLiteral("titleBarContainer"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(d->container);
    // Gives the row a parent widget. Qt now moves the widgets in it, nested rows included, under
    // the container, which also gives an owner to queued widgets that had no parent.
    d->container->setLayout(d->mainRow);
}

void TitleBar::setFlags(long bits)
{
    if (!d->built)
        return;
    d->logoLabel->setVisible(bits & EM_LOGO);
    d->titleLabel->setVisible(bits & EM_TITLE);
    d->minBtn->setVisible(bits & EM_MIN);
    d->maxBtn->setVisible(bits & EM_MAX);
    d->closeBtn->setVisible(bits & EM_CLOSE);
    // Hidden whatever the bits say, so the bar returns to its non-maximised look; call
    // showRestoreBtn afterwards if the window is maximised.
    d->restoreBtn->setVisible(false);
}

long TitleBar::flags() const
{
    if (!d->built)
        return 0;
    long bits = 0;
    // isHidden asks only about the widget's own flag. isVisible would also be false while the
    // window is not yet shown, and the result would be 0.
    if (!d->logoLabel->isHidden())
        bits |= EM_LOGO;
    if (!d->titleLabel->isHidden())
        bits |= EM_TITLE;
    if (!d->minBtn->isHidden())
        bits |= EM_MIN;
    if (!d->maxBtn->isHidden())
        bits |= EM_MAX;
    if (!d->closeBtn->isHidden())
        bits |= EM_CLOSE;
    return bits;
}

void TitleBar::setTitleText(const QString& text)
{
    // The label exists only after init; text set earlier is dropped, not remembered.
    if (d->titleLabel)
        d->titleLabel->setText(text);
}

void TitleBar::setMargins(int left, int top, int right, int bottom)
{
    if (d->mainRow)
        d->mainRow->setContentsMargins(left, top, right, bottom);
}

void TitleBar::setLayoutSpacing(int spacing)
{
    if (d->mainRow)
        d->mainRow->setSpacing(spacing);
}

void TitleBar::setLogoWidth(int width)
{
    if (d->logoLabel)
        d->logoLabel->setFixedWidth(width);
}

void TitleBar::setTitleBarObjectName(const QString& name)
{
    if (d->container)
        d->container->setObjectName(name);
}

void TitleBar::showMaxBtn()
{
    if (!d->built)
        return;
    d->maxBtn->show();
    d->restoreBtn->hide();
}

void TitleBar::showRestoreBtn()
{
    if (!d->built)
        return;
    d->maxBtn->hide();
    d->restoreBtn->show();
}

void TitleBar::resetMinFunc(std::function<void()> func)
{
    d->minFunc = std::move(func);
}
void TitleBar::resetMaxFunc(std::function<void()> func)
{
    // A replacement takes over the whole action, including the button swap of the default, so it
    // has to call showRestoreBtn itself if the buttons should change.
    d->maxFunc = std::move(func);
}
void TitleBar::resetRestoreFunc(std::function<void()> func)
{
    d->restoreFunc = std::move(func);
}
void TitleBar::resetClosefunc(std::function<void()> func)
{
    d->closeFunc = std::move(func);
}

void TitleBar::clearAllFunc()
{
    // Besides the buttons, this also silences showMax and restore, which run the same slots.
    d->minFunc = nullptr;
    d->maxFunc = nullptr;
    d->restoreFunc = nullptr;
    d->closeFunc = nullptr;
}

void TitleBar::showMax()
{
    if (d->maxFunc)
        d->maxFunc();
}

void TitleBar::restore()
{
    if (d->restoreFunc)
        d->restoreFunc();
}

QRect TitleBar::savedNormalGeometry() const
{
    QSettings settings(QString::fromLatin1(kOrganisation), d->project);
    // A missing key yields an empty variant, which converts to a null rectangle, so the first run
    // takes the fallback below.
    QRect rect = settings.value(d->geometryKey).toRect();
    if (rect.isValid() && !rect.isEmpty())
        return rect;
    // Nothing saved (or a broken entry): a default size centred on the
    // window's screen instead of collapsing the window to nothing.
    const QRect area = d->currentScreen() ? d->currentScreen()->availableGeometry() : QRect(0, 0, 1280, 800);
    // Takes the smaller value per dimension: a default of 1280 by 900 in an area of 1366 by 728
    // would become 1280 by 728, so the window never exceeds the free area.
    const QSize size = defaultRestoreSize().boundedTo(area.size());
    rect = QRect(QPoint(0, 0), size);
    rect.moveCenter(area.center());
    return rect;
}

void TitleBar::showMaxExtend()
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    QSettings settings(QString::fromLatin1(kOrganisation), d->project);
    // Saved before the window is resized; afterwards geometry() would return the maximised
    // rectangle and restoring would change nothing.
    settings.setValue(d->geometryKey, parent->geometry());
    parent->setProperty(kExtraMax, true);
    parent->setProperty(kMaxSized, true);
    // Fills the available area, which leaves out taskbars and docks. Qt's own window state is not
    // set to maximised, so the two properties above are what marks the window.
    if (QScreen* screen = d->currentScreen())
        parent->setGeometry(screen->availableGeometry());
}

void TitleBar::showRestoreExtend()
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    // Cleared before the resize, so code that reacts to the new geometry already sees the normal
    // state.
    parent->setProperty(kExtraMax, false);
    parent->setProperty(kMaxSized, false);
    parent->setGeometry(savedNormalGeometry());
}

void TitleBar::showNormalExtend()
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    // Unlike showRestoreExtend, this also leaves Qt's minimised, maximised or full-screen state
    // through showNormal, but touches neither the properties nor the buttons. The geometry comes
    // last so that it overrides the one showNormal brings back.
    const QRect rect = savedNormalGeometry();
    parent->showNormal();
    parent->setGeometry(rect);
}

void TitleBar::showFullScreenExtend()
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    parent->setProperty(kFullScreen, true);
    // Kept apart from the saved normal geometry, so a window that was maximised before full screen
    // returns to its maximised rectangle.
    m_beforeFullScreen = parent->geometry();
    if (QScreen* screen = d->currentScreen()) {
        // The full screen area, taskbar included, and one pixel wider: 1920 by 1080 becomes 1921
        // by 1080.
        QRect full = screen->geometry();
        full.setWidth(full.width() + 1);
        parent->setGeometry(full);
    }
}

void TitleBar::exitFullScreenExtend()
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    parent->setProperty(kFullScreen, false);
    // Relies on showFullScreenExtend or saveBeforeFullScreenGeometry having stored the rectangle
    // first.
    parent->setGeometry(m_beforeFullScreen);
}

void TitleBar::saveBeforeFullScreenGeometry()
{
    if (parentWidget())
        m_beforeFullScreen = parentWidget()->geometry();
}

void TitleBar::setWindowGeometry(const QRect& rect)
{
    if (parentWidget())
        parentWidget()->setGeometry(rect);
}

PushButton* TitleBar::minButton() const
{
    // Null until init has run, as with the other widget getters; macButtonGroup stays null after
    // it unless mac style was chosen.
    return d->minBtn;
}
PushButton* TitleBar::maxButton() const
{
    return d->maxBtn;
}
PushButton* TitleBar::restoreButton() const
{
    return d->restoreBtn;
}
PushButton* TitleBar::closeButton() const
{
    return d->closeBtn;
}
QWidget* TitleBar::macButtonGroup() const
{
    return d->macGroup;
}
QWidget* TitleBar::container() const
{
    return d->container;
}

void TitleBar::onSwitchMaxOrNormal()
{
    if (!d->built)
        return;
    // Goes through click() so that the current slot runs, custom or default, just as for a user's
    // click.
    if (!d->maxBtn->isHidden())
        d->maxBtn->click();
    else
        d->restoreBtn->click();
}

void TitleBar::onShowNormal()
{
    if (!d->built)
        return;
    // A hidden maximise button means the window counts as maximised, so the maximised geometry is
    // applied again instead of the normal one.
    if (d->maxBtn->isHidden()) {
        showMaxExtend();
        return;
    }
    showNormalExtend();
}

bool TitleBar::eventFilter(QObject* watched, QEvent* event)
{
    if (d->macGroup && watched == d->macGroup && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        const QString type = event->type() == QEvent::Enter ? QStringLiteral("machover") : QStringLiteral("mac");
        for (PushButton* button : { d->minBtn, d->maxBtn, d->restoreBtn, d->closeBtn }) {
            button->setProperty("type", type);
            // Style sheet rules that depend on a property are not re-evaluated when it changes, so
            // each button has to be polished again to show the new look.
            repolish(button);
        }
    }
    // The event is only observed; passing it to the base class lets the group handle it as usual.
    return QWidget::eventFilter(watched, event);
}

} // namespace velmor
