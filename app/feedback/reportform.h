// Building blocks of the two report dialogs' forms (widgets at fixed places in
// one container) and of their texts.
#pragma once

#include <QRect>
#include <QString>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QWidget;

namespace reportform {

// The size of a report dialog's form.
constexpr int kFormWidth = 500;
constexpr int kFormHeight = 321;

// The dialog at 500 x 321 without minimise and maximise buttons, with one
// container filling it (no margins, no spacing).
QWidget* container(QDialog* dialog);
QLabel* label(QWidget* parent, const char* name, const QRect& geometry, bool wrap);
QLineEdit* lineEdit(QWidget* parent, const QRect& geometry);
QTextEdit* textEdit(QWidget* parent, const QRect& geometry);
// The failure line left of Send (empty until a report fails).
QLabel* statusLine(QWidget* parent);
QPushButton* sendButton(QWidget* parent, const QRect& geometry);
// The text of a key, "Orvane Studio" named as the OEM edition's product there.
QString headline(const QString& key);
// The text of a key followed by ":".
QString caption(const QString& key);
// The style sheet of the edition: "<base>_orvane.qss" or "<base>_quindle.qss".
QString styleSheet(const QString& base);

} // namespace reportform
