#pragma once
// The modal "Shortcuts" window: three page buttons choose a module (timeline,
// player, basic); the page lists one row per function code of the module in
// two columns, with the title and the key caps of the current configuration.
// It shows keys and changes none.

#include "app/shortcut/shortcutconfig.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QDialog>
#include <QVector>
#include <memory>

class QPushButton;
class shortcutfunctionwidget;
class ShortcutDialogPrivate;

class ShortcutDialog : public QDialog, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit ShortcutDialog(QWidget* parent = nullptr);
    ~ShortcutDialog() override;

    // Takes a fresh copy of the current configuration's keys and shows the
    // timeline page.
    void initShortcutPageData();
    void onLanguageChange() override;

    // The rows of the page shown, in the module's order; the column widgets
    // and the page buttons.
    QVector<shortcutfunctionwidget*> rows() const;
    QWidget* leftPartWidget() const;
    QWidget* rightPartWidget() const;
    QPushButton* timelineButton() const;
    QPushButton* playerButton() const;
    QPushButton* basicButton() const;

public slots:
    void onTimelineBtnClicked();
    void onPlayerBtnClicked();
    void onBasicBtnClicked();

private:
    std::shared_ptr<ShortcutDialogPrivate> d;
};
