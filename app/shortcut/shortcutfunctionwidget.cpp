/*
 * Shows one shortcut entry: a translated title on the left and its key caps packed against the
 * right edge of a fixed-width area. The title's lookup key is kept so that the text can be
 * translated again when the language changes. The caps are handed in ready-made, placed by hand
 * instead of by a layout, and from then on owned and deleted by the row.
 */
#include "app/shortcut/shortcutfunctionwidget.h"

#include "app/shortcut/shortcutcell.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/label/tiplabel.h"

#include <QHBoxLayout>

namespace {
constexpr int kKeyAreaWidth = 110;
constexpr int kCellGap = 4;

// The row title. The list is shown from the editor, where the quit key goes
// back to the start page (the editor's "Home"): the entry says so.
QString titleTextOf(const QString& key)
{
    if (key == QLatin1String("Shortcuts_Quit_App")) {
        return velmor::VeLanguageManager::instance()->getValue(QStringLiteral("MainWindow_Menu_Project"));
    }
    return velmor::VeLanguageManager::instance()->getValue(key);
}
} // namespace

class shortcutfunctionwidgetPrivate {
public:
    explicit shortcutfunctionwidgetPrivate(shortcutfunctionwidget* owner)
        : q(owner)
    {
    }
    ~shortcutfunctionwidgetPrivate()
    {
        // Deleting a cell also removes it from its parent's child list, so the key area does not
        // delete it a second time.
        for (ShortcutCell* cell : cells) {
            cell->hide();
            delete cell;
        }
        cells.clear();
    }

    shortcutfunctionwidget* q;
    QString titleKey;
    QVector<ShortcutCell*> cells;
    velmor::TipLabel* titleLabel = nullptr;
    QWidget* shortcutWidgets = nullptr;
};

shortcutfunctionwidget::shortcutfunctionwidget(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<shortcutfunctionwidgetPrivate>(this))
{
    setObjectName(QStringLiteral("shortcutfunctionwidget"));
    setFixedSize(332, 32);
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(19, 2, 7, 2);
    d->titleLabel = new velmor::TipLabel(this);
    d->titleLabel->setObjectName(QStringLiteral("shortcutTitleLabel"));
    d->titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(d->titleLabel);
    d->shortcutWidgets = new QWidget(this);
    d->shortcutWidgets->setObjectName(QStringLiteral("shortcutWidgets"));
    // The key area keeps its own width, and the title gets the rest of the row.
    d->shortcutWidgets->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout->addWidget(d->shortcutWidgets);
    setAttribute(Qt::WA_TranslucentBackground);
    d->shortcutWidgets->setAttribute(Qt::WA_TranslucentBackground);
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

shortcutfunctionwidget::~shortcutfunctionwidget()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    // The private part hides and deletes the cells while the row still exists.
    d.reset();
}

void shortcutfunctionwidget::setTitleText(const QString& titleKey)
{
    d->titleKey = titleKey;
    d->titleLabel->setText(titleTextOf(titleKey));
}

QString shortcutfunctionwidget::titleKey() const
{
    return d->titleKey;
}

// Takes ownership of the cells. Placement starts at the right edge on every call, so a row is
// meant to be filled once.
void shortcutfunctionwidget::addShortCut(const QVector<ShortcutCell*>& cells)
{
    d->shortcutWidgets->setFixedWidth(kKeyAreaWidth);
    // The layout gives the key area the row's height less its margins.
    const int areaHeight = height() - 4;
    int right = kKeyAreaWidth;
    // Works from the last cell leftwards, leaving a gap after each one. For widths 40 and 20 the
    // last cell lands at 110 - 20 - 4 = 86 and the first at 86 - 40 - 4 = 42. Cells too wide in
    // total get a negative position and are cut off at the left.
    for (int i = cells.size() - 1; i >= 0; --i) {
        ShortcutCell* cell = cells.at(i);
        cell->setParent(d->shortcutWidgets);
        const QSize size = cell->getCellSize();
        cell->setFixedSize(size);
        const int x = right - size.width() - kCellGap;
        cell->move(x, (areaHeight - size.height()) / 2);
        // Changing the parent hides a widget, so each cell has to be shown explicitly.
        cell->show();
        right = x;
    }
    d->cells += cells;
}

QVector<ShortcutCell*> shortcutfunctionwidget::cells() const
{
    return d->cells;
}

velmor::TipLabel* shortcutfunctionwidget::titleLabel() const
{
    return d->titleLabel;
}

QWidget* shortcutfunctionwidget::shortcutWidgets() const
{
    return d->shortcutWidgets;
}

void shortcutfunctionwidget::onLanguageChange()
{
    // Empty until setTitleText() is called, as during construction; there is nothing to translate
    // then.
    if (!d->titleKey.isEmpty()) {
        d->titleLabel->setText(titleTextOf(d->titleKey));
    }
}
