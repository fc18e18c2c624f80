#pragma once
// The widgets of one media item in the import panel's list: the cell
// (thumbnail, name, duration, file size), its hand-painted thumbnail, and a
// label that shows at most two lines, the second elided in the middle.

#include "app/import/importlisttypes.h"
#include "app/project/data/sourceinfo.h"

#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <memory>

class QHBoxLayout;

namespace myWidget {

class MultilineLabel : public QLabel {
    Q_OBJECT
public:
    explicit MultilineLabel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace myWidget

class ImportThumbnail : public QLabel {
    Q_OBJECT
public:
    explicit ImportThumbnail(QWidget* parent = nullptr);

    void setImportListType(_eImportListType type);
    void setSourceInfo(const SourceInfo& info);
    void setMediaType(SourceInfo::MediaType type);
    void setDuration(const QString& text);
    void setThumbnail(const QPixmap& picture, SourceInfo::OrvaneMedia kind, bool hasThumbnail, bool fromSaved);
    void setSelected(bool selected);

    // What is painted, for tests.
    const QPixmap& picture() const { return m_picture; }
    const QPixmap& typeIcon() const { return m_icon; }
    bool hasThumbnail() const { return m_hasThumbnail; }
    bool isSelected() const { return m_selected; }
    QString duration() const { return m_duration; }
    // The media-type icon's resource name for an item ("" when the type keeps the previous one).
    static QString typeIconName(const SourceInfo& info);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_type = IMPORT_LIST_LARGE;
    int m_mediaType = 0;
    QString m_duration;
    QPixmap m_icon;
    QPixmap m_picture;
    bool m_selected = false;
    bool m_hasThumbnail = false;
};

class ImportWidgetCellPrivate;

class ImportWidgetCell : public QWidget {
    Q_OBJECT
public:
    explicit ImportWidgetCell(QWidget* parent = nullptr);
    ~ImportWidgetCell() override;

    void setImportListType(_eImportListType type);
    int importListType() const { return m_type; }
    void setSourceInfo(const SourceInfo& info);
    void setSourceIndex(int index);
    int getSourceIndex() const;
    void setUuid(const QString& uuid);
    QString getUuid() const;
    void setFile(const QString& path);
    void setMediaType(SourceInfo::MediaType type);
    SourceInfo::MediaType getMediaType() const;
    void setDuration(double seconds);
    void setFileName(const QString& name);
    QString getFileName() const;
    void updateThumbnail(const QPixmap& picture, SourceInfo::OrvaneMedia kind, bool fromSaved);
    bool isThumbnailUpdated() const;
    void setActive(bool active);
    bool isActive() const { return m_active; }
    void setSelected(bool selected);
    // An item whose files are missing: the word "Missing" (in the current
    // language, looked up again by each call) over its thumbnail, and in its
    // tooltip after its name.
    void setMissing(bool missing);
    bool isMissing() const { return m_missing; }
    QLabel* missingLabel() const;

    QString durationText() const;
    QString sizeText() const;
    ImportThumbnail* thumbnail() const;

    // "%1B", "%1KB" or "%1MB" of a byte count.
    static QString sizeTextOf(qint64 bytes);
    // "hh:mm:ss", hours not limited to two digits.
    static QString durationTextOf(double seconds);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Re-polishes the name labels for the state set since they were styled.
    void restyleNames();
    friend class ImportWidgetCellPrivate;
    std::shared_ptr<ImportWidgetCellPrivate> d;
    int m_type = IMPORT_LIST_LARGE;
    bool m_active = false;
    bool m_activeStyled = false; // the labels carry the property of m_active
    bool m_restyleOwed = false; // their polish is older than the property
    bool m_missing = false;
};
