#pragma once
// The logo page's style list: circular thumbnails of "None", the edition's
// built-in logos, the project's custom logos (with a delete band on hover)
// and a last entry that adds a custom logo from an image file. A logo that
// cannot be drawn carries a mark, its tool tip says why, and the user is
// told once when the renderer leaves it out.

#include "app/processor/logopicture.h"
#include "app/setting/attrib/attribitembase.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QAbstractListModel>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QStyledItemDelegate>
#include <QVector>

class QLabel;
class QListView;

class SettingLogoStyleModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct LogoInfo {
        QString path; // resource path, file path, or empty for "None"
        QPixmap pixmap;
        int fault = 0; // why it cannot be drawn (LogoPicture::Fault); 0: it can
        QSize size; // the size its header claims, for the reason
    };
    enum Role {
        PathRole = 257,
        DeletableRole = 258,
        AddRole = 259,
        ThumbnailRole = 260,
        NameRole = 261,
        FaultRole = 262, // why the logo cannot be drawn; empty when it can
    };

    explicit SettingLogoStyleModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    void updateStandardData(const QStringList& paths, const QStringList& thumbnails);
    void updateStandardData(const QStringList& paths);
    void updateCustomData(const QStringList& paths);
    // Appends the entry and the path to the current project's custom logos.
    void addCustomData(const QString& path);
    void removeCustomData(int row);
    void removeCustomData(const QString& path);
    // Drops the path from the project's custom logos. Items that use it keep
    // their logo: the file is still where it was.
    void applyRemoveCustom(const QString& path);
    QModelIndex getIndex(const QString& path) const;
    LogoInfo* logoInfo(int row);
    void flush();
    // Marks (a fault) or clears (0) the entries of `path`.
    void setFault(const QString& path, int fault, const QSize& size);

    int standardCount() const { return m_standard.size(); }
    int customCount() const { return m_custom.size(); }

private:
    static QPixmap thumbnailOf(const QString& path);
    // Decodes a custom logo's thumbnail on the pool and hands it to its entries.
    void requestThumbnail(const QString& path);
    static void writeProject(const QStringList& customLogos);

    QVector<LogoInfo> m_standard;
    QVector<LogoInfo> m_custom;
};

class SettingLogoStyleItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit SettingLogoStyleItemDelegate(QObject* parent = nullptr);

    // Loads the delete icon at the main window's screen scale.
    void init();
    bool hasDeleteIcon() const { return !m_deleteIcon.isNull(); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;
    QString displayText(const QVariant& value, const QLocale& locale) const override;

    // The 72 px circle square of an entry and its delete band (the lower 20 px).
    static QRect circleRect(const QRect& option);
    static QRect deleteBand(const QRect& option);
    // The mark of a logo that cannot be drawn, on the circle's upper right.
    static QRect faultBadge(const QRect& option);

signals:
    void s_itemClicked(const QModelIndex& index);
    void s_itemMove(const QModelIndex& index);
    void s_deleteClicked(const QModelIndex& index);

private:
    QPixmap m_deleteIcon;
};

class SettingLogoStyleItem2 : public myWidget::AttribItemBase, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit SettingLogoStyleItem2(QWidget* parent = nullptr);
    ~SettingLogoStyleItem2() override;

    void init();
    QString getCurrentFile() const { return m_currentFile; }
    void setCurrentFile(const QString& path, bool notify);
    void adjustSize();
    int getFileIndex(const QString& path) const;
    void onLanguageChange() override;

    SettingLogoStyleModel* model() const { return m_model; }
    SettingLogoStyleItemDelegate* delegate() const { return m_delegate; }
    QListView* listView() const { return m_view; }

    // Images larger than this or that do not decode are refused as logos.
    static constexpr int kMaxLogoSide = kLogoMaxSide;
    static constexpr qint64 kMaxLogoBytes = 64 * 1024 * 1024;
    // Empty when the file's header makes it usable as a logo, else the
    // message that refuses it, naming the reason.
    static QString checkLogoFile(const QString& path);
    // The reason a logo cannot be drawn (LogoPicture::Fault, and the size
    // its header claims), as the user reads it; empty for 0.
    static QString faultText(int fault, const QSize& size);
    // Adds (unless listed) and chooses a picked image file, as the add entry does
    // after its file dialog; false, with a message, when the file is refused.
    bool addPickedFile(const QString& path);

public slots:
    void slot_itemClicked(const QModelIndex& index);
    void slot_itemMove(const QModelIndex& index);
    void slot_deleteClicked(const QModelIndex& index);
    void slog_addLogo(const QString& path);
    void slog_deleteLogo(const QString& path);
    // The renderer read the logo at `path`: marks it or clears its mark, and
    // tells the user once that it is left out.
    void slot_logoRead(const QString& path, int fault, const QSize& size);

private:
    void reselectCurrent();
    void reselectLater();

    QListView* m_view = nullptr;
    QLabel* m_comment = nullptr;
    SettingLogoStyleModel* m_model = nullptr;
    SettingLogoStyleItemDelegate* m_delegate = nullptr;
    QString m_currentFile;
    QSet<QString> m_toldNotDrawn; // logos the user was told are left out
};
