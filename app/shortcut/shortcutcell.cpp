/*
 * Turns a key text into small widgets that paint key caps. The parser splits the text, and
 * parseKey tests each part in a fixed order, building word cells or picture cells through the two
 * helpers. A cell works out its size from its text and bounded flag whenever it paints, and draws
 * from its top left corner. Nothing here resizes or places the widget, so the caller has to give
 * it at least the size from getCellSize.
 */
#include "app/shortcut/shortcutcell.h"

#include <QFile>
#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

namespace {
constexpr int kCellSide = 20;
constexpr int kTextPixels = 12;

ShortcutCell* stringCell(const QString& text, bool bounded)
{
    auto* cell = new ShortcutStringCell;
    cell->setText(text);
    cell->setBoundedWidth(bounded);
    return cell;
}

ShortcutCell* pictureCell(const QString& name)
{
    auto* cell = new ShortcutPixmapCell;
    cell->setPixmapPath(ShortcutCellParse::picturePath(name));
    cell->setBoundedWidth(true);
    return cell;
}
} // namespace

ShortcutCell::ShortcutCell(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint)
{
}

// The two cases meet without a jump: 12 pixels give 20, 13 give 21. An empty text still gets a
// full 20-pixel cell.
int ShortcutCell::widthForTextWidth(int textWidth)
{
    return textWidth < 13 ? kCellSide : textWidth + 8;
}

QSize ShortcutCell::getCellSize()
{
    m_cellSize.setHeight(kCellSide);
    if (m_bounded) {
        m_cellSize.setWidth(kCellSide);
    } else {
        QFont measured = font();
        measured.setPixelSize(kTextPixels);
        m_cellSize.setWidth(widthForTextWidth(QFontMetrics(measured).horizontalAdvance(m_text)));
    }
    return m_cellSize;
}

void ShortcutStringCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QSize size = getCellSize();
    const int penWidth = 1;
    painter.setPen(QPen(QColor(0xFF, 0xFF, 0xFF, 0x26), penWidth));
    painter.setBrush(Qt::NoBrush);
    // Inset by one pixel so that the stroke, centred on the edge, is not cut off: in a 20 x 20
    // cell the rectangle runs from 1 to 19 and the line covers 0.5 to 19.5.
    painter.drawRoundedRect(QRectF(penWidth, penWidth, size.width() - 2, size.height() - 2), 1.0, 1.0);
    QFont textFont;
    textFont.setPixelSize(kTextPixels);
    painter.setFont(textFont);
    painter.setPen(QColor(0xFF, 0xFF, 0xFF, 0x99));
    painter.drawText(QRect(0, 0, size.width(), size.height()), Qt::AlignCenter, text());
}

void ShortcutPixmapCell::paintEvent(QPaintEvent*)
{
    const QString path = pixmapPath();
    // A missing or unreadable picture leaves the cell blank; it still reports its full size.
    if (path.isEmpty() || !QFile::exists(path)) {
        return;
    }
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QSize size = getCellSize();
    renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
    renderer.render(&painter, QRectF(0, 0, size.width(), size.height()));
}

ShortcutCellParse::ShortcutCellParse(QObject* parent)
    : QObject(parent)
{
}

QString ShortcutCellParse::picturePath(const QString& name)
{
    return QStringLiteral(":/images/images/shortcut/Orvane/%1.svg").arg(name);
}

// Cells are appended after those already in the list. True only says that the text was not empty:
// a part that matches no test adds nothing.
bool ShortcutCellParse::parseKeyString(const QString& keyText, QVector<ShortcutCell*>& cells) const
{
    if (keyText.isEmpty()) {
        return false;
    }
    const QStringList parts = keyText.split(QLatin1Char('+'));
    for (const QString& part : parts) {
        parseKey(part, cells);
    }
    return true;
}

// One part can give no cell, one or two. "Shift+Home" becomes three cells: the word "Shift", then
// "fn" and the left arrow for Home.
void ShortcutCellParse::parseKey(const QString& part, QVector<ShortcutCell*>& cells) const
{
    if (part.isEmpty()) {
        return;
    }
    const QString upper = part.toUpper();
    if (isModifier(part)) {
        // The word itself: "Ctrl", "Alt", "Shift" or "Meta".
        cells.append(stringCell(upper.left(1) + upper.mid(1).toLower(), false));
    } else if (isDirectionWord(part)) {
        // Lower case because resource names are case-sensitive: "LEFT" and "Left" both load
        // left.svg.
        cells.append(pictureCell(upper.toLower()));
    } else if (isSingleWord(part)) {
        cells.append(stringCell(upper, true));
    } else if (isMultiWords(part)) {
        // Home, End and Del are drawn as a combination with "fn"; the other words of isMultiWords,
        // such as "Esc" or "F5", show the text as written. A new word has to be added to
        // isMultiWords, or its part reaches no branch and draws nothing.
        if (isHome(part)) {
            cells.append(stringCell(QStringLiteral("fn"), true));
            cells.append(pictureCell(QStringLiteral("left")));
        } else if (isEnd(part)) {
            cells.append(stringCell(QStringLiteral("fn"), true));
            cells.append(pictureCell(QStringLiteral("right")));
        } else if (isDel(part)) {
            cells.append(stringCell(QStringLiteral("fn"), true));
            cells.append(stringCell(QStringLiteral("delete"), false));
        } else {
            cells.append(stringCell(part, false));
        }
    } else if (isWheel(part)) {
        cells.append(pictureCell(QStringLiteral("wheel")));
    }
}

bool ShortcutCellParse::isModifier(const QString& part) const
{
    const QString upper = part.toUpper();
    return upper == QLatin1String("SHIFT") || upper == QLatin1String("META") || upper == QLatin1String("CTRL")
        || upper == QLatin1String("ALT");
}

bool ShortcutCellParse::isDirectionWord(const QString& part) const
{
    const QString upper = part.toUpper();
    return upper == QLatin1String("UP") || upper == QLatin1String("DOWN") || upper == QLatin1String("LEFT")
        || upper == QLatin1String("RIGHT");
}

bool ShortcutCellParse::isSingleWord(const QString& part) const
{
    // Outer spaces are stripped before counting, so a part that is only a space has size 0 and
    // fails; the space key has to come as the word "Space".
    return part.toUpper().simplified().size() == 1;
}

bool ShortcutCellParse::isHome(const QString& part) const
{
    return part.toUpper().contains(QLatin1String("HOME"));
}

bool ShortcutCellParse::isEnd(const QString& part) const
{
    return part.toUpper().contains(QLatin1String("END"));
}

bool ShortcutCellParse::isDel(const QString& part) const
{
    // Matches both "Del" and "Delete".
    return part.toUpper().contains(QLatin1String("DEL"));
}

bool ShortcutCellParse::isWheel(const QString& part) const
{
    return part.toUpper().contains(QLatin1String("WHEEL"));
}

bool ShortcutCellParse::isBackSpace(const QString& part) const
{
    return part.toUpper().contains(QLatin1String("BACKSPACE"));
}

bool ShortcutCellParse::isEnter(const QString& part) const
{
    return part.toUpper().contains(QLatin1String("RETURN"));
}

bool ShortcutCellParse::isTab(const QString& part) const
{
    return part.toUpper().contains(QLatin1String("TAB"));
}

bool ShortcutCellParse::isCapsLock(const QString& part) const
{
    // Ignoring case is required here: the part is upper-cased while the word is not.
    return part.toUpper().contains(QLatin1String("CapsLock"), Qt::CaseInsensitive);
}

bool ShortcutCellParse::isFNumber(const QString& part) const
{
    // Anchored to the whole part: F1 to F12 match, while an unanchored pattern would also accept
    // F13 for the F1 in it.
    static const QRegularExpression fKey(QRegularExpression::anchoredPattern(QStringLiteral("F([1-9]|1[0-2])")));
    return fKey.match(part.toUpper()).hasMatch();
}

bool ShortcutCellParse::isSpace(const QString& part) const
{
    return part.toUpper().contains(QLatin1String("SPACE"));
}

bool ShortcutCellParse::isEsc(const QString& part) const
{
    return part.toUpper().contains(QLatin1String("ESC"));
}

bool ShortcutCellParse::isMultiWords(const QString& part) const
{
    return isBackSpace(part) || isEnter(part) || isHome(part) || isEnd(part) || isDel(part) || isTab(part)
        || isCapsLock(part) || isFNumber(part) || isSpace(part) || isEsc(part);
}
