// The studio's file dialogs: the four kinds it asks with (files to open, one
// file to open, a file to save, a folder), each a modal dialog of `parent`
// with the same options as Qt's static functions. A whole path typed or
// pasted into the name field (also a "file://" address) and Return chooses
// that path, even while the completion list is up: the list no longer takes
// the Return and empties the field. A file where a folder is asked for, or a
// folder where a file is, is not chosen; the dialog then goes on as Qt's does
// (a folder is entered). Files to open are every name typed into the name
// field, also those the dialog's filter does not list (the caller tells
// those it cannot take).
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

class QWidget;

namespace velmor {

QStringList getOpenFileNames(
    QWidget* parent, const QString& caption, const QString& dir, const QString& filter = QString());
QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter = QString());
// `dir` may end with the proposed file name. An existing file typed is
// confirmed as Qt's dialog confirms it.
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter = QString());
QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir,
    QFileDialog::Options options = QFileDialog::ShowDirsOnly);

// A name filter in the form the dialogs read: `label` followed by one
// pattern per suffix, each in lower and upper case, separated by spaces
// (Qt reads "*.jpg;*.png" as one pattern that matches no file).
//   nameFilter("Image file", {"jpg", "png"}) == "Image file (*.jpg *.JPG *.png *.PNG)"
QString nameFilter(const QString& label, const QStringList& suffixes);

// Makes Return in `dialog`'s name field choose a whole path typed there (the
// functions above do this; for a dialog built elsewhere).
void acceptTypedPaths(QFileDialog* dialog);

} // namespace velmor
