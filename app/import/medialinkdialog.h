#pragma once
// The modal dialog through which the import asks or tells the user about a
// group of files, listed as name, format and folder: linked files of one
// recording (merge or single import, optionally for the rest of the run),
// lost files, files with broken metadata, and files this machine cannot
// merge (which may still be imported singly).

#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QStringList>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;
class QWidget;

class MediaLinkModelPrivate;

class MediaLinkModel : public QAbstractTableModel, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit MediaLinkModel(QObject* parent = nullptr);
    ~MediaLinkModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void addFiles(const QStringList& files);
    void clearAll();
    void refresh();
    void onLanguageChange() override;

private:
    std::shared_ptr<MediaLinkModelPrivate> d;
};

class MediaLinkDialogPrivate;

class MediaLinkDialog : public QDialog, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit MediaLinkDialog(QWidget* parent = nullptr);
    ~MediaLinkDialog() override;

    void reset();
    void addFiles(const QStringList& files, const QString& name);
    void addLostFiles(const QStringList& files);
    void addMetaErrFiles(const QStringList& files);
    // Files of a camera family this edition does not import: the error mode
    // with its own text.
    void addUnsupportedCameraFiles(const QStringList& files);
    void addDeviceInsuffFiles(const QStringList& files);
    // -1 no answer, 0 combine, 1 single.
    int getCurImportType() const;
    bool isUseAll() const;
    void onLanguageChange() override;

    // The form's parts, for the panel's tests.
    QCheckBox* checkBox() const;
    QPushButton* singleButton() const;
    QPushButton* combineButton() const;
    QPushButton* closeButton() const;
    QLabel* titleLabel() const;
    QWidget* titleArea() const;
    QTableView* table() const;
    MediaLinkModel* model() const;

public slots:
    void onSingleBtnClicked();
    void onCombineBtnClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class MediaLinkDialogPrivate;
    std::shared_ptr<MediaLinkDialogPrivate> d;
};
