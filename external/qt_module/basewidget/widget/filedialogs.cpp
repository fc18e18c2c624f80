#include "external/qt_module/basewidget/widget/filedialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace velmor {

namespace {

const char kTypedPathAcceptName[] = "velmor_typedPathAccept";
const char kCompletionListName[] = "velmor_fileDialogCompletions";

// The path a name field's text stands for when it is one whole path: an
// absolute path, a "file://" address or a path below the dialog's folder; a
// list of quoted names or an empty field is left to the dialog.
QString typedPath(const QFileDialog* dialog, QString text)
{
    text = text.trimmed();
    if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"') && text.count('"') == 2) {
        text = text.mid(1, text.size() - 2);
    }
    if (text.isEmpty() || text.contains('"')) {
        return QString();
    }
    if (text.startsWith(QLatin1String("file://"))) {
        text = QUrl(text).toLocalFile();
        if (text.isEmpty()) {
            return QString();
        }
    }
    if (text.startsWith(QLatin1String("~/"))) {
        text = QDir::homePath() + text.mid(1);
    }
    if (!QDir::isAbsolutePath(text)) {
        text = dialog->directory().absoluteFilePath(text);
    }
    return QDir::cleanPath(text);
}

// The paths of the names in the name field: one name, or a list of quoted
// names as the dialog writes a selection of several, each below the
// dialog's folder unless it is a whole path.
QStringList typedNames(const QFileDialog* dialog)
{
    const auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString text = field ? field->text().trimmed() : QString();
    QStringList names;
    if (text.contains('"')) {
        const QStringList parts = text.split('"');
        for (int i = 1; i < parts.size(); i += 2) { // the odd parts are quoted
            if (!parts.at(i).trimmed().isEmpty()) {
                names << parts.at(i);
            }
        }
    } else if (!text.isEmpty()) {
        names << text;
    }
    QStringList paths;
    for (QString name : names) {
        if (name.startsWith(QLatin1String("~/"))) {
            name = QDir::homePath() + name.mid(1);
        }
        const QString path = QDir::cleanPath(QDir::isAbsolutePath(name) ? name : dialog->directory().absoluteFilePath(name));
        if (!paths.contains(path)) {
            paths << path;
        }
    }
    return paths;
}

// Whether the dialog takes `path` as it is asked for: an existing file to
// open, an existing folder, or a file to save in an existing folder.
bool fits(const QFileDialog* dialog, const QString& path)
{
    const QFileInfo info(path);
    switch (dialog->fileMode()) {
    case QFileDialog::Directory:
    case QFileDialog::DirectoryOnly:
        return info.isDir();
    case QFileDialog::ExistingFile:
    case QFileDialog::ExistingFiles:
        return info.exists() && !info.isDir();
    case QFileDialog::AnyFile:
    default:
        return !info.isDir() && QFileInfo(info.absolutePath()).isDir();
    }
}

class TypedPathAccept : public QObject {
public:
    TypedPathAccept(QFileDialog* dialog, QLineEdit* field)
        : QObject(dialog)
        , m_dialog(dialog)
        , m_field(field)
    {
        setObjectName(QLatin1String(kTypedPathAcceptName));
        field->installEventFilter(this);
        watchPopup();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !m_dialog || !m_field) {
            return false;
        }
        if (m_dialog->isVisible() && QApplication::activeWindow() != m_dialog) {
            // The keys reach the dialog, so it is the window with the keys,
            // whether or not the display has said so (without a window
            // manager the keyboard may follow the pointer). Counted so, the
            // dialog leaves its name field alone while the user types:
            // otherwise it writes the names its list selects into the field.
            QApplication::setActiveWindow(m_dialog);
        }
        if (watched == m_field) {
            // The completion list that the next keys may bring up (the
            // dialog makes its completer anew when its model changes).
            watchPopup();
        }
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
            return false;
        }
        const QString path = typedPath(m_dialog, m_field->text());
        if (path.isEmpty() || !fits(m_dialog, path)) {
            return false;
        }
        // The completion list would take the Return (and with it the text):
        // it goes, and the dialog is given the path as if chosen in its list.
        if (QCompleter* completer = m_field->completer()) {
            if (completer->popup() && completer->popup()->isVisible()) {
                completer->popup()->hide();
            }
        }
        qInfo().noquote() << "file dialog: the typed path is chosen:" << path;
        QPointer<QFileDialog> dialog(m_dialog);
        dialog->setDirectory(QFileInfo(path).absolutePath());
        dialog->selectFile(path);
        if (dialog->fileMode() == QFileDialog::Directory || dialog->fileMode() == QFileDialog::DirectoryOnly) {
            // A folder typed whole is the answer, not a place to go into.
            m_field->setText(path);
        } else {
            m_field->setText(QFileInfo(path).fileName());
        }
        static_cast<QDialog*>(dialog.data())->accept(); // the file dialog checks it as its Open does
        return true;
    }

private:
    void watchPopup()
    {
        QCompleter* completer = m_field ? m_field->completer() : nullptr;
        QAbstractItemView* popup = completer ? completer->popup() : nullptr;
        if (popup && popup != m_popup) {
            m_popup = popup;
            // A window of its own, not one of the dialog's: the style sheets
            // reach it by this name.
            popup->setObjectName(QLatin1String(kCompletionListName));
            // Installed after the completer's own filter, so asked first.
            popup->installEventFilter(this);
        }
    }

    QPointer<QFileDialog> m_dialog;
    QPointer<QLineEdit> m_field;
    QPointer<QAbstractItemView> m_popup;
};

// Runs a dialog prepared by the callers below; false when it was cancelled.
// A `dir` that names a file (a proposed name) opens its folder with the name
// in the field, as Qt's static functions do.
bool run(QFileDialog& dialog, const QString& dir)
{
    const QFileInfo start(dir);
    if (!dir.isEmpty() && !start.isDir()) {
        dialog.setDirectory(start.absolutePath());
        dialog.selectFile(start.fileName());
    }
    acceptTypedPaths(&dialog);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace

QString nameFilter(const QString& label, const QStringList& suffixes)
{
    QStringList patterns;
    for (const QString& suffix : suffixes) {
        for (const QString& form : { suffix.toLower(), suffix.toUpper() }) {
            const QString pattern = QStringLiteral("*.") + form;
            if (!patterns.contains(pattern)) {
                patterns << pattern;
            }
        }
    }
    return QStringLiteral("%1 (%2)").arg(label, patterns.join(QLatin1Char(' ')));
}

void acceptTypedPaths(QFileDialog* dialog)
{
    if (!dialog || dialog->findChild<QObject*>(QLatin1String(kTypedPathAcceptName), Qt::FindDirectChildrenOnly)) {
        return;
    }
    // The widget dialog's name field (a native dialog has none to watch).
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (field) {
        new TypedPathAccept(dialog, field);
    }
}

QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    QFileDialog dialog(parent, caption, dir, filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (!run(dialog, dir)) {
        return QStringList();
    }
    // The dialog selects only the typed names its filter lists: the others
    // would be dropped without a word. Every name typed is the answer, so
    // that the caller tells those it cannot take, as when one comes alone.
    // A name the dialog selected is its own answer for it: once it has
    // taken a whole path typed, the field holds only the file's name while
    // the dialog may still show the folder it was in before.
    QStringList selected = dialog.selectedFiles();
    QStringList chosen;
    for (const QString& typed : typedNames(&dialog)) {
        const QString name = QFileInfo(typed).fileName();
        const auto same = std::find_if(selected.begin(), selected.end(),
            [&name](const QString& path) { return QFileInfo(path).fileName() == name; });
        const QString path = same == selected.end() ? typed : *same;
        if (same != selected.end()) {
            selected.erase(same);
        }
        if (!chosen.contains(path)) {
            chosen << path;
        }
    }
    for (const QString& path : selected) {
        if (!chosen.contains(path)) {
            chosen << path;
        }
    }
    return chosen;
}

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    QFileDialog dialog(parent, caption, dir, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return run(dialog, dir) ? dialog.selectedFiles().value(0) : QString();
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    QFileDialog dialog(parent, caption, dir, filter);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without a suffix gets the filter's first one before the
    // dialog asks whether to replace a file: the caller writes that name, and
    // a file standing there would be replaced without a question.
    const QRegularExpressionMatch first = QRegularExpression(QStringLiteral("\\*\\.(\\w+)")).match(filter);
    if (first.hasMatch()) {
        dialog.setDefaultSuffix(first.captured(1));
    }
    return run(dialog, dir) ? dialog.selectedFiles().value(0) : QString();
}

QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir, QFileDialog::Options options)
{
    QFileDialog dialog(parent, caption, dir);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(options);
    return run(dialog, dir) ? dialog.selectedFiles().value(0) : QString();
}

} // namespace velmor
