/*
 * Lays out a fixed-size dialog in code and refills its two columns whenever a page is chosen. The
 * constructor builds the frame, the empty column layouts and the texts, but no rows;
 * initShortcutPageData() has to be called for those. It copies the current key table once, and
 * page clicks read only that copy, so a later configuration change appears after the next such
 * call. Each page switch deletes the old rows, creates one per function code and spreads them over
 * the columns.
 */
#include "app/shortcut/shortcutdialog.h"

#include "app/shortcut/shortcutcell.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "app/shortcut/shortcutfunctionwidget.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {
constexpr int kRowWidth = 332;
constexpr int kRowHeight = 32;
} // namespace

// The widget pointers are not owned here: the widgets are children below the dialog, which deletes
// them with itself.
class ShortcutDialogPrivate {
public:
    explicit ShortcutDialogPrivate(ShortcutDialog* owner)
        : q(owner)
    {
    }

    void buildForm();
    void initLeftLayout();
    void initRightLayout();
    void initTopButtonText();
    void initConnect();
    void clearAllItems();
    void clearItem(QLayout* layout);
    void initShortcutModule(ShortCutModule module);
    void updateShortcutWidgetContent(ShortCutFunctionCode code, shortcutfunctionwidget* row);
    void adjustContentWidgetSize(int count);

    ShortcutDialog* q;
    QVBoxLayout* leftLayout = nullptr;
    QVBoxLayout* rightLayout = nullptr;
    // The snapshot the rows are built from. A code without an entry gives an empty key text.
    QMap<ShortCutFunctionCode, QString> keys;
    // Rows of the page shown, in module order. The pointers are valid only until clearAllItems().
    QVector<shortcutfunctionwidget*> rows;
    ShortcutCellParse parser;

    QWidget* dialog = nullptr;
    velmor::TitleBar* titlebar = nullptr;
    QWidget* container = nullptr;
    QWidget* contentWidget = nullptr;
    QWidget* leftPartWidget = nullptr;
    QFrame* line = nullptr;
    QWidget* rightPartWidget = nullptr;
    QPushButton* timelineBtn = nullptr;
    QPushButton* playerBtn = nullptr;
    QPushButton* basicBtn = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
};

void ShortcutDialogPrivate::buildForm()
{
    q->setObjectName(QStringLiteral("ShortcutDialog"));
    q->resize(804, 476);
    verticalLayout = new QVBoxLayout(q);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(40, 30, 40, 50);

    dialog = new QWidget(q);
    dialog->setObjectName(QStringLiteral("dialog"));
    verticalLayout->addWidget(dialog);
    auto* dialogLayout = new QVBoxLayout(dialog);
    dialogLayout->setObjectName(QStringLiteral("verticalLayout_3"));
    dialogLayout->setSpacing(2);
    dialogLayout->setContentsMargins(0, 0, 0, 0);

    titlebar = new velmor::TitleBar(dialog);
    titlebar->setObjectName(QStringLiteral("titlebar"));
    titlebar->setMinimumSize(724, 34);
    titlebar->setFixedHeight(34);
    titlebar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    dialogLayout->addWidget(titlebar);

    container = new QWidget(dialog);
    container->setObjectName(QStringLiteral("container"));
    container->setMinimumWidth(724);
    dialogLayout->addWidget(container);
    auto* containerLayout = new QVBoxLayout(container);
    containerLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    containerLayout->setSpacing(20);
    containerLayout->setContentsMargins(28, 20, 28, 20);

    auto* topAxis = new QWidget(container);
    topAxis->setObjectName(QStringLiteral("shortcutTopAxisWidget"));
    topAxis->setFixedHeight(32);
    topAxis->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    containerLayout->addWidget(topAxis);
    auto* topLayout = new QHBoxLayout(topAxis);
    topLayout->setObjectName(QStringLiteral("horizontalLayout_3"));
    topLayout->setSpacing(0);
    topLayout->setContentsMargins(0, 0, 0, 0);
    // Equal expanding spacers on both sides centre the buttons. At a dialog width of 724 the
    // container's margins leave 668, the three buttons take 540, and 64 remain on each side.
    topLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* buttons = new QWidget(topAxis);
    buttons->setObjectName(QStringLiteral("toolBtnContainer"));
    topLayout->addWidget(buttons);
    topLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    buttonLayout->setSpacing(0);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    auto makeButton = [buttons, buttonLayout](const char* name) {
        auto* button = new QPushButton(buttons);
        button->setObjectName(QString::fromLatin1(name));
        button->setFixedSize(180, 32);
        button->setCheckable(true);
        button->setChecked(false);
        buttonLayout->addWidget(button);
        return button;
    };
    timelineBtn = makeButton("timelineBtn");
    playerBtn = makeButton("playerBtn");
    basicBtn = makeButton("basicBtn");

    contentWidget = new QWidget(container);
    contentWidget->setObjectName(QStringLiteral("shortcutContentWidget"));
    contentWidget->setMinimumHeight(50);
    contentWidget->setMaximumWidth(664);
    containerLayout->addWidget(contentWidget);
    auto* contentLayout = new QHBoxLayout(contentWidget);
    contentLayout->setObjectName(QStringLiteral("horizontalLayout"));
    contentLayout->setSpacing(0);
    // Only the side margins are removed; the top and bottom ones stay as the style set them.
    contentLayout->setContentsMargins(0, contentLayout->contentsMargins().top(), 0,
        contentLayout->contentsMargins().bottom());
    leftPartWidget = new QWidget(contentWidget);
    leftPartWidget->setObjectName(QStringLiteral("leftPartWidget"));
    // Both columns and the line make 331 + 1 + 331 = 663 pixels, which fits the content's maximum
    // of 664.
    leftPartWidget->setFixedWidth(331);
    contentLayout->addWidget(leftPartWidget);
    line = new QFrame(contentWidget);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedWidth(1);
    contentLayout->addWidget(line);
    rightPartWidget = new QWidget(contentWidget);
    rightPartWidget->setObjectName(QStringLiteral("rightPartWidget"));
    rightPartWidget->setFixedWidth(331);
    contentLayout->addWidget(rightPartWidget);

    // Takes the spare height, so the columns stay directly under the buttons.
    containerLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

// Needs the column widget from buildForm(). The layout is made once and kept: clearing a page
// empties it but does not delete it.
void ShortcutDialogPrivate::initLeftLayout()
{
    leftLayout = new QVBoxLayout(leftPartWidget);
    leftLayout->setSpacing(0);
    leftLayout->setContentsMargins(0, 0, 0, 0);
}

void ShortcutDialogPrivate::initRightLayout()
{
    rightLayout = new QVBoxLayout(rightPartWidget);
    rightLayout->setSpacing(0);
    rightLayout->setContentsMargins(0, 0, 0, 0);
}

// The analyzer's module titles are lookup keys, so they pass through the language manager before
// display. Without an analyzer the buttons keep the text they have.
void ShortcutDialogPrivate::initTopButtonText()
{
    velmor::VeLanguageManager* language = velmor::VeLanguageManager::instance();
    ShortCutConfigAnalyzer* analyzer = ShortCutConfigAnalyzer::instance();
    if (analyzer == nullptr) {
        return;
    }
    timelineBtn->setText(language->getValue(analyzer->moduleTitle(SHORTCUT_MODULE_TIMELINE)));
    playerBtn->setText(language->getValue(analyzer->moduleTitle(SHORTCUT_MODULE_PLAYER)));
    basicBtn->setText(language->getValue(analyzer->moduleTitle(SHORTCUT_MODULE_BASIC)));
}

// To be called once: a second call would connect the slots again and build the page twice per
// click.
void ShortcutDialogPrivate::initConnect()
{
    QObject::connect(timelineBtn, &QPushButton::clicked, q, &ShortcutDialog::onTimelineBtnClicked);
    QObject::connect(playerBtn, &QPushButton::clicked, q, &ShortcutDialog::onPlayerBtnClicked);
    QObject::connect(basicBtn, &QPushButton::clicked, q, &ShortcutDialog::onBasicBtnClicked);
}

// Empties the layout, nested ones included, but leaves the passed layout itself alive. Taking an
// item out does not delete its widget, which would otherwise stay visible in the column, so both
// are deleted. This happens at once, not from the event loop, so it must not be reached from a
// signal of a widget inside the layout; the page buttons are outside both columns.
void ShortcutDialogPrivate::clearItem(QLayout* layout)
{
    if (layout == nullptr) {
        return;
    }
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QLayout* nested = item->layout()) {
            clearItem(nested);
            // A nested layout is its own layout item, so this deletes the layout as well.
            delete item;
        } else if (QWidget* widget = item->widget()) {
            delete widget;
            delete item;
        } else {
            delete item;
        }
    }
}

void ShortcutDialogPrivate::clearAllItems()
{
    clearItem(leftLayout);
    clearItem(rightLayout);
    // The rows were deleted with the column contents, so their pointers must go too.
    rows.clear();
}

// Expects clearAllItems() to have run. Rows left over would be distributed again together with the
// new ones, with the split computed from the new count alone.
void ShortcutDialogPrivate::initShortcutModule(ShortCutModule module)
{
    // A checkable button has already toggled itself when its click arrives, so clicking the
    // current page's button unchecks it. Setting all three states here keeps exactly the shown
    // page's button checked.
    timelineBtn->setChecked(module == SHORTCUT_MODULE_TIMELINE);
    playerBtn->setChecked(module == SHORTCUT_MODULE_PLAYER);
    basicBtn->setChecked(module == SHORTCUT_MODULE_BASIC);
    ShortCutConfigAnalyzer* analyzer = ShortCutConfigAnalyzer::instance();
    const QVector<ShortCutFunctionCode> codes
        = analyzer != nullptr ? analyzer->moduleCodes(module) : QVector<ShortCutFunctionCode>();
    for (ShortCutFunctionCode code : codes) {
        // The parent is provisional; adding the row to a column layout moves it into that column's
        // widget.
        auto* row = new shortcutfunctionwidget(contentWidget);
        row->setFixedSize(kRowWidth, kRowHeight);
        updateShortcutWidgetContent(code, row);
        rows.append(row);
    }
    adjustContentWidgetSize(codes.size());
}

void ShortcutDialogPrivate::updateShortcutWidgetContent(ShortCutFunctionCode code, shortcutfunctionwidget* row)
{
    if (row == nullptr) {
        return;
    }
    ShortCutConfigAnalyzer* analyzer = ShortCutConfigAnalyzer::instance();
    row->setTitleText(analyzer != nullptr ? analyzer->title(code) : QString());
    QVector<ShortcutCell*> cells;
    // If the key text cannot be parsed, the row keeps its title and shows no key caps.
    if (parser.parseKeyString(keys.value(code), cells)) {
        row->addShortCut(cells);
    }
}

// Fills the left column first and gives it the extra row of an odd count. With 5 codes leftCount
// is 3, so rows 0 to 2 go left, rows 3 and 4 go right, and one filler follows them. With 4 codes
// each column gets 2 and no filler is needed. The count must equal the number of rows held.
void ShortcutDialogPrivate::adjustContentWidgetSize(int count)
{
    if (count <= 0) {
        return;
    }
    const int leftCount = (count + 1) / 2;
    for (int i = 0; i < rows.size(); ++i) {
        (i < leftCount ? leftLayout : rightLayout)->addWidget(rows.at(i));
    }
    if (count % 2 == 1) {
        // An empty line keeps both columns equally long.
        auto* filler = new QWidget(rightPartWidget);
        filler->setAttribute(Qt::WA_TranslucentBackground);
        filler->setFixedHeight(kRowHeight);
        rightLayout->addWidget(filler);
    }
    leftPartWidget->resize(leftPartWidget->width(), count * kRowHeight);
    rightPartWidget->resize(rightPartWidget->width(), count * kRowHeight);
    contentWidget->resize(leftPartWidget->width() + line->width() + rightPartWidget->width(), count * kRowHeight + 18);
}

ShortcutDialog::ShortcutDialog(QWidget* parent)
    : QDialog(parent)
    , d(std::make_shared<ShortcutDialogPrivate>(this))
{
    d->buildForm();
    d->titlebar->hide();
    // Dropping the outer margins and shrinking the window together keep the inner area unchanged:
    // 804 - 40 - 40 = 724 wide and 476 - 30 - 50 = 396 high.
    d->verticalLayout->setContentsMargins(0, 0, 0, 0);
    // Changing window flags hides a visible window, so this belongs before the dialog is shown.
    setWindowFlags(windowFlags() & ~Qt::WindowMinimizeButtonHint & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(724, 396);
    d->initLeftLayout();
    d->initRightLayout();
    d->initConnect();
    const QString sheet = velmor::VeQssManager::instance()->getQssByFileName(VePublicFunc::isQuindleProject()
            ? QStringLiteral("shortcutdialog_quindle.qss")
            : QStringLiteral("shortcutdialog_orvane.qss"));
    setStyleSheet(sheet);
    // A widget's own style sheet wins over that of its ancestors, so the corners stay square
    // whatever the dialog's sheet says.
    d->dialog->setStyleSheet(QStringLiteral("#dialog{border-radius:0px;}"));
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    // Sets the window title and button texts for the first time; the buttons must exist by now.
    onLanguageChange();
}

// Ends the registration while the private part still exists, since onLanguageChange() uses it.
ShortcutDialog::~ShortcutDialog()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

// The keys must be copied before the page is built, because each row reads them while it is
// filled. Calling this again replaces the rows instead of adding to them.
void ShortcutDialog::initShortcutPageData()
{
    ShortCutConfigManager* manager = ShortCutConfigManager::instance();
    ShortCutConfig* config = manager != nullptr ? manager->getCurConfig() : nullptr;
    // Without a configuration the rows show their titles without keys.
    d->keys = config != nullptr ? config->keySequences() : QMap<ShortCutFunctionCode, QString>();
    d->clearAllItems();
    d->initShortcutModule(SHORTCUT_MODULE_TIMELINE);
}

void ShortcutDialog::onTimelineBtnClicked()
{
    d->clearAllItems();
    d->initShortcutModule(SHORTCUT_MODULE_TIMELINE);
}

void ShortcutDialog::onPlayerBtnClicked()
{
    d->clearAllItems();
    d->initShortcutModule(SHORTCUT_MODULE_PLAYER);
}

void ShortcutDialog::onBasicBtnClicked()
{
    d->clearAllItems();
    d->initShortcutModule(SHORTCUT_MODULE_BASIC);
}

// The rows are left out because each one listens for language changes itself.
void ShortcutDialog::onLanguageChange()
{
    setWindowTitle(velmor::VeLanguageManager::instance()->getValue(QStringLiteral("MainWindow_Menu_Shortcuts")));
    d->initTopButtonText();
}

// The list is a copy, but the rows in it are deleted at the next page switch.
QVector<shortcutfunctionwidget*> ShortcutDialog::rows() const
{
    return d->rows;
}

QWidget* ShortcutDialog::leftPartWidget() const
{
    return d->leftPartWidget;
}

QWidget* ShortcutDialog::rightPartWidget() const
{
    return d->rightPartWidget;
}

QPushButton* ShortcutDialog::timelineButton() const
{
    return d->timelineBtn;
}

QPushButton* ShortcutDialog::playerButton() const
{
    return d->playerBtn;
}

QPushButton* ShortcutDialog::basicButton() const
{
    return d->basicBtn;
}
