#pragma once
// A small modal help box: a window title and two wrapped lines, all three
// given as language keys and shown in the current UI language. Built without
// further calls it explains the rig calibration; other settings pages reuse
// it as a two-line tips box through setText. While it is shown the main
// window is dimmed.

#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QDialog>
#include <QString>
#include <memory>

class QLabel;
class QHideEvent;
class QShowEvent;
namespace velmor {
class TitleBar;
}

class CalibrationTipsDialogPrivate;

class CalibrationTipsDialog : public QDialog, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit CalibrationTipsDialog(QWidget* parent = nullptr);
    ~CalibrationTipsDialog() override;

    // Replaces the three keys and shows their texts; the second line is
    // visible only when secondKey is not empty.
    void setText(const QString& titleKey, const QString& firstKey, const QString& secondKey);

    void onLanguageChange() override;

    // The keys shown now.
    QString titleKey() const { return m_titleKey; }
    QString firstKey() const { return m_firstKey; }
    QString secondKey() const { return m_secondKey; }

    // The form's widgets (object names "titleBar", "tips1Label", "tips2Label").
    velmor::TitleBar* titleBar() const;
    QLabel* tips1Label() const;
    QLabel* tips2Label() const;

    // The dialog's height when shown in a UI language (EM_LANGUAGE_TYPE).
    static int heightForLanguage(int language);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class CalibrationTipsDialogPrivate;
    struct Form;
    std::shared_ptr<CalibrationTipsDialogPrivate> d;
    Form* m_ui;
    QString m_titleKey;
    QString m_firstKey;
    QString m_secondKey;
};
