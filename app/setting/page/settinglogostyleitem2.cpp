#include "app/setting/page/settinglogostyleitem2.h"

#include "app/project/projectmanager.h"
#include "app/setting/page/pageform.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/velog.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/qt_utils/picturebudget.h"
#include "external/qt_module/basewidget/widget/filedialogs.h"

#include <QFileDialog>
#include <QFont>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QListView>
#include <QListWidgetItem>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

namespace {

const char* const kModule = "SettingLogoStyle";
const QString kNoneIcon = QStringLiteral(":/images/images/setting/Orvane/icon_none.svg");
const QString kAddIcon = QStringLiteral(":/images/images/setting/Orvane/icon_add.svg");
const QString kDeleteIcon = QStringLiteral(":/images/images/setting/Orvane/icon_delete.svg");
constexpr int kCircle = 71; // the square spans 72 px: corners 71 px apart
constexpr int kThumbnailSide = 144; // the circle at twice its size, for dense screens

QStringList builtInStyles(bool thumbnails)
{
    const bool oem = VePublicFunc::isDremi360Project();
    const QString folder = oem ? QStringLiteral(":/images/images/setting/Dremi360/")
                               : QStringLiteral(":/images/images/setting/Orvane/");
    QStringList paths { QString() };
    for (int i = 1; i <= (oem ? 3 : 6); ++i) {
        paths << folder + QStringLiteral("logo_style%1%2.png").arg(i).arg(thumbnails ? "_thumbnail" : "");
    }
    return paths;
}

} // namespace

// ------------------------------------------------------------------ model

SettingLogoStyleModel::SettingLogoStyleModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int SettingLogoStyleModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_standard.size() + m_custom.size() + 1;
}

QVariant SettingLogoStyleModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= rowCount()) {
        return QVariant();
    }
    const bool isStandard = row < m_standard.size();
    const bool isAdd = row == rowCount() - 1;
    const bool isCustom = !isStandard && !isAdd;
    const LogoInfo* info = isStandard ? &m_standard.at(row) : isCustom ? &m_custom.at(row - m_standard.size()) : nullptr;
    switch (role) {
    case Qt::ToolTipRole: {
        QString tip = isCustom ? QFileInfo(info->path).fileName() : QString();
        if (info && info->fault != 0) {
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n"))
                + SettingLogoStyleItem2::faultText(info->fault, info->size);
        }
        return tip;
    }
    case FaultRole:
        return info ? SettingLogoStyleItem2::faultText(info->fault, info->size) : QString();
    case PathRole:
        return info ? info->path : QString();
    case DeletableRole:
        return isCustom;
    case AddRole:
        return isAdd;
    case ThumbnailRole:
        return info ? info->pixmap : QPixmap(kAddIcon);
    case NameRole:
        if (isAdd) {
            return settingPage2::tr_key("Setting_Logo_StyleCustom");
        }
        if (isCustom) {
            return settingPage2::tr_key("Setting_Logo_StyleCustom") + QString::number(row - m_standard.size() + 1);
        }
        if (info->path.isEmpty()) {
            return settingPage2::tr_key("Setting_Logo_StyleNone");
        }
        return settingPage2::tr_key("Setting_Logo_Style") + QString::number(row);
    default:
        return 0;
    }
}

bool SettingLogoStyleModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    return QAbstractListModel::setData(index, value, role);
}

QPixmap SettingLogoStyleModel::thumbnailOf(const QString& path)
{
    // The program's own pictures, small and known.
    return QPixmap(path);
}

void SettingLogoStyleModel::requestThumbnail(const QString& path)
{
    // A custom logo is any file the user picked or the project names: it is
    // decoded on the pool, scaled to the circle, as a logo (the rule and the
    // budget the renderer applies). Until then, and for good when it is
    // refused or does not decode, the entry shows the empty circle, and one
    // that cannot be drawn is marked; the entry itself stays. The watcher is
    // a child of the model and goes with it when the model goes first; the read
    // throws nothing, so its result never rethrows on this thread.
    auto* watcher = new QFutureWatcher<LogoPicture>(this);
    connect(watcher, &QFutureWatcher<LogoPicture>::finished, this, [this, watcher, path] {
        const LogoPicture logo = watcher->result();
        watcher->deleteLater();
        const QPixmap pixmap = logo.image.isNull() ? QPixmap() : QPixmap::fromImage(logo.image);
        for (int i = 0; i < m_custom.size(); ++i) {
            if (m_custom.at(i).path == path) {
                if (!pixmap.isNull()) {
                    m_custom[i].pixmap = pixmap;
                }
                m_custom[i].fault = logo.fault;
                m_custom[i].size = logo.size;
                const QModelIndex changed = index(m_standard.size() + i);
                emit dataChanged(changed, changed, { ThumbnailRole, FaultRole, Qt::ToolTipRole });
            }
        }
    });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
        [path] { return readLogoPicture(path, QSize(kThumbnailSide, kThumbnailSide)); }));
}

void SettingLogoStyleModel::updateStandardData(const QStringList& paths, const QStringList& thumbnails)
{
    beginResetModel();
    m_standard.clear();
    const int n = std::min(paths.size(), thumbnails.size());
    for (int i = 0; i < n; ++i) {
        m_standard.append({ paths.at(i), paths.at(i).isEmpty() ? QPixmap(kNoneIcon) : thumbnailOf(thumbnails.at(i)) });
    }
    endResetModel();
}

void SettingLogoStyleModel::updateStandardData(const QStringList& paths)
{
    updateStandardData(paths, paths);
}

void SettingLogoStyleModel::updateCustomData(const QStringList& paths)
{
    beginResetModel();
    m_custom.clear();
    for (const QString& path : paths) {
        m_custom.append({ path, QPixmap() });
    }
    endResetModel();
    for (const QString& path : paths) {
        requestThumbnail(path);
    }
}

void SettingLogoStyleModel::writeProject(const QStringList& customLogos)
{
    ProjectManager* projects = ProjectManager::instance();
    ProjectData data = projects->curProjDataCopy();
    data.vecCustomLogo = customLogos;
    projects->udpateOneProjData(data, data.uuid);
}

void SettingLogoStyleModel::addCustomData(const QString& path)
{
    beginResetModel();
    m_custom.append({ path, QPixmap() });
    endResetModel();
    requestThumbnail(path);
    QStringList logos = ProjectManager::instance()->curProjDataCopy().vecCustomLogo;
    logos << path;
    writeProject(logos);
}

void SettingLogoStyleModel::removeCustomData(int row)
{
    const int custom = row - m_standard.size();
    if (custom < 0 || custom >= m_custom.size()) {
        return;
    }
    const QString path = m_custom.at(custom).path;
    beginResetModel();
    m_custom.remove(custom);
    endResetModel();
    applyRemoveCustom(path);
}

void SettingLogoStyleModel::removeCustomData(const QString& path)
{
    for (int i = 0; i < m_custom.size(); ++i) {
        if (m_custom.at(i).path == path) {
            removeCustomData(m_standard.size() + i);
            return;
        }
    }
}

void SettingLogoStyleModel::applyRemoveCustom(const QString& path)
{
    QStringList logos = ProjectManager::instance()->curProjDataCopy().vecCustomLogo;
    logos.removeOne(path);
    writeProject(logos);
}

QModelIndex SettingLogoStyleModel::getIndex(const QString& path) const
{
    for (int i = 0; i < m_standard.size(); ++i) {
        if (m_standard.at(i).path == path) {
            return index(i);
        }
    }
    for (int i = 0; i < m_custom.size(); ++i) {
        if (m_custom.at(i).path == path) {
            return index(m_standard.size() + i);
        }
    }
    return QModelIndex();
}

SettingLogoStyleModel::LogoInfo* SettingLogoStyleModel::logoInfo(int row)
{
    if (row >= 0 && row < m_standard.size()) {
        return &m_standard[row];
    }
    const int custom = row - m_standard.size();
    return custom >= 0 && custom < m_custom.size() ? &m_custom[custom] : nullptr;
}

void SettingLogoStyleModel::flush()
{
    beginResetModel();
    endResetModel();
}

void SettingLogoStyleModel::setFault(const QString& path, int fault, const QSize& size)
{
    auto mark = [&](QVector<LogoInfo>& entries, int first) {
        for (int i = 0; i < entries.size(); ++i) {
            LogoInfo& info = entries[i];
            if (info.path == path && (info.fault != fault || info.size != size)) {
                info.fault = fault;
                info.size = size;
                const QModelIndex changed = index(first + i);
                emit dataChanged(changed, changed, { FaultRole, Qt::ToolTipRole });
            }
        }
    };
    mark(m_standard, 0);
    mark(m_custom, m_standard.size());
}

// ------------------------------------------------------------------ delegate

SettingLogoStyleItemDelegate::SettingLogoStyleItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

void SettingLogoStyleItemDelegate::init()
{
    QWidget* main = VeApplication::instance() ? VeApplication::instance()->getMainWindow() : nullptr;
    m_deleteIcon = VePublicFunc::getSvgPixmap(kDeleteIcon, float(VePublicFunc::getScreenScale(main)));
}

QRect SettingLogoStyleItemDelegate::circleRect(const QRect& r)
{
    const int left = r.left() + int(std::ceil((r.right() - r.left() - kCircle) / 2.0));
    return QRect(QPoint(left, r.top()), QPoint(left + kCircle, r.top() + kCircle));
}

QRect SettingLogoStyleItemDelegate::deleteBand(const QRect& r)
{
    const QRect c = circleRect(r);
    return QRect(QPoint(c.left(), c.top() + 51), QPoint(c.right(), c.top() + 71));
}

QRect SettingLogoStyleItemDelegate::faultBadge(const QRect& r)
{
    const QRect c = circleRect(r);
    return QRect(c.right() - 19, c.top() + 1, 18, 18);
}

void SettingLogoStyleItemDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid()) {
        return;
    }
    const QRect circle = circleRect(option.rect);
    const QRect band = deleteBand(option.rect);
    const bool custom = index.data(SettingLogoStyleModel::DeletableRole).toBool();
    const bool hovered = (option.state & QStyle::State_MouseOver) && custom;
    bool inBand = false;
    if (hovered && option.widget) {
        inBand = band.contains(option.widget->mapFromGlobal(QCursor::pos()));
    }
    painter->save();
    painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0xFF, 0xFF, 0xFF, 0x1A));
    painter->drawEllipse(circle);

    QPainterPath clip;
    clip.addEllipse(circle);
    painter->setClipPath(clip);
    const QPixmap thumb = index.data(SettingLogoStyleModel::ThumbnailRole).value<QPixmap>();
    if (!thumb.isNull()) {
        if (thumb.width() < circle.width()) {
            const QSize size = thumb.size() / thumb.devicePixelRatio();
            QRect target(QPoint(), size);
            target.moveCenter(circle.center());
            painter->drawPixmap(target, thumb);
        } else {
            painter->drawPixmap(circle, thumb);
        }
    }
    if (hovered) {
        painter->fillRect(band, inBand ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x45, 0x3A, 0x99));
        if (!m_deleteIcon.isNull()) {
            painter->drawPixmap(QRect(band.center().x() - 10, band.top(), 20, 20), m_deleteIcon);
        }
    }
    painter->setClipping(false);

    const bool isAdd = index.data(SettingLogoStyleModel::AddRole).toBool();
    if ((option.state & QStyle::State_Selected) && !isAdd) {
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(hovered && inBand ? QColor(0xFF, 0x45, 0x3A) : QColor(0x1D, 0xD6, 0xB7), 2));
        painter->drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
    if (!index.data(SettingLogoStyleModel::FaultRole).toString().isEmpty()) {
        // A logo that cannot be drawn: a red badge with "!" on the circle's
        // upper right (its tool tip says why).
        painter->save();
        const QRect badge = faultBadge(option.rect);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xFF, 0x45, 0x3A));
        painter->drawEllipse(badge);
        QFont font = painter->font();
        font.setBold(true);
        font.setPixelSize(13);
        painter->setFont(font);
        painter->setPen(Qt::white);
        painter->drawText(badge, Qt::AlignCenter, QStringLiteral("!"));
        painter->restore();
    }
    painter->setPen(QColor(0xFF, 0xFF, 0xFF, 0x99));
    const QRect text(option.rect.left(), option.rect.top() + 71, option.rect.width(), option.rect.height() - 71);
    painter->drawText(text, Qt::AlignCenter, index.data(SettingLogoStyleModel::NameRole).toString());
    painter->restore();
}

QSize SettingLogoStyleItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(79, 93);
}

bool SettingLogoStyleItemDelegate::editorEvent(
    QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() == QEvent::MouseMove) {
        emit s_itemMove(index);
    } else if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const bool custom = index.data(SettingLogoStyleModel::DeletableRole).toBool();
        if (custom && mouse->button() == Qt::LeftButton && deleteBand(option.rect).contains(mouse->pos())) {
            emit s_deleteClicked(index);
        } else {
            emit s_itemClicked(index);
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

QString SettingLogoStyleItemDelegate::displayText(const QVariant&, const QLocale&) const
{
    return QString();
}

// ------------------------------------------------------------------ row

SettingLogoStyleItem2::SettingLogoStyleItem2(QWidget* parent)
    : AttribItemBase(parent)
{
    setObjectName(QStringLiteral("SettingLogoStyleItem2Class"));
    setWindowTitle(QStringLiteral("SettingLogoStyleItem2"));
    resize(288, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(8);
    layout->setContentsMargins(8, 8, 8, 8);
    m_view = new QListView(this);
    m_view->setObjectName(QStringLiteral("listView"));
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_comment = new QLabel(this);
    m_comment->setObjectName(QStringLiteral("commentLabel"));
    layout->addWidget(m_view);
    layout->addWidget(m_comment);
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(QStringLiteral("settinglogoitem.qss")));

    m_model = new SettingLogoStyleModel(this);
    m_view->setModel(m_model);
    m_delegate = new SettingLogoStyleItemDelegate(this);
    m_view->setItemDelegate(m_delegate);
    connect(m_delegate, &SettingLogoStyleItemDelegate::s_itemClicked, this, &SettingLogoStyleItem2::slot_itemClicked);
    connect(m_delegate, &SettingLogoStyleItemDelegate::s_itemMove, this, &SettingLogoStyleItem2::slot_itemMove);
    connect(
        m_delegate, &SettingLogoStyleItemDelegate::s_deleteClicked, this, &SettingLogoStyleItem2::slot_deleteClicked);
    m_view->setSpacing(8);
    m_view->setViewMode(QListView::IconMode);
    m_view->setResizeMode(QListView::Adjust);
    m_view->setMouseTracking(true);
    m_view->setMovement(QListView::Static);

    m_model->updateStandardData(builtInStyles(false), builtInStyles(true));
    m_model->updateCustomData(ProjectManager::instance()->curProjDataCopy().vecCustomLogo);
    connect(VeSignaler::instance(), &VeSignaler::sig_addLogo, this, &SettingLogoStyleItem2::slog_addLogo);
    connect(VeSignaler::instance(), &VeSignaler::sig_deleteLogo, this, &SettingLogoStyleItem2::slog_deleteLogo);
    // Emitted on the render thread: queued to this row.
    connect(VeSignaler::instance(), &VeSignaler::sig_logoRead, this, &SettingLogoStyleItem2::slot_logoRead,
        Qt::QueuedConnection);
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

SettingLogoStyleItem2::~SettingLogoStyleItem2()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void SettingLogoStyleItem2::init()
{
    m_delegate->init();
}

void SettingLogoStyleItem2::setCurrentFile(const QString& path, bool notify)
{
    m_currentFile = path;
    reselectCurrent();
    if (notify) {
        emit s_attribChanged(0, path, 0);
    }
}

void SettingLogoStyleItem2::reselectCurrent()
{
    const QModelIndex index = m_model->getIndex(m_currentFile);
    if (index.isValid()) {
        m_view->setCurrentIndex(index);
    } else {
        m_view->clearSelection();
        m_view->setCurrentIndex(QModelIndex());
    }
}

void SettingLogoStyleItem2::reselectLater()
{
    QTimer::singleShot(100, this, [this] { reselectCurrent(); });
}

void SettingLogoStyleItem2::adjustSize()
{
    m_view->scrollToTop();
    m_view->doItemsLayout();
    const QRect last = m_view->visualRect(m_model->index(m_model->rowCount() - 1));
    m_view->setFixedHeight(last.bottom() + 10);
    AttribItemBase::adjustSize();
    setFixedHeight(m_view->height() + m_comment->sizeHint().height() + 8 * 3);
    if (QListWidgetItem* item = listWidgetItem()) {
        item->setData(Qt::SizeHintRole, QSize(width(), height()));
    }
}

int SettingLogoStyleItem2::getFileIndex(const QString& path) const
{
    const QModelIndex index = m_model->getIndex(path);
    return index.isValid() ? index.row() : -1;
}

QString SettingLogoStyleItem2::faultText(int fault, const QSize& size)
{
    auto text = [](const char* key) { return settingPage2::tr_key(key); };
    switch (fault) {
    case LogoPicture::Fine:
        return QString();
    case LogoPicture::Unopened:
        return text("Setting_Logo_Reason_Unopened");
    case LogoPicture::FileTooLarge:
        return text("Setting_Logo_Reason_File_Size").arg(velmor::kMaxPictureFileBytes / (1024 * 1024));
    case LogoPicture::NotAPicture:
        return text("Setting_Logo_Reason_Format");
    case LogoPicture::TooManyPixels:
        return text("Setting_Logo_Reason_Pixels").arg(size.width()).arg(size.height()).arg(kLogoMaxSide);
    case LogoPicture::TooCostly:
        return text("Setting_Logo_Reason_Memory")
            .arg(size.width())
            .arg(size.height())
            .arg(kLogoDecodeBudget / (1024 * 1024));
    case LogoPicture::Damaged:
        return text("Setting_Logo_Reason_Damaged");
    default:
        return text("Setting_Logo_Reason_Graphics");
    }
}

QString SettingLogoStyleItem2::checkLogoFile(const QString& path)
{
    // The header decides, before anything is decoded: the renderer decodes
    // the logo scaled to the size it is drawn at, within the logo budget.
    const LogoPicture logo = checkLogoPicture(path);
    if (logo.fault == LogoPicture::Fine) {
        return QString();
    }
    logW(kModule, __FUNCTION__, __LINE__, "logo image %s refused: %s\n", path.toUtf8().constData(),
        logo.why.toUtf8().constData());
    return settingPage2::tr_key("Setting_Logo_File_Refused").arg(faultText(logo.fault, logo.size));
}

bool SettingLogoStyleItem2::addPickedFile(const QString& path)
{
    const QString refused = checkLogoFile(path);
    if (!refused.isEmpty()) {
        VePublicFunc::information(settingPage2::tr_key("Prompt"), refused, this);
        reselectLater();
        return false;
    }
    // A file already listed is only chosen: no second entry, no addition step.
    if (!m_model->getIndex(path).isValid()) {
        m_model->addCustomData(path);
        adjustSize();
        emit VeSignaler::instance()->sig_manualAddLogo(path);
    }
    setCurrentFile(path, true);
    return true;
}

void SettingLogoStyleItem2::slot_logoRead(const QString& path, int fault, const QSize& size)
{
    m_model->setFault(path, fault, size);
    if (fault == LogoPicture::Fine) {
        m_toldNotDrawn.remove(path); // told again should it break once more
        return;
    }
    if (m_toldNotDrawn.contains(path)) {
        return;
    }
    m_toldNotDrawn.insert(path);
    const QString name = path.startsWith(QLatin1Char(':')) ? path : QFileInfo(path).fileName();
    VePublicFunc::showInformation(settingPage2::tr_key("Setting_Logo_Not_Drawn").arg(name, faultText(fault, size)));
}

void SettingLogoStyleItem2::slot_itemClicked(const QModelIndex& index)
{
    if (!index.isValid()) {
        return;
    }
    if (index.data(SettingLogoStyleModel::AddRole).toBool()) {
        const QString path = velmor::getOpenFileName(this, settingPage2::tr_key("Import_Select_a_file"),
            QString(), velmor::nameFilter(tr("Image file"), { "jpg", "jpeg", "png" }));
        if (path.isEmpty()) {
            reselectLater();
            return;
        }
        addPickedFile(path);
        return;
    }
    setCurrentFile(index.data(SettingLogoStyleModel::PathRole).toString(), true);
}

void SettingLogoStyleItem2::slot_itemMove(const QModelIndex& index)
{
    m_view->update(index);
}

void SettingLogoStyleItem2::slot_deleteClicked(const QModelIndex& index)
{
    const QStringList styles {
        QStringLiteral("background-color:#CE351A; border: 1px solid #CE351A; border-radius:2px; color:#F0F0F0; "
                       "font-size:12px; font-weight:400;"),
        QStringLiteral("background-color:transparent; border: 1px solid #545454; border-radius:2px; color:#BABABA; "
                       "font-size:12px; font-weight:400;"),
        QStringLiteral("background-color:transparent; border: 1px solid #545454; border-radius:2px; color:#BABABA; "
                       "font-size:12px; font-weight:400;"),
    };
    const int answer = VePublicFunc::question2(
        settingPage2::tr_key("Prompt"), settingPage2::tr_key("Setting_Logo_Delete_Ask"), this, 1, styles);
    if (answer != 1) {
        reselectLater();
        return;
    }
    const QString path = index.data(SettingLogoStyleModel::PathRole).toString();
    if (path == m_currentFile) {
        setCurrentFile(QString(), true);
    }
    m_model->removeCustomData(index.row());
    adjustSize();
    reselectCurrent();
    emit VeSignaler::instance()->sig_manualDeleteLogo(path);
}

void SettingLogoStyleItem2::slog_addLogo(const QString& path)
{
    m_model->addCustomData(path);
    adjustSize();
    reselectCurrent();
}

void SettingLogoStyleItem2::slog_deleteLogo(const QString& path)
{
    const int row = getFileIndex(path);
    if (row < 0 || !m_model->data(m_model->index(row), SettingLogoStyleModel::DeletableRole).toBool()) {
        return;
    }
    m_model->removeCustomData(row);
    adjustSize();
    reselectCurrent();
}

void SettingLogoStyleItem2::onLanguageChange()
{
    m_comment->setText(settingPage2::tr_key("Setting_Logo_StyleAnnonce"));
    m_model->flush();
    reselectCurrent();
}
