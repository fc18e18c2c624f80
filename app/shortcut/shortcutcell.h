#pragma once
// Key caps of the shortcut dialog. ShortcutCellParse splits a key text such
// as "Alt+Shift+C" at "+" and turns each part into cells: a ShortcutPixmapCell
// draws the picture of an arrow or wheel key, a ShortcutStringCell a word or
// character in a thin frame. Modifiers are drawn as their words ("Ctrl",
// "Alt", "Shift", "Meta"), Ctrl being the Control key here.

#include <QObject>
#include <QSize>
#include <QString>
#include <QVector>
#include <QWidget>

class ShortcutCell : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutCell(QWidget* parent = nullptr);

    void setText(const QString& text) { m_text = text; }
    QString text() const { return m_text; }
    void setPixmapPath(const QString& path) { m_pixmapPath = path; }
    QString pixmapPath() const { return m_pixmapPath; }
    // True (the default): a square 20 x 20 cell; false: as wide as its text.
    void setBoundedWidth(bool bounded) { m_bounded = bounded; }
    bool isBoundedWidth() const { return m_bounded; }
    // Height 20; width 20 for a bounded cell, else from the text measured at
    // 12 pixels. Stored and returned.
    QSize getCellSize();
    // The width of an unbounded cell whose text is that many pixels wide.
    static int widthForTextWidth(int textWidth);

private:
    QString m_text;
    QString m_pixmapPath;
    QSize m_cellSize { 20, 20 };
    bool m_bounded = true;
};

class ShortcutStringCell : public ShortcutCell {
    Q_OBJECT
public:
    using ShortcutCell::ShortcutCell;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ShortcutPixmapCell : public ShortcutCell {
    Q_OBJECT
public:
    using ShortcutCell::ShortcutCell;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ShortcutCellParse : public QObject {
    Q_OBJECT
public:
    explicit ShortcutCellParse(QObject* parent = nullptr);

    // False for an empty text; otherwise appends the cells of every part
    // (made without parent: the caller owns them) and returns true.
    bool parseKeyString(const QString& keyText, QVector<ShortcutCell*>& cells) const;
    void parseKey(const QString& part, QVector<ShortcutCell*>& cells) const;

    // Tests on the part, upper-cased.
    bool isModifier(const QString& part) const;
    bool isDirectionWord(const QString& part) const;
    bool isSingleWord(const QString& part) const;
    bool isHome(const QString& part) const;
    bool isEnd(const QString& part) const;
    bool isDel(const QString& part) const;
    bool isWheel(const QString& part) const;
    bool isBackSpace(const QString& part) const;
    bool isEnter(const QString& part) const;
    bool isTab(const QString& part) const;
    bool isCapsLock(const QString& part) const;
    bool isFNumber(const QString& part) const;
    bool isSpace(const QString& part) const;
    bool isEsc(const QString& part) const;
    bool isMultiWords(const QString& part) const;

    // Resource paths of the key pictures.
    static QString picturePath(const QString& name);
};
