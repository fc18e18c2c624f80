/*
 * Builds a modal message box and reports which of its buttons was pressed. Form creates the
 * widgets, the constructor wires the three standard buttons so that each stores its identifier in
 * m_result and closes the box, and the static helpers construct a box on the stack, fill it
 * through the setters, run it and read m_result afterwards. When shown, the box is centred over an
 * owner window by placeOver; if the window manager has not framed it yet, a timer started by
 * watchFrame calls settleFrame until the frame is steady and then centres it again. Texts come
 * from the language manager, which the box stays registered with for its whole life.
 */
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"

#include <QApplication>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "base/velog.h"
#include "external/qt_module/basewidget/label/label.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"

namespace velmor {

namespace {
const char* kModule = "velmor::VeMessageBox";
}

// The dialog's form: the widgets and layouts the style sheets address by
// object name.
struct VeMessageBox::Form {
    QVBoxLayout* verticalLayout = nullptr;
    TitleBar* titleBar = nullptr;
    QWidget* container = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* messageboxTextContainer = nullptr;
    QHBoxLayout* textLayout = nullptr;
    Label* messageBoxIconLabel = nullptr;
    QLabel* messageBoxTextlabel = nullptr;
    QWidget* messgeBoxBtnContainer = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* messgeBox_cancelBtn = nullptr;
    QPushButton* messgeBox_noBtn = nullptr;
    QPushButton* messgeBox_okBtn = nullptr;

    // Nests a title bar and a container in the dialog, and in the container a text row above a
    // button row. The widgets are parented under the dialog, so Qt frees them with it and Form
    // holds plain pointers. Style sheets match the object names literally, so a name must keep its
    // spelling here and in the sheets together.
    void setupUi(QDialog* dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("VeMessageBox"));
        dialog->resize(560, 243);
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(0);
        verticalLayout->setContentsMargins(30, 30, 30, 30);

        titleBar = new TitleBar(dialog);
        titleBar->setObjectName(QStringLiteral("titleBar"));
        titleBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        titleBar->setFixedHeight(34);
        verticalLayout->addWidget(titleBar);

        container = new QWidget(dialog);
        container->setObjectName(QStringLiteral("container"));
        container->setFocusPolicy(Qt::WheelFocus);
        verticalLayout_2 = new QVBoxLayout(container);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setSpacing(0);
        verticalLayout_2->setContentsMargins(0, 0, 0, 20);

        messageboxTextContainer = new QWidget(container);
        messageboxTextContainer->setObjectName(QStringLiteral("messageboxTextContainer"));
        textLayout = new QHBoxLayout(messageboxTextContainer);
        textLayout->setObjectName(QStringLiteral("textLayout"));
        textLayout->setSpacing(12);
        textLayout->setContentsMargins(68, 10, 20, 0);
        messageBoxIconLabel = new Label(messageboxTextContainer);
        messageBoxIconLabel->setObjectName(QStringLiteral("messageBoxIconLabel"));
        messageBoxIconLabel->setFixedSize(40, 40);
        textLayout->addWidget(messageBoxIconLabel);
        messageBoxTextlabel = new QLabel(messageboxTextContainer);
        messageBoxTextlabel->setObjectName(QStringLiteral("messageBoxTextlabel"));
        messageBoxTextlabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Wrapping must stay on: setText() asks the label for heightForWidth(), and a QLabel
        // holding text without word wrap has no such height to give.
        messageBoxTextlabel->setWordWrap(true);
        textLayout->addWidget(messageBoxTextlabel);
        verticalLayout_2->addWidget(messageboxTextContainer);

        messgeBoxBtnContainer = new QWidget(container);
        messgeBoxBtnContainer->setObjectName(QStringLiteral("messgeBoxBtnContainer"));
        messgeBoxBtnContainer->setFixedHeight(24);
        horizontalLayout = new QHBoxLayout(messgeBoxBtnContainer);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setSpacing(12);
        horizontalLayout->setContentsMargins(34, 0, 20, 0);
        // The expanding spacer takes up the free width, which pushes the buttons after it to the
        // right end of the row.
        horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        // The "type" property does two jobs: style sheets can select on it, and defaultButton()
        // looks for the value "default" to decide which button Return presses.
        auto makeButton = [&](const char* name, const char* type) {
            auto* button = new QPushButton(messgeBoxBtnContainer);
            button->setObjectName(QString::fromLatin1(name));
            button->setFixedSize(100, 24);
            button->setProperty("type", QString::fromLatin1(type));
            horizontalLayout->addWidget(button);
            return button;
        };
        // Creation order is the order on screen, left to right: Cancel, NO, OK.
        messgeBox_cancelBtn = makeButton("messgeBox_cancelBtn", "noDefault");
        messgeBox_noBtn = makeButton("messgeBox_noBtn", "noDefault");
        messgeBox_okBtn = makeButton("messgeBox_okBtn", "default");
        verticalLayout_2->addWidget(messgeBoxBtnContainer);
        verticalLayout->addWidget(container);

        // These texts are placeholders. The constructor's call of onLanguageChange() replaces the
        // title and the button texts, and setText() replaces the label's.
        dialog->setWindowTitle(QStringLiteral("Dialog"));
        messageBoxTextlabel->setText(QStringLiteral("TextLabel"));
        messgeBox_cancelBtn->setText(QStringLiteral("Cancel"));
        messgeBox_noBtn->setText(QStringLiteral("NO"));
        messgeBox_okBtn->setText(QStringLiteral("OK"));
    }
};

// Starts from the form's layout, then hides its title bar, drops the outer margins and fixes the
// size at 420 x 149, the size that setText() later grows from.
VeMessageBox::VeMessageBox(QWidget* parent)
    : QDialog(parent)
    , m_ui(new Form)
{
    m_ui->setupUi(this);
    m_ui->titleBar->hide();
    m_ui->verticalLayout->setContentsMargins(0, 0, 0, 0);
    setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    setFixedSize(420, 149);
    // The result is stored before close(), because closing ends exec() and the caller reads the
    // result next. Closing by Escape or the window's own button skips this and leaves m_result at
    // its earlier value: Cancel, or what setCloseButonValue() set.
    auto answer = [this](int value) {
        m_result = value;
        close();
    };
    connect(m_ui->messgeBox_okBtn, &QPushButton::clicked, this, [answer] { answer(EM_MESSAGEBOX_BUTTON_OK); });
    connect(m_ui->messgeBox_cancelBtn, &QPushButton::clicked, this, [answer] { answer(EM_MESSAGEBOX_BUTTON_CANCEL); });
    connect(m_ui->messgeBox_noBtn, &QPushButton::clicked, this, [answer] { answer(EM_MESSAGEBOX_BUTTON_NO); });
    VeLanguageManager::instance()->registLanguageListen(this);
    // Called once by hand, so that the first texts are there without waiting for a change of
    // language.
    onLanguageChange();
}

// The box leaves the listener list before its form goes, since onLanguageChange() reaches through
// m_ui. Deleting m_ui frees only the struct of pointers; the widgets go with the dialog as their
// parent.
VeMessageBox::~VeMessageBox()
{
    VeLanguageManager::instance()->unregistLanguageListen(this);
    delete m_ui;
}

// Overwrites the window title and the texts of the three standard buttons. Custom texts therefore
// have to be set after construction, as the static helpers do.
void VeMessageBox::onLanguageChange()
{
    VeLanguageManager* texts = VeLanguageManager::instance();
    setWindowTitle(texts->getValue(QStringLiteral("MainWindow_Title")));
    m_ui->messgeBox_okBtn->setText(texts->getValue(QStringLiteral("Ok")));
    m_ui->messgeBox_noBtn->setText(texts->getValue(QStringLiteral("NO")));
    m_ui->messgeBox_cancelBtn->setText(texts->getValue(QStringLiteral("Cancel")));
}

// The active window wins if it is visible and is not the box itself. Otherwise the visible
// top-level windows are compared by area: 800 x 600 (480000) beats 1000 x 400 (400000), and of two
// equal ones the first listed stays.
QWidget* VeMessageBox::ownerWindow(const QWidget* box)
{
    QWidget* active = QApplication::activeWindow();
    if (active && active != box && active->isVisible()) {
        return active;
    }
    QWidget* largest = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == box || !top->isVisible() || top->testAttribute(Qt::WA_ShowWithoutActivating)
            || top->windowType() == Qt::Popup || top->windowType() == Qt::ToolTip
            || top->windowType() == Qt::SplashScreen) {
            continue;
        }
        if (!largest || top->width() * top->height() > largest->width() * largest->height()) {
            largest = top;
        }
    }
    return largest;
}

// Subtracts the inner rectangle from the outer one, side by side. A frame at 100,100 of 420 x 340
// around an inside at 110,130 of 400 x 300 gives 10, 30, 10, 10. QRect's right() and bottom() lie
// one pixel short of the true edge, but that cancels out in the difference. Null margins are what
// the callers read as "not framed".
QMargins VeMessageBox::frameOf(const QWidget* window)
{
    if (!window) {
        return QMargins();
    }
    const QRect frame = window->frameGeometry();
    const QRect inside = window->geometry();
    return QMargins(inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
        frame.bottom() - inside.bottom());
}

// Works on the outer rectangle, frame included, and only at the end turns it into the position
// move() needs. It also records what settleFrame() needs to repeat the placing once the real frame
// is known.
void VeMessageBox::placeOver(const QRect& frame, const QMargins& expected)
{
    const QMargins own = frameOf(this);
    const bool framed = !own.isNull();
    const bool frameless = windowFlags() & Qt::FramelessWindowHint;
    // A known frame is used as it is, and a frameless box keeps its own null margins, as no frame
    // will come. Only an unframed box borrows the expected ones: with a 30 pixel title bar
    // expected, 420 x 149 is centred as 420 x 179. Over a window at 100,100 of 800 x 600 that puts
    // the frame at 290,310 and, if the inside is what gets placed, the inside at 290,340.
    const QMargins margins = framed || frameless ? own : expected;
    QRect box(QPoint(), geometry().size().grownBy(margins));
    box.moveCenter(frame.center());
    if (const QScreen* screen = QGuiApplication::screenAt(frame.center())) {
        const QRect room = screen->availableGeometry();
        // The far edge is limited first and the near edge last, so a box larger than the screen
        // keeps its left and top edges in view. The + 1 makes up for QRect::right() being left +
        // width - 1: in a room of 1920 pixels from 0, a box 420 wide can start at 1500 at most.
        box.moveLeft(std::max(room.left(), std::min(box.left(), room.right() + 1 - box.width())));
        box.moveTop(std::max(room.top(), std::min(box.top(), room.bottom() + 1 - box.height())));
    }
    // move() places the frame where it is known, and before the box is
    // first shown (the frame then goes where it is asked for); else the
    // inside.
    const bool inside = !framed && testAttribute(Qt::WA_WState_Created);
    m_framePending = !framed && !frameless;
    m_placedOver = frame;
    move(inside ? box.topLeft() + QPoint(margins.left(), margins.top()) : box.topLeft());
    watchFrame();
    logD(kModule, __FUNCTION__, __LINE__, "%s box's frame to %d,%d %dx%d (its frame %s, taken as %d,%d,%d,%d)\n",
        inside ? "inside of the" : "the", box.x(), box.y(), box.width(), box.height(), framed ? "known" : "unknown",
        margins.left(), margins.top(), margins.right(), margins.bottom());
}

// Does nothing until the box is both pending and visible, so it is called from placeOver() and
// again from showEvent(), which covers a box placed before it was shown. The timer is made on
// first need and belongs to the box.
void VeMessageBox::watchFrame()
{
    if (!m_framePending || !isVisible()) {
        return;
    }
    if (!m_frameWatch) {
        m_frameWatch = new QTimer(this);
        m_frameWatch->setInterval(kFrameWatchMs);
        connect(m_frameWatch, &QTimer::timeout, this, [this] { settleFrame(); });
    }
    // Each start forgets the earlier look and count, so a box shown again gets the full number of
    // checks.
    m_frameSeen = QMargins();
    m_frameChecks = 0;
    m_frameWatch->start();
}

// Runs on each timer tick. The first look has only null margins to compare with, so the earliest
// settling is at the second tick, about 100 ms in; 60 looks at 50 ms give up after about 3
// seconds. If the box is hidden meanwhile, the timer stops but the pending flag stays, and the
// next show resumes the watch.
void VeMessageBox::settleFrame()
{
    if (!m_framePending || !isVisible()) {
        m_frameWatch->stop();
        return;
    }
    // A frame read while the manager is still framing the box can be half
    // made: one seen the same twice is the box's own.
    const QMargins own = frameOf(this);
    const bool steady = !own.isNull() && own == m_frameSeen;
    m_frameSeen = own;
    if (!steady) {
        if (++m_frameChecks >= kFrameWatchChecks) {
            // No frame comes (no manager draws one): it stands as placed.
            m_framePending = false;
            m_frameWatch->stop();
        }
        return;
    }
    m_frameWatch->stop();
    const QPoint was = frameGeometry().topLeft();
    // The frame is known now, so placeOver() clears the pending flag and its call of watchFrame()
    // returns at once; the timer is not started again. The rectangle is passed by reference to the
    // member that placeOver() itself assigns, so it must not change that member before it has
    // finished with its argument.
    placeOver(m_placedOver, own);
    if (frameGeometry().topLeft() != was) {
        logI(kModule, __FUNCTION__, __LINE__, "framed at %d,%d, centred again\n", was.x(), was.y());
    }
}

void VeMessageBox::showEvent(QShowEvent* event)
{
    // Placed as the dialog places itself (on its parent, or without one on
    // the screen) unless the caller moved it; then centred on its window
    // exactly, inside the screen that window is on.
    const bool placed = !event->spontaneous() && !testAttribute(Qt::WA_Moved);
    QDialog::showEvent(event);
    watchFrame(); // placed before it was shown
    // The dialog's own default is the button it highlights as well. A box
    // shown takes the keys (Return presses that button), as one run with
    // exec() does, also where no window manager hands it the focus.
    if (QPushButton* button = defaultButton()) {
        button->setDefault(true);
        button->setFocus(Qt::ActiveWindowFocusReason);
    }
    if (!testAttribute(Qt::WA_ShowWithoutActivating)) {
        activateWindow();
    }
    if (!placed) {
        return;
    }
    // The parent may be a widget deep inside a window, so its top-level window is taken. That
    // window's own margins then serve as the guess for the box's frame.
    QWidget* owner = parentWidget() ? parentWidget()->window() : ownerWindow(this);
    if (!owner || !owner->isVisible()) {
        return;
    }
    placeOver(owner->frameGeometry(), frameOf(owner));
    setAttribute(Qt::WA_Moved, false); // placed again at the next show
}

// The keypad's Enter arrives with KeypadModifier set, so that modifier is ignored; with another
// one, such as Ctrl, the key goes to QDialog, as other keys do, Escape among them. A plain Return
// is accepted even when there is no default button, which keeps QDialog from choosing one.
void VeMessageBox::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier)) {
        QDialog::keyPressEvent(event);
        return;
    }
    // The dialog's own choice would be a hidden button or the first one
    // that can take the focus, whatever the box highlights.
    event->accept();
    if (QPushButton* button = defaultButton()) {
        button->click();
    }
}

// isVisible() is false for a child of a dialog not yet shown, so this finds a button only from the
// show onwards. Buttons made by addButton() carry no "type" and are not found here.
QPushButton* VeMessageBox::defaultButton() const
{
    for (QPushButton* button : findChildren<QPushButton*>()) {
        if (button->isVisible() && button->isEnabled()
            && button->property("type").toString() == QLatin1String("default")) {
            return button;
        }
    }
    return nullptr;
}

void VeMessageBox::setTitleText(const QString& text)
{
    setWindowTitle(text);
}
// Sizes the whole box from the text. A widest line of 298 pixels counts as 300 and gives a box of
// 500 x 149; a single word counted as 700 gives a box 900 wide on a screen 1920 wide. Text that
// wraps to a height of 80 makes the box 194 high. An empty text keeps the standard size.
void VeMessageBox::setText(const QString& text)
{
    QLabel* label = m_ui->messageBoxTextlabel;
    label->setText(text);
    // The standard box (420 x 149) leaves the text 220 x 35 pixels. A longer
    // text widens the box up to a readable line (kReadableWidth) and then
    // wraps at its spaces, the box growing taller; only a word longer than
    // that line (a path) widens it further, up to most of the screen, so
    // that every word is shown whole.
    constexpr int kBoxWidth = 420;
    constexpr int kBoxHeight = 149;
    constexpr int kTextWidth = 220;
    constexpr int kTextHeight = 35;
    constexpr int kReadableWidth = 520;
    // The style sheet's font is applied when the label is polished; measured before that, the text
    // would be sized in another font.
    label->ensurePolished();
    const QFontMetrics metrics(label->font());
    int widest = 0;
    int widestWord = 0;
    for (const QString& line : text.split('\n')) {
        widest = std::max(widest, metrics.horizontalAdvance(line) + 2);
        for (const QString& word : line.split(' ')) {
            widestWord = std::max(widestWord, metrics.horizontalAdvance(word) + 2);
        }
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int widestBox = screen ? screen->availableGeometry().width() * 9 / 10 : 1200;
    const int wanted = std::max(std::min(widest, kReadableWidth), widestWord);
    // The upper limit is the screen's share less the 200 pixels beside the text. It is raised to
    // kTextWidth where a narrow screen would put it lower, because std::clamp requires the low
    // bound not to exceed the high one.
    const int textWidth = std::clamp(wanted, kTextWidth, std::max(kTextWidth, widestBox - (kBoxWidth - kTextWidth)));
    const int textHeight = std::max(kTextHeight, label->heightForWidth(textWidth));
    setFixedSize(textWidth + kBoxWidth - kTextWidth, textHeight + kBoxHeight - kTextHeight);
}
void VeMessageBox::setOkBtnText(const QString& text)
{
    m_ui->messgeBox_okBtn->setText(text);
}
void VeMessageBox::setCancelBtnText(const QString& text)
{
    m_ui->messgeBox_cancelBtn->setText(text);
}
void VeMessageBox::setIconQss(int icon)
{
    m_ui->messageBoxIconLabel->setQssState(icon);
}

// A button whose bit is missing is hidden, not left as it was. OK and No together are 1 | 8 = 9,
// which hides Cancel; 0 hides all three, for boxes that bring their own buttons.
void VeMessageBox::setButtonFlag(long bits)
{
    m_ui->messgeBox_okBtn->setVisible(bits & EM_MESSAGEBOX_BUTTON_OK);
    m_ui->messgeBox_cancelBtn->setVisible(bits & EM_MESSAGEBOX_BUTTON_CANCEL);
    m_ui->messgeBox_noBtn->setVisible(bits & EM_MESSAGEBOX_BUTTON_NO);
}

void VeMessageBox::setButtonVisible(bool ok, bool no, bool cancel)
{
    m_ui->messgeBox_okBtn->setVisible(ok);
    m_ui->messgeBox_noBtn->setVisible(no);
    m_ui->messgeBox_cancelBtn->setVisible(cancel);
}

void VeMessageBox::setOkButtonStyleSheet(const QString& sheet)
{
    m_ui->messgeBox_okBtn->setStyleSheet(sheet);
}
void VeMessageBox::setNoButtonStyleSheet(const QString& sheet)
{
    m_ui->messgeBox_noBtn->setStyleSheet(sheet);
}
void VeMessageBox::setCancelButtonStyleSheet(const QString& sheet)
{
    m_ui->messgeBox_cancelBtn->setStyleSheet(sheet);
}

void VeMessageBox::addBtnLeftStretch()
{
    m_ui->horizontalLayout->insertStretch(0);
}

// Adds the button at the right end of the row, after the standard ones. It does not touch
// m_result, so a box closed by it still reports the value set for closing; what the button means
// lies in its action.
void VeMessageBox::addButton(const QString& text, std::function<void()> action)
{
    auto* row = qobject_cast<QHBoxLayout*>(m_ui->messgeBoxBtnContainer->layout());
    if (!row)
        return;
    auto* button = new QPushButton(text, this);
    const int width = QFontMetrics(QApplication::font()).boundingRect(text).width();
    logD(kModule, "addButton", __LINE__, "button text width %d", width);
    // Text narrower than 40 pixels counts as 40, and 30 are added around it: a text of 20 pixels
    // gives a button of 70, one of 100 gives 130.
    button->setFixedSize(std::max(width, 40) + 30, 24);
    row->addWidget(button);
    // Qt calls the slots of a signal in the order they were connected, so the action runs first,
    // with the box still open, and the box closes after it. An empty action is skipped, as calling
    // an empty std::function throws.
    connect(button, &QPushButton::clicked, this, [action] {
        if (action)
            action();
    });
    connect(button, &QPushButton::clicked, this, &QDialog::close);
}

void VeMessageBox::addButtonList(const QMap<QString, std::function<void()>>& buttons)
{
    // Walks the map backwards. The end iterator refers to no entry, so it is stepped back before
    // it is read; an empty map ends the loop at once.
    for (auto it = buttons.constEnd(); it != buttons.constBegin();) {
        --it;
        addButton(it.key(), it.value());
    }
}

void VeMessageBox::addButtonList(const QList<MessageButton>& buttons)
{
    for (const MessageButton& button : buttons)
        addButton(button.text, button.action);
}

// Sets what the box reports when it is closed without a standard button. It has to be called
// before the box runs, since a click writes to the same field.
void VeMessageBox::setCloseButonValue(EM_MESSAGEBOX_BUTTON value)
{
    m_result = value;
}
int VeMessageBox::getUserClickedBtnType() const
{
    return m_result;
}

// Hides QWidget's function of the same name and sets the margins of the outer layout instead. As
// the base function is not virtual, a call through a QWidget pointer reaches that one, not this.
void VeMessageBox::setContentsMargins(int left, int top, int right, int bottom)
{
    m_ui->verticalLayout->setContentsMargins(left, top, right, bottom);
}

void VeMessageBox::setBorderRadius(int radius)
{
    // Replaces the box's own style sheet as a whole, including one set earlier. A single arg()
    // fills all four %1 places, and "velmor--TitleBar" is how Qt style sheets write
    // velmor::TitleBar.
    setStyleSheet(QStringLiteral("velmor--TitleBar #titleBarContainer{border-top-left-radius: %1px;"
                                 "border-top-right-radius: %1px;}QWidget#container{border-bottom-left-radius: "
                                 "%1px;border-bottom-right-radius: %1px;}")
                      .arg(radius));
}

QPushButton* VeMessageBox::okButton() const
{
    return m_ui->messgeBox_okBtn;
}
QPushButton* VeMessageBox::noButton() const
{
    return m_ui->messgeBox_noBtn;
}
QPushButton* VeMessageBox::cancelButton() const
{
    return m_ui->messgeBox_cancelBtn;
}
Label* VeMessageBox::iconLabel() const
{
    return m_ui->messageBoxIconLabel;
}
QLabel* VeMessageBox::textLabel() const
{
    return m_ui->messageBoxTextlabel;
}
TitleBar* VeMessageBox::titleBar() const
{
    return m_ui->titleBar;
}
QWidget* VeMessageBox::buttonContainer() const
{
    return m_ui->messgeBoxBtnContainer;
}

namespace {
// Icon, title, text and standard buttons of a box the static helpers run.
void prepare(VeMessageBox& box, int icon, const QString& title, const QString& text, long buttons)
{
    box.setIconQss(icon);
    box.setTitleText(title);
    box.setText(text);
    box.setButtonFlag(buttons);
}

// Runs a prepared box modally and returns its result; the box dies with the
// caller's scope.
int run(VeMessageBox& box)
{
    // The box must not be run twice through here without thought: each call inserts another
    // stretch in front of the row.
    box.addBtnLeftStretch();
    box.exec();
    // The standard buttons all go through close(), which QDialog handles as a rejection, so the
    // return value of exec() could not tell them apart; the stored identifier can.
    return box.getUserClickedBtnType();
}

constexpr long kOk = VeMessageBox::EM_MESSAGEBOX_BUTTON_OK;
constexpr long kCancel = VeMessageBox::EM_MESSAGEBOX_BUTTON_CANCEL;
constexpr long kNo = VeMessageBox::EM_MESSAGEBOX_BUTTON_NO;
} // namespace

void VeMessageBox::information(const QString& title, const QString& text, QWidget* parent)
{
    VeMessageBox box(parent);
    prepare(box, EM_MESSAGEBOX_ICON_INFORMATION, title, text, kCancel);
    run(box);
}

void VeMessageBox::tip(
    const QString& title, const QString& text, EM_MESSAGEBOX_ICON icon, const QString& okText, QWidget* parent)
{
    VeMessageBox box(parent);
    prepare(box, icon, title, text, kOk);
    box.setOkBtnText(okText);
    run(box);
}

// Returns the identifier of the button pressed: 1 for OK, 8 for No, 2 for Cancel. Closing the box
// otherwise counts as Cancel.
int VeMessageBox::question(const QString& title, const QString& text, QWidget* parent)
{
    VeMessageBox box(parent);
    prepare(box, EM_MESSAGEBOX_ICON_QUESTION, title, text, kOk | kNo | kCancel);
    box.setCloseButonValue(EM_MESSAGEBOX_BUTTON_CANCEL);
    return run(box);
}

// No Cancel button is shown, yet Cancel (2) can still be returned, when the box is closed by
// Escape or by its window. Callers should test for the answer they want and not take "not No" as
// OK.
int VeMessageBox::question1(const QString& title, const QString& text, QWidget* parent)
{
    VeMessageBox box(parent);
    prepare(box, EM_MESSAGEBOX_ICON_INFORMATION, title, text, kOk | kNo);
    return run(box);
}

// An icon of -1 keeps the information icon. The style sheets are taken by position, OK, No,
// Cancel, and a shorter list leaves the remaining buttons as they are; the No button is styled but
// stays hidden here.
int VeMessageBox::question2(
    const QString& title, const QString& text, QWidget* parent, int icon, const QStringList& styles)
{
    VeMessageBox box(parent);
    prepare(box, EM_MESSAGEBOX_ICON_INFORMATION, title, text, kOk | kCancel);
    if (icon != -1)
        box.setIconQss(icon);
    if (styles.size() > 0)
        box.setOkButtonStyleSheet(styles.at(0));
    if (styles.size() > 1)
        box.setNoButtonStyleSheet(styles.at(1));
    if (styles.size() > 2)
        box.setCancelButtonStyleSheet(styles.at(2));
    return run(box);
}

int VeMessageBox::question3(const QString& title, const QString& text, EM_MESSAGEBOX_ICON icon, const QString& okText,
    const QString& cancelText, QWidget* parent)
{
    VeMessageBox box(parent);
    prepare(box, icon, title, text, kOk | kCancel);
    box.setOkBtnText(okText);
    box.setCancelBtnText(cancelText);
    return run(box);
}

void VeMessageBox::error(const QString& title, const QString& text, QWidget* parent)
{
    VeMessageBox box(parent);
    prepare(box, EM_MESSAGEBOX_ICON_ERROR, title, text, kOk);
    run(box);
}

// The standard buttons are all hidden, so the box offers only those of the map, in descending
// order of their texts. The answer is given through the actions, and the result of run() is
// dropped.
void VeMessageBox::correct(
    const QString& title, const QString& text, const QMap<QString, std::function<void()>>& buttons, QWidget* parent)
{
    VeMessageBox box(parent);
    prepare(box, EM_MESSAGEBOX_ICON_CORRECT, title, text, 0);
    box.addButtonList(buttons);
    run(box);
}

// Like correct(), but the caller picks the icon, and the list keeps its own order from left to
// right and may hold two buttons with the same text, which a map cannot.
void VeMessageBox::custom(
    int icon, const QString& title, const QString& text, const QList<MessageButton>& buttons, QWidget* parent)
{
    VeMessageBox box(parent);
    prepare(box, icon, title, text, 0);
    box.addButtonList(buttons);
    run(box);
}

} // namespace velmor
