#pragma once
// A file dialog reads its folders on a thread of its own: its list and the
// completion of its name field know a name only once that thread has handed
// the folder over, which a loaded machine may take seconds to do. A name
// typed before then completes to nothing (the completion list never shows),
// so a test types only once the dialog has listed the folder.

#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

namespace vetest {

// As long as a loaded two-core machine may take to read a small folder.
constexpr int kFolderListedMs = 60000;

// The names the dialog's model lists in `folder`.
inline QStringList namesListedBy(QFileSystemModel* model, const QString& folder)
{
    QStringList names;
    const QModelIndex parent = model->index(folder);
    if (!parent.isValid()) {
        return names;
    }
    if (model->canFetchMore(parent)) {
        model->fetchMore(parent);
    }
    for (int row = 0; row < model->rowCount(parent); ++row) {
        names << model->index(row, 0, parent).data(QFileSystemModel::FileNameRole).toString();
    }
    return names;
}

// The names on disk the dialog lists in `folder`: its filter and its name
// filters applied as its model applies them.
inline QStringList namesToList(QFileSystemModel* model, const QString& folder)
{
    QDir dir(folder);
    dir.setFilter(model->filter() | QDir::NoDotAndDotDot);
    if (!model->nameFilterDisables()) {
        dir.setNameFilters(model->nameFilters());
    }
    return dir.entryList();
}

// Waits until `dialog` (a QFileDialog) has listed `folder` (by default the
// folder it shows) with every name on disk it lists there. Fails with the
// names still missing after `ms`.
inline ::testing::AssertionResult folderListed(
    QWidget* dialog, const QString& folder = QString(), int ms = kFolderListedMs)
{
    auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
    if (!fileDialog) {
        return ::testing::AssertionFailure() << "not a file dialog";
    }
    auto* model = fileDialog->findChild<QFileSystemModel*>();
    if (!model) {
        return ::testing::AssertionFailure() << "the file dialog has no folder model";
    }
    const QString path = QDir(folder.isEmpty() ? fileDialog->directory().absolutePath() : folder).absolutePath();
    QStringList missing;
    QElapsedTimer clock;
    clock.start();
    const bool listed = QTest::qWaitFor(
        [&] {
            const QStringList shown = namesListedBy(model, path);
            const QSet<QString> have(shown.begin(), shown.end());
            missing.clear();
            for (const QString& name : namesToList(model, path)) {
                if (!have.contains(name)) {
                    missing << name;
                }
            }
            return missing.isEmpty();
        },
        ms);
    if (listed) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the file dialog had not listed " << path.toStdString() << " after "
                                         << clock.elapsed() << " ms; missing: "
                                         << missing.join(", ").toStdString();
}

} // namespace vetest
