// Legibility of the dialogs the studio opens through Qt itself (the file
// dialogs of import, export folder, logo and screenshot) and of the import
// error table: under the edition's application-wide style sheet, whose text
// is light, every label, button, field and list entry must stand out from
// its ground (a contrast ratio of at least 3; light grey on light reads
// about 1.5).
#include "app/import/medialinkdialog.h"
#include "app/veapplication.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/widget/filedialogs.h"
#include "widgetkit/contrast.h"
#include "widgetkit/filedialog.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

constexpr double kReadable = 3.0;

// The text-bearing parts of a dialog that must be legible, each with the
// area of its own picture that holds its text.
struct Part {
    QString name;
    QWidget* widget;
    QRect area; // null: the whole widget
};

QList<Part> textParts(QWidget* dialog)
{
    QList<Part> parts;
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(dialog) || !w->isEnabled() || w->width() < 4 || w->height() < 4)
            continue;
        const QString name = w->metaObject()->className() + QStringLiteral(" ") + w->objectName();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (!label->text().trimmed().isEmpty() && label->pixmap() == nullptr)
                parts.append({ name + " \"" + label->text() + "\"", w, QRect() });
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            if (!button->text().isEmpty())
                parts.append({ name + " \"" + button->text() + "\"", w, QRect() });
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            if (!edit->text().isEmpty() && !qobject_cast<QComboBox*>(edit->parentWidget()))
                parts.append({ name + " \"" + edit->text() + "\"", w, QRect() });
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            if (!combo->currentText().isEmpty())
                parts.append({ name + " \"" + combo->currentText() + "\"", w, QRect() });
        } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
            if (!view->model() || !view->isVisibleTo(dialog))
                continue;
            // The first rows' text, clear of the icon at the start.
            for (int row = 0; row < std::min(3, view->model()->rowCount(view->rootIndex())); ++row) {
                const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
                QRect rect = view->visualRect(index);
                if (rect.isEmpty() || index.data().toString().isEmpty())
                    continue;
                rect.setLeft(rect.left() + std::min(24, rect.width() / 3));
                parts.append({ name + " row \"" + index.data().toString() + "\"", view->viewport(), rect });
            }
        }
    }
    return parts;
}

// Checks every part of the dialog on screen and saves its picture.
void expectLegible(QWidget* dialog, const QString& shot, int leastParts = 3)
{
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QTest::qWait(200);
    EXPECT_FALSE(vetest::saveScreenshot(dialog, shot).isEmpty());
    const QList<Part> parts = textParts(dialog);
    EXPECT_GE(parts.size(), leastParts) << shot.toStdString();
    // The whole dialog as drawn, so that a part on a transparent ground is
    // seen on what lies behind it.
    const QImage picture = dialog->grab().toImage();
    for (const Part& part : parts) {
        const QRect local = part.area.isNull() ? part.widget->rect() : part.area;
        const QRect area(part.widget->mapTo(dialog, local.topLeft()), local.size());
        const vetest::TextContrast c = vetest::textContrast(picture, area);
        EXPECT_GE(c.ratio, kReadable) << shot.toStdString() << ": " << part.name.toStdString() << " text "
                                      << c.text.name().toStdString() << " on " << c.ground.name().toStdString();
    }
}

// A widget file dialog as the studio's dialogs ask with, at a size that
// shows its parts.
void prepareDialog(QFileDialog& dialog, QFileDialog::FileMode mode, QFileDialog::AcceptMode accept)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(mode);
    dialog.setAcceptMode(accept);
    dialog.resize(800, 500);
}

class DialogContrast : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto* language = velmor::VeLanguageManager::instance();
        language->setLanguagePath(VeApplication::editionLanguageFolder());
        language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    }
    void SetUp() override
    {
        // The application-wide sheet, as the studio sets it at start-up.
        QString sheet;
        for (const QString& name : VeApplication::editionStyleSheets())
            sheet += velmor::VeQssManager::instance()->getQssByFileName(name);
        ASSERT_FALSE(sheet.isEmpty());
        qApp->setStyleSheet(sheet);
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkdir("clips");
        for (const char* name : { "VID_0001.mp4", "VID_0002.mp4", "IMG_0003.jpg" }) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    void TearDown() override { qApp->setStyleSheet(QString()); }

    QTemporaryDir dir;
};

} // namespace

TEST_F(DialogContrast, QtFileDialogsAreLegible)
{
    struct Case {
        const char* shot;
        QFileDialog::FileMode mode;
        QFileDialog::AcceptMode accept;
    };
    // Import (open files), export and calibration folders (directory), the
    // screenshot (save).
    const Case cases[] = {
        { "dialog_file_open", QFileDialog::ExistingFiles, QFileDialog::AcceptOpen },
        { "dialog_file_folder", QFileDialog::Directory, QFileDialog::AcceptOpen },
        { "dialog_file_save", QFileDialog::AnyFile, QFileDialog::AcceptSave },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        QFileDialog dialog(nullptr, "Select a file", dir.path());
        prepareDialog(dialog, c.mode, c.accept);
        dialog.selectFile(dir.filePath("VID_0001.mp4"));
        expectLegible(&dialog, c.shot);
        dialog.close();
    }
}

TEST_F(DialogContrast, ImportErrorTableIsLegible)
{
    MediaLinkDialog dialog;
    dialog.addMetaErrFiles({ dir.filePath("VID_0001.mp4"), dir.filePath("VID_0002.mp4"), dir.filePath("IMG_0003.jpg") });
    expectLegible(&dialog, "dialog_import_error_table");
    // The table's own rows and header, each checked on its pixels.
    QTableView* table = dialog.table();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->model()->rowCount(), 3);
    const QImage rows = table->viewport()->grab().toImage();
    for (int row = 0; row < 3; ++row) {
        const QRect rect = table->visualRect(table->model()->index(row, 0));
        EXPECT_GE(vetest::textContrast(rows, rect).ratio, kReadable) << row;
    }
}

// The boxes a file dialog puts up itself (a typed name that does not exist,
// a file to save that exists already) are as legible as the dialog.
TEST_F(DialogContrast, AFileDialogsOwnBoxesAreLegible)
{
    struct Case {
        const char* shot;
        QFileDialog::FileMode mode;
        QFileDialog::AcceptMode accept;
        const char* typed;
    };
    const Case cases[] = {
        { "dialog_file_not_found", QFileDialog::ExistingFiles, QFileDialog::AcceptOpen, "absent.mp4" },
        { "dialog_file_replace", QFileDialog::AnyFile, QFileDialog::AcceptSave, "IMG_0003.jpg" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        QFileDialog dialog(nullptr, "Select a file", dir.path());
        prepareDialog(dialog, c.mode, c.accept);
        bool boxSeen = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == &dialog && !boxSeen) {
                auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (field && field->text() != c.typed) {
                    field->setText(c.typed);
                    QTimer::singleShot(0, &dialog, [field] { QTest::keyClick(field, Qt::Key_Return); });
                }
                return;
            }
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || boxSeen) {
                return;
            }
            boxSeen = true;
            poll.stop();
            expectLegible(box, c.shot, 2); // its text and a button at least
            box->reject();
            QTimer::singleShot(0, &dialog, [&dialog] { dialog.reject(); });
        });
        poll.start();
        dialog.exec();
        poll.stop();
        EXPECT_TRUE(boxSeen) << "the dialog put up no box";
    }
}

// The completion list under a file dialog's name field (a window of its own,
// outside the dialog) is as legible as the dialog's own list.
TEST_F(DialogContrast, AFileDialogsCompletionListIsLegible)
{
    QFileDialog dialog(nullptr, "Select a file", dir.path());
    prepareDialog(dialog, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen);
    velmor::acceptTypedPaths(&dialog);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(vetest::folderListed(&dialog));
    QTest::keyClicks(field, "VID");
    QCompleter* completer = field->completer();
    ASSERT_NE(completer, nullptr);
    QAbstractItemView* list = completer->popup();
    ASSERT_TRUE(QTest::qWaitFor([list] { return list->isVisible() && list->model()->rowCount() >= 2; }, vetest::kFolderListedMs));
    QTest::qWait(200);
    EXPECT_FALSE(vetest::saveScreenshot(list, "dialog_file_completion_list").isEmpty());
    const QImage picture = list->viewport()->grab().toImage();
    for (int row = 0; row < 2; ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        QRect rect = list->visualRect(index);
        rect.setLeft(rect.left() + std::min(24, rect.width() / 3));
        const vetest::TextContrast c = vetest::textContrast(picture, rect);
        EXPECT_GE(c.ratio, kReadable) << index.data().toString().toStdString() << " text " << c.text.name().toStdString()
                                      << " on " << c.ground.name().toStdString();
    }
    completer->popup()->hide();
    dialog.reject();
}
