#pragma once
// One project card built from child widgets: picture, name, a translucent
// highlight for the active card and an inline name editor that commits a new
// name. The start page paints its cards with the list delegate instead; this
// card is for owners that want real widgets per project.

#include "app/project/data/sourceinfo.h"

#include <QLineEdit>
#include <QPixmap>
#include <QUuid>
#include <QWidget>
#include <memory>

class QLabel;

// The inline name editor: a double click selects nothing, losing the focus
// commits.
class ProjectNameEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit ProjectNameEdit(QWidget* parent = nullptr);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

class ProjectListWidgetCellPrivate;

class ProjectListWidgetCell : public QWidget {
    Q_OBJECT
public:
    explicit ProjectListWidgetCell(QWidget* parent = nullptr);
    ~ProjectListWidgetCell() override;

    void setFileName(const QString& name);
    QString getFileName() const;
    // EM_PROJECTDATA_STATUS; `path` is the thumbnail of a status-0 project.
    void setProjectStatus(int status, QString path);
    int getProjectStatus() const;
    void setProjectUuid(QUuid uuid);
    QUuid getProjectUuid() const;
    void updateThumbnail(const QPixmap& picture, SourceInfo::OrvaneMedia kind);
    QPixmap getThumbnail() const;
    bool isThumbnailUpdated() const;
    void setSourceIndex(int index);
    int getSourceIndex() const;
    void setMediaType(SourceInfo::MediaType type);
    SourceInfo::MediaType getMediaType() const;
    void setActive(bool active);
    bool isActive() const;
    void setEdit(bool edit);

    QLabel* imageLabel() const;
    QLabel* nameLabel() const;
    ProjectNameEdit* nameEdit() const;

    // The picture fitted into a canvas of `canvas` size on black.
    static QImage fitPicture(const QPixmap& picture, const QSize& canvas);

signals:
    void projectNameChanged(QString name);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<ProjectListWidgetCellPrivate> d;
};
