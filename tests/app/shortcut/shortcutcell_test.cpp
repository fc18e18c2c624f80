// Key texts parsed into key caps, the caps' sizes and what they paint.
#include "app/shortcut/shortcutcell.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QImage>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A cell as "[picture]" or "text" with "*" for an unbounded cell.
QString describe(ShortcutCell* cell)
{
    // A picture path decides the kind of cell; text is described just when there is none.
    if (!cell->pixmapPath().isEmpty()) {
        // Takes what follows the last slash and then what precedes the first dot, so a path ending
        // in "/left.svg" becomes "left" and the table need not know the folder.
        const QString name = cell->pixmapPath().section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
        return QStringLiteral("[%1]").arg(name) + (cell->isBoundedWidth() ? QString() : QStringLiteral("*"));
    }
    return QStringLiteral("\"%1\"").arg(cell->text()) + (cell->isBoundedWidth() ? QString() : QStringLiteral("*"));
}

// Turns the cells into plain strings that can be compared with the table. The parser hands its
// cells over to the caller, so each one is deleted once it has been described. `ok` may be null
// when the result of the parse does not matter.
QStringList parse(const QString& text, bool* ok = nullptr)
{
    ShortcutCellParse parser;
    QVector<ShortcutCell*> cells;
    const bool parsed = parser.parseKeyString(text, cells);
    if (ok != nullptr) {
        *ok = parsed;
    }
    QStringList out;
    for (ShortcutCell* cell : cells) {
        out.append(describe(cell));
        delete cell;
    }
    return out;
}

// Counts the pixels that are not fully transparent. The cell is first set to the size it asks for,
// so that the count covers the whole cap and no layout is needed.
int paintedPixels(ShortcutCell* cell)
{
    cell->setFixedSize(cell->getCellSize());
    const QImage image = vetest::renderAlone(cell);
    int painted = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    return painted;
}

} // namespace

// Single characters give bounded cells and words give unbounded ones, except "fn", which is
// bounded. Some keys turn into two caps: "Home" becomes fn and the left arrow, "Del" becomes fn
// and delete. "ctrl" is written as "Ctrl", whereas "f5" keeps its spelling. Keys without a cap,
// such as F13 or PgUp, give an empty list and still count as parsed.
TEST(ShortcutCells, KeyTextsOfTheTableAndOthers)
{
    const struct {
        const char* text;
        QStringList cells;
    } cases[] = {
        { "Left", { "[left]" } },
        { "Right", { "[right]" } },
        { "Up", { "[up]" } },
        { "Down", { "[down]" } },
        { "Shift+Left", { "\"Shift\"*", "[left]" } },
        { "Home", { "\"fn\"", "[left]" } },
        { "End", { "\"fn\"", "[right]" } },
        { "Ctrl+-", { "\"Ctrl\"*", "\"-\"" } },
        { "Ctrl+=", { "\"Ctrl\"*", "\"=\"" } },
        { "Shift+=", { "\"Shift\"*", "\"=\"" } },
        { "Alt+Shift+C", { "\"Alt\"*", "\"Shift\"*", "\"C\"" } },
        { "Backspace", { "\"Backspace\"*" } },
        { "Space", { "\"Space\"*" } },
        { "Esc", { "\"Esc\"*" } },
        { "`", { "\"`\"" } },
        { "Ctrl+Alt+V", { "\"Ctrl\"*", "\"Alt\"*", "\"V\"" } },
        { "Del", { "\"fn\"", "\"delete\"*" } },
        { "Ctrl+Z", { "\"Ctrl\"*", "\"Z\"" } },
        { "Shift+Ctrl+Z", { "\"Shift\"*", "\"Ctrl\"*", "\"Z\"" } },
        { "ctrl+z", { "\"Ctrl\"*", "\"Z\"" } },
        { "Meta+C", { "\"Meta\"*", "\"C\"" } },
        { "F12", { "\"F12\"*" } },
        { "f5", { "\"f5\"*" } },
        { "F13", {} },
        { "CapsLock", { "\"CapsLock\"*" } },
        { "Return", { "\"Return\"*" } },
        { "Tab", { "\"Tab\"*" } },
        { "Delete", { "\"fn\"", "\"delete\"*" } },
        { "Ctrl+WheelUp", { "\"Ctrl\"*", "[wheel]" } },
        { "PgUp", {} },
        { "Insert", {} },
        { "Ctrl++", { "\"Ctrl\"*" } }, // empty parts give nothing
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so the check fails if the parser's result
        // is not passed on.
        bool ok = false;
        EXPECT_EQ(parse(QString::fromLatin1(c.text), &ok), c.cells) << c.text;
        EXPECT_TRUE(ok) << c.text;
    }
    bool ok = true;
    EXPECT_TRUE(parse(QString(), &ok).isEmpty());
    // An empty text is the one input here that counts as a failure; an unknown key does not.
    EXPECT_FALSE(ok);
}

TEST(ShortcutCells, WordTests)
{
    ShortcutCellParse parser;
    EXPECT_TRUE(parser.isDel(QStringLiteral("DELETE")));
    // The test for End also accepts a longer word that contains it, so it is no check for
    // equality.
    EXPECT_TRUE(parser.isEnd(QStringLiteral("ending")));
    // Surrounding blanks are ignored: " x " counts as one character, while blanks alone leave
    // nothing to count.
    EXPECT_TRUE(parser.isSingleWord(QStringLiteral(" x ")));
    EXPECT_FALSE(parser.isSingleWord(QStringLiteral("  ")));
    EXPECT_TRUE(parser.isCapsLock(QStringLiteral("capslock")));
    EXPECT_TRUE(parser.isFNumber(QStringLiteral("f1")));
    EXPECT_FALSE(parser.isFNumber(QStringLiteral("F0")));
    // The whole text has to fit, so a valid "F1" followed by another letter is refused, just as
    // the number 0 is.
    EXPECT_FALSE(parser.isFNumber(QStringLiteral("F1x")));
    EXPECT_TRUE(parser.isModifier(QStringLiteral("meta")));
    // The short form "Ctrl" is the known modifier; the written-out word is not.
    EXPECT_FALSE(parser.isModifier(QStringLiteral("Control")));
}

TEST(ShortcutCells, SizesAndPainting)
{
    const struct {
        int text, width;
    } widths[] = { { 0, 20 }, { 10, 20 }, { 12, 20 }, { 13, 21 }, { 40, 48 } };
    // The cap is 8 wider than its text but not below 20: 12 + 8 = 20 just meets the minimum, 13
    // gives 21 and 40 gives 48.
    for (const auto& w : widths) {
        EXPECT_EQ(ShortcutCell::widthForTextWidth(w.text), w.width) << w.text;
    }

    ShortcutStringCell fn;
    fn.setText(QStringLiteral("fn"));
    // A bounded cell stays a 20x20 square.
    EXPECT_EQ(fn.getCellSize(), QSize(20, 20));
    ShortcutStringCell wide;
    wide.setText(QStringLiteral("delete"));
    wide.setBoundedWidth(false);
    QFont measured = wide.font();
    // The expected width is measured with the same font at 12 pixels, because the advance of
    // "delete" depends on the fonts installed.
    measured.setPixelSize(12);
    EXPECT_EQ(wide.getCellSize(),
        QSize(ShortcutCell::widthForTextWidth(QFontMetrics(measured).horizontalAdvance("delete")), 20));
    // Confirms that the text is wide enough to pass the minimum; at exactly 20 the comparison
    // above would prove little.
    EXPECT_GT(wide.getCellSize().width(), 20);

    // Both kinds paint; a picture cell without its file stays blank.
    EXPECT_GT(paintedPixels(&wide), 20);
    ShortcutPixmapCell arrow;
    arrow.setPixmapPath(ShortcutCellParse::picturePath(QStringLiteral("left")));
    EXPECT_GT(paintedPixels(&arrow), 300);
    ShortcutPixmapCell missing;
    missing.setPixmapPath(QStringLiteral(":/images/images/shortcut/Orvane/none.svg"));
    EXPECT_EQ(paintedPixels(&missing), 0);
    // A missing picture shows up as a blank cap and not as an error, so each picture name used in
    // the table is looked up here.
    for (const char* name : { "up", "down", "left", "right", "wheel" }) {
        EXPECT_TRUE(QFile::exists(ShortcutCellParse::picturePath(QString::fromLatin1(name)))) << name;
    }
}
