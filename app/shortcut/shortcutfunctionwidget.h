#pragma once
// One row of the shortcut dialog: the function's title from the language
// file on the left, its key caps right-aligned in a 110-pixel area on the
// right.

#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QVector>
#include <QWidget>
#include <memory>

class ShortcutCell;
class shortcutfunctionwidgetPrivate;
namespace velmor {
class TipLabel;
}

class shortcutfunctionwidget : public QWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit shortcutfunctionwidget(QWidget* parent = nullptr);
    ~shortcutfunctionwidget() override;

    // Stores the language key and shows its text.
    void setTitleText(const QString& titleKey);
    QString titleKey() const;
    // Takes the cells (and owns them from now on) and places them.
    void addShortCut(const QVector<ShortcutCell*>& cells);
    QVector<ShortcutCell*> cells() const;
    velmor::TipLabel* titleLabel() const;
    QWidget* shortcutWidgets() const;

    void onLanguageChange() override;

private:
    std::shared_ptr<shortcutfunctionwidgetPrivate> d;
};
