/*
 * Draws one item of the media list: a picture with type icon, duration badge and selection frame,
 * plus the file's name, length and size. The cell takes a source's data and hands it on to its
 * labels and to the thumbnail, which only stores what it is given and composes it in its own paint
 * event. The view type decides which half of the cell shows the name: the line under the picture,
 * or the column to its right in the list view. Pictures and icons are shared or shrunk before they
 * are kept, and restyling is put off until a cell is shown, so that long lists stay cheap. A
 * resize feeds back into the list, which is told the new size of the item.
 */
#include "app/import/importwidgetcell.h"

#include "app/import/importedlistwidget.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const char* const kIconFolder = ":/images/images/import/Orvane/";

// Room left free around the cell's contents; the default case is the large view. The picture
// limits below depend on these numbers.
QMargins cellMargins(int type)
{
    switch (type) {
    case IMPORT_LIST_GRID:
        return QMargins(0, 0, 0, 12);
    case IMPORT_LIST_LIST:
        return QMargins(4, 0, 0, 4);
    default:
        return QMargins(4, 0, 0, 8);
    }
}

// The largest picture a cell draws: the thumbnail of the large view (its
// cell less the margins, the name line and the gap above it).
constexpr int kLargestPictureWidth = 246;
// The height follows from the layout: a large cell 164 pixels high, less the bottom margin of 8,
// the name line of 18 and the gap of 4, leaves 134. Change these limits together with those
// values, or thumbnails are kept too small and look blurred when drawn.
constexpr int kLargestPictureHeight = 134;

// The icons every cell draws, rendered once and shared by all cells.
QPixmap sharedSvgPixmap(const QString& file)
{
    // Lives until the program ends and is never trimmed, which suits a small fixed set of icon
    // paths. There is no lock, so call this from the GUI thread only, where pixmaps belong anyway.
    // The returned copies share their pixel data.
    static QHash<QString, QPixmap> rendered;
    auto it = rendered.find(file);
    if (it == rendered.end()) {
        it = rendered.insert(file, VePublicFunc::getSvgPixmap(file, 2.0f));
    }
    return it.value();
}

// `picture` scaled down (aspect kept) to the least size that still covers
// the largest picture a cell draws at the screens' scale: a cell keeps no
// more than it can show.
QPixmap atDrawnSize(const QPixmap& picture)
{
    // A null picture has width and height 0, which the divisions below could not take.
    if (picture.isNull()) {
        return picture;
    }
    // The application's ratio is the highest among the screens, so a cell moved to a sharper
    // screen still has enough pixels.
    const qreal scale = qApp ? std::max<qreal>(1.0, qApp->devicePixelRatio()) : 1.0;
    // The larger ratio wins, so that both sides cover the target. At scale 1 a 1920 by 1080
    // picture gives max(246/1920, 134/1080) = 0.128 and becomes about 246 by 139.
    const double fit
        = std::max(kLargestPictureWidth * scale / picture.width(), kLargestPictureHeight * scale / picture.height());
    // The picture is already no larger than needed; enlarging it would cost memory and add no
    // detail.
    if (fit >= 1.0) {
        return picture;
    }
    const QSize size(
        std::max(1, int(std::ceil(picture.width() * fit))), std::max(1, int(std::ceil(picture.height() * fit))));
    // The size already has the picture's proportions, rounded up. Asking Qt to keep the aspect
    // again could shrink one side below what has to be covered.
    return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// ---------------------------------------------------------------------------

namespace myWidget {

MultilineLabel::MultilineLabel(QWidget* parent)
    : QLabel(parent)
{
}

// Draws the text in two lines at most. All of it is laid out first; with three or more lines, the
// first is drawn as it was broken and everything after it is squeezed into the second, elided in
// the middle so that the end of a file name stays readable. The base class is not called, so the
// label's alignment and word wrap settings do not affect the painting.
void MultilineLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QString content = text();
    QTextLayout layout(content, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int y = 0;
    QList<QTextLine> lines;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The width has to be set before the next line is created: it decides how much text this
        // line takes, and so where the next one starts.
        line.setLineWidth(width());
        line.setPosition(QPointF(0, y));
        y += int(line.height());
        lines.append(line);
    }
    layout.endLayout();
    if (lines.size() < 3) {
        layout.draw(&painter, QPointF(0, 0));
        return;
    }
    lines.first().draw(&painter, QPointF(0, 0));
    const int h = int(lines.first().height());
    // The rest starts right after the characters the first line took, so nothing is lost or shown
    // twice between the two lines.
    const QString rest = content.mid(lines.first().textLength());
    const QString elided = QFontMetrics(font()).elidedText(rest, Qt::ElideMiddle, width());
    painter.drawText(QRect(0, h, width(), h), elided, QTextOption());
}

} // namespace myWidget

// ---------------------------------------------------------------------------

ImportThumbnail::ImportThumbnail(QWidget* parent)
    : QLabel(parent)
{
}

// Only moves the icon and the badge at the next paint; no repaint is requested here.
void ImportThumbnail::setImportListType(_eImportListType type)
{
    m_type = type;
}

// Picks the icon by the first rule that matches: the capture mode, then the bracketed series, then
// the media type with the file suffix. The order matters, since a type 5 or 6 source would
// otherwise get its general icon before the narrower tests were tried. An unknown type gives an
// empty name.
QString ImportThumbnail::typeIconName(const SourceInfo& info)
{
    std::string capture = info.metadata ? info.metadata->captureMode : std::string();
    // The string may hold NUL characters, and std::string counts them when comparing: "interval"
    // followed by a NUL would not equal "interval". The text is therefore cut at the first one.
    const size_t nul = capture.find('\0');
    if (nul != std::string::npos) {
        capture.resize(nul);
    }
    if (capture == "interval") {
        return QStringLiteral("icon_phototimelapse.svg");
    }
    const QFileInfo file(info.file_name);
    const int type = info.media_type;
    // All three must hold: the base name starts with "aeb" in either case, the first stream lists
    // more than one file, and the type is 5 or 6. So "AEB_01.jpg" of type 5 with a single file
    // falls through to the HDR icon.
    if (file.baseName().startsWith(QLatin1String("aeb"), Qt::CaseInsensitive) && !info.stream_files.isEmpty()
        && info.stream_files.first().size() > 1 && (type == 5 || type == 6)) {
        return QStringLiteral("icon_aeb.svg");
    }
    switch (type) {
    case 2:
        return QStringLiteral("icon_video.svg");
    case 5:
    case 6:
        return QStringLiteral("icon_hdrphoto.svg");
    case 7:
    case 8:
        return QStringLiteral("icon_timelapse.svg");
    case 1:
    case 3:
    case 4:
    case 9:
    case 10: {
        // Lower case, so that "JPG" and "jpg" get the same icon. Suffixes not named below end at
        // the general photo icon.
        const QString suffix = file.suffix().toLower();
        if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) {
            return QStringLiteral("icon_photo_jpg.svg");
        }
        if (suffix == QLatin1String("dng")) {
            return type == 4 ? QStringLiteral("icon_dng8.svg") : QStringLiteral("icon_photo_dng.svg");
        }
        return QStringLiteral("icon_photo.svg");
    }
    default:
        return QString();
    }
}

void ImportThumbnail::setSourceInfo(const SourceInfo& info)
{
    m_mediaType = info.media_type;
    const QString name = typeIconName(info);
    // Without a matching icon the previous one is kept, or none is drawn if there was none.
    if (!name.isEmpty()) {
        m_icon = sharedSvgPixmap(QString::fromLatin1(kIconFolder) + name);
    }
}

void ImportThumbnail::setMediaType(SourceInfo::MediaType type)
{
    m_mediaType = type;
}

void ImportThumbnail::setDuration(const QString& text)
{
    m_duration = text;
}

// Stores the picture to paint. For a fresh stereo picture only the right half is kept: from 400 by
// 200, the part starting at x = 200 and 200 wide. A picture marked fromSaved is taken whole, so
// the flag must be right or the halving is applied wrongly.
void ImportThumbnail::setThumbnail(
    const QPixmap& picture, SourceInfo::OrvaneMedia kind, bool hasThumbnail, bool fromSaved)
{
    if (kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO && !fromSaved && !picture.isNull()) {
        m_picture = picture.copy(picture.width() / 2, 0, picture.width() / 2, picture.height());
    } else {
        m_picture = picture;
    }
    // The placeholder is left at its own size, because paintEvent() derives its drawn size from
    // its pixels; a real thumbnail is fitted to the widget, so shrinking it does not change its
    // place.
    if (hasThumbnail) {
        m_picture = atDrawnSize(m_picture);
    }
    m_hasThumbnail = hasThumbnail;
    update();
}

void ImportThumbnail::setSelected(bool selected)
{
    if (m_selected == selected) {
        return;
    }
    m_selected = selected;
    update();
}

// Paints in layers, each over the one before: picture or placeholder, type icon, duration badge,
// selection frame. QLabel's own painting is not called, so its text, pixmap and alignment have no
// effect.
void ImportThumbnail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    const QRect r = rect();
    const int W = r.width();
    const int H = r.height();
    QPainterPath clip;
    clip.addRoundedRect(r, 6, 6);
    // Stays set for the whole paint, so the later layers are cut at the rounded corners too.
    painter.setClipPath(clip);
    // The size checks also protect the divisions that follow from a widget without width or
    // height.
    if (m_hasThumbnail && !m_picture.isNull() && W > 0 && H > 0) {
        const int pw = m_picture.width();
        const int ph = m_picture.height();
        const double widgetAspect = double(W) / double(H);
        int cw = pw;
        int ch = ph;
        // Crops instead of distorting: the largest centred part with the widget's proportions is
        // stretched over it. A 400 by 200 picture in a 100 by 100 widget uses the 200 by 200 part
        // starting at x = 100.
        if (double(pw) / double(ph) >= widgetAspect) {
            ch = ph;
            cw = int(ph * widgetAspect);
        } else {
            cw = pw;
            ch = int(pw / widgetAspect);
        }
        painter.drawPixmap(r, m_picture, QRect((pw - cw) / 2, (ph - ch) / 2, cw, ch));
    } else {
        painter.fillRect(r, QColor(QStringLiteral("#1AFFFFFF")));
        if (!m_picture.isNull()) {
            // The placeholder comes from an SVG rendered with factor 2.0, so it is drawn centred
            // at half its pixel size.
            const int pw = m_picture.width();
            const int ph = m_picture.height();
            painter.drawPixmap(QRect((W - pw / 2) / 2, (H - ph / 2) / 2, pw / 2, ph / 2), m_picture);
        }
    }
    const int bottom = H - 1;
    if (!m_icon.isNull()) {
        const int x = m_type == IMPORT_LIST_LARGE ? 8 : 4;
        const int y = m_type == IMPORT_LIST_LARGE ? bottom - 23 : bottom - 20;
        painter.drawPixmap(QRect(x, y, 20, 20), m_icon);
    }
    // The list view shows the duration in its right column instead. Sources without a duration
    // have an empty text and get no badge.
    if (m_type != IMPORT_LIST_LIST && !m_duration.isEmpty()) {
        QFont f = font();
        f.setPixelSize(10);
        painter.setFont(f);
        const int tw = QFontMetrics(f).boundingRect(m_duration).width();
        // The badge is 8 pixels wider than its text. In the large view, with W = 246 and a text 40
        // wide, it starts at 190 and ends at 238, leaving 8 pixels to the edge; the grid view
        // leaves 5.
        const int left = m_type == IMPORT_LIST_GRID ? W - 1 - tw - 12 : W - 1 - tw - 15;
        const int top = m_type == IMPORT_LIST_GRID ? H - 1 - 17 : H - 1 - 21;
        const QRect badge(left, top, tw + 8, 14);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(QStringLiteral("#80000000")));
        painter.drawRoundedRect(badge, 4, 4);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, m_duration);
    }
    if (m_selected) {
        QPen pen(QColor(0x1D, 0xD6, 0xB7), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its path, so an inset of 1 keeps the whole stroke
        // inside the widget. The radius is 1 less than the clip's for the same reason.
        painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), 5, 5);
    }
}

// ---------------------------------------------------------------------------

class ImportWidgetCellPrivate {
public:
    // Set first thing in the cell's constructor; placeMissingLabel() reads the view type through
    // it.
    ImportWidgetCell* q = nullptr;
    // Set by updateThumbnail() and not reset in this class; the placeholder does not count, as the
    // constructor hands it straight to the thumbnail.
    bool thumbnailUpdated = false;
    int sourceIndex = -1;
    int mediaType = 0;
    QString uuid;
    // The full name. The label under the picture holds an elided copy, which is made anew from
    // this one at every resize.
    QString fileName;
    QString duration;
    QString size;

    QHBoxLayout* topLayout = nullptr;
    QWidget* containerWidget = nullptr;
    ImportThumbnail* imageLabel = nullptr;
    QWidget* bottomwidget = nullptr;
    QLabel* mediaNameLabel = nullptr;
    QWidget* rightWidget = nullptr;
    myWidget::MultilineLabel* rightNameLabel = nullptr;
    QLabel* durationLabel = nullptr;
    QLabel* filelenLabel = nullptr;
    // Over the thumbnail's top left corner while the item's files are missing.
    QLabel* missingLabel = nullptr;

    void placeMissingLabel();
};

// Styles, fills and places the label in one go. Call it again whenever the view type or the cell's
// size changes while the item is missing, since both the inset and the elided word depend on them.
// The style sheet has to come first, because it changes the font that the text is measured in.
void ImportWidgetCellPrivate::placeMissingLabel()
{
    if (missingLabel->styleSheet().isEmpty()) {
        missingLabel->setStyleSheet(QStringLiteral("#missingLabel{background-color: rgba(222, 53, 26, 230); color: "
                                                   "#FFFFFF; border-radius: 3px; padding: 1px 5px; font-size: 10px;}"));
    }
    const QString word = velmor::VeLanguageManager::instance()->getValue(QStringLiteral("Import_Media_Missing"));
    const int inset = q->importListType() == IMPORT_LIST_LARGE ? 8 : 4;
    // The word elided to the thumbnail's width where it is narrow (the list
    // view), in the label's own font and less its padding of 5 pixels a side.
    missingLabel->ensurePolished();
    // In the list view, a thumbnail 60 wide leaves 60 - 8 - 10 = 42 pixels for the word. Before
    // the first layout the room can be zero or less; the whole word is used then, until a resize
    // places the label again.
    const int room = imageLabel->width() - 2 * inset - 10;
    missingLabel->setText(room > 0 ? missingLabel->fontMetrics().elidedText(word, Qt::ElideRight, room) : word);
    missingLabel->adjustSize();
    missingLabel->move(inset, inset);
    missingLabel->raise();
}

// Builds both name areas once; switching views later only shows one and hides the other. The view
// type and the active state are applied last, as they reach into the widgets created before.
ImportWidgetCell::ImportWidgetCell(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<ImportWidgetCellPrivate>())
{
    d->q = this;
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("ImportWidgetCellClass"));
    }
    // A starting size until the list gives the cell its own; names set before then are elided to
    // this width.
    resize(246, 80);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    d->topLayout = new QHBoxLayout(this);
    d->topLayout->setObjectName(QStringLiteral("horizontalLayout"));
    d->topLayout->setSpacing(12);
    d->topLayout->setContentsMargins(0, 0, 0, 0);

    d->containerWidget = new QWidget(this);
    d->containerWidget->setObjectName(QStringLiteral("containerWidget"));
    auto* left = new QVBoxLayout(d->containerWidget);
    left->setObjectName(QStringLiteral("verticalLayout"));
    left->setSpacing(4);
    left->setContentsMargins(0, 0, 0, 0);
    d->imageLabel = new ImportThumbnail(d->containerWidget);
    d->imageLabel->setObjectName(QStringLiteral("imageLabel"));
    d->imageLabel->setAlignment(Qt::AlignCenter);
    d->imageLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    left->addWidget(d->imageLabel);
    d->bottomwidget = new QWidget(d->containerWidget);
    d->bottomwidget->setObjectName(QStringLiteral("bottomwidget"));
    d->bottomwidget->setFixedHeight(18);
    auto* bottomLayout = new QHBoxLayout(d->bottomwidget);
    bottomLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    bottomLayout->setSpacing(0);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    d->mediaNameLabel = new QLabel(d->bottomwidget);
    d->mediaNameLabel->setObjectName(QStringLiteral("mediaNameLabel"));
    d->mediaNameLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    d->mediaNameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bottomLayout->addWidget(d->mediaNameLabel);
    left->addWidget(d->bottomwidget);
    d->topLayout->addWidget(d->containerWidget);

    d->rightWidget = new QWidget(this);
    d->rightWidget->setObjectName(QStringLiteral("rightWidget"));
    auto* right = new QVBoxLayout(d->rightWidget);
    right->setObjectName(QStringLiteral("verticalLayout_2"));
    right->setSpacing(0);
    right->setContentsMargins(0, 0, 0, 0);
    d->rightNameLabel = new myWidget::MultilineLabel(d->rightWidget);
    d->rightNameLabel->setObjectName(QStringLiteral("rightNameLabel"));
    d->rightNameLabel->setMinimumHeight(40);
    d->rightNameLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    d->rightNameLabel->setWordWrap(true);
    right->addWidget(d->rightNameLabel);
    right->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* info = new QHBoxLayout();
    info->setObjectName(QStringLiteral("horizontalLayout_3"));
    info->setSpacing(0);
    d->durationLabel = new QLabel(d->rightWidget);
    d->durationLabel->setObjectName(QStringLiteral("durationLabel"));
    d->filelenLabel = new QLabel(d->rightWidget);
    d->filelenLabel->setObjectName(QStringLiteral("filelenLabel"));
    d->filelenLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    info->addWidget(d->durationLabel);
    info->addWidget(d->filelenLabel);
    right->addLayout(info);
    d->topLayout->addWidget(d->rightWidget);

    const QString placeholder = VePublicFunc::isQuindleProject()
        ? QStringLiteral(":/images/images/import/Quindle/thumbnail_placeholder.svg")
        : QStringLiteral(":/images/images/import/Orvane/thumbnail_placeholder.svg");
    // Passed as not being a thumbnail, so it is neither scaled down nor stretched over the widget.
    d->imageLabel->setThumbnail(sharedSvgPixmap(placeholder), SourceInfo::ORVANE_MEDIA_NONE, false, false);
    d->rightNameLabel->adjustSize();
    d->rightNameLabel->setWordWrap(true);
    // A child of the thumbnail outside any layout, so it lies over the picture and has to be
    // positioned by hand.
    d->missingLabel = new QLabel(d->imageLabel);
    d->missingLabel->setObjectName(QStringLiteral("missingLabel"));
    // Its style sheet is set when the item is first found missing: a
    // sheet of its own costs each cell a parse and a style.
    d->missingLabel->hide();
    setImportListType(IMPORT_LIST_LARGE);
    setActive(false);
}

ImportWidgetCell::~ImportWidgetCell() = default;

void ImportWidgetCell::setImportListType(_eImportListType type)
{
    m_type = type;
    d->imageLabel->setImportListType(type);
    if (type == IMPORT_LIST_LIST) {
        d->containerWidget->setFixedWidth(60);
        d->bottomwidget->hide();
        d->rightWidget->show();
    } else {
        d->containerWidget->setMinimumWidth(0);
        // Qt's largest widget size. Together with the minimum of 0 it undoes the fixed width that
        // the list view sets; without it the picture would stay 60 pixels wide after a switch
        // back.
        d->containerWidget->setMaximumWidth(16777215);
        d->bottomwidget->show();
        d->rightWidget->hide();
    }
    d->topLayout->setContentsMargins(cellMargins(type));
    if (m_missing) {
        d->placeMissingLabel();
    }
}

void ImportWidgetCell::setSourceInfo(const SourceInfo& info)
{
    setSourceIndex(info.source_index);
    setUuid(info.uuid);
    setFile(info.file_name);
    setMediaType(info.media_type);
    // For other sources the duration text is left alone; in a new cell it is empty, so no badge
    // appears.
    if (info.isVideo()) {
        setDuration(info.duration);
    }
    d->imageLabel->setSourceInfo(info);
}

void ImportWidgetCell::setSourceIndex(int index)
{
    d->sourceIndex = index;
}

int ImportWidgetCell::getSourceIndex() const
{
    return d->sourceIndex;
}

void ImportWidgetCell::setUuid(const QString& uuid)
{
    d->uuid = uuid;
}

QString ImportWidgetCell::getUuid() const
{
    return d->uuid;
}

// Megabytes are the largest unit: 1536 gives "1.50KB", and 2 GB gives "2048.00MB". Rounding comes
// after the unit is chosen, so 1048575 bytes read "1024.00KB".
QString ImportWidgetCell::sizeTextOf(qint64 bytes)
{
    if (bytes < 1024) {
        return QStringLiteral("%1B").arg(bytes);
    }
    if (bytes < 1048576) {
        return QStringLiteral("%1KB").arg(QString::number(float(bytes) / 1024.0f, 'f', 2));
    }
    return QStringLiteral("%1MB").arg(QString::number(float(bytes) / 1048576.0f, 'f', 2));
}

// Drops the fraction: 3725.9 seconds become 3725, shown as "01:02:05". Hours are not wrapped, so
// from 100 hours on the field simply grows wider.
QString ImportWidgetCell::durationTextOf(double seconds)
{
    const int whole = int(seconds);
    const int hours = int(seconds / 3600);
    const int minutes = whole % 3600 / 60;
    const int secs = whole % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

void ImportWidgetCell::setFile(const QString& path)
{
    const QFileInfo info(path);
    setFileName(info.fileName());
    // For a file that does not exist the size shown before is kept, while the name is still set.
    if (info.exists()) {
        d->size = sizeTextOf(info.size());
        d->filelenLabel->setText(d->size);
    }
}

void ImportWidgetCell::setMediaType(SourceInfo::MediaType type)
{
    d->mediaType = type;
    d->imageLabel->setMediaType(type);
}

SourceInfo::MediaType ImportWidgetCell::getMediaType() const
{
    return SourceInfo::MediaType(d->mediaType);
}

void ImportWidgetCell::setDuration(double seconds)
{
    d->duration = durationTextOf(seconds);
    d->durationLabel->setText(d->duration);
    d->imageLabel->setDuration(d->duration);
}

void ImportWidgetCell::setFileName(const QString& name)
{
    d->fileName = name;
    // Measured against the cell's width less 6 pixels, so the result is only valid until the next
    // resize. The right label gets the full name and breaks it itself when painting.
    d->mediaNameLabel->setText(QFontMetrics(d->mediaNameLabel->font()).elidedText(name, Qt::ElideMiddle, width() - 6));
    d->rightNameLabel->setText(name);
}

QString ImportWidgetCell::getFileName() const
{
    return d->fileName;
}

// Replaces the placeholder. A null picture counts as an update as well and leaves the plain
// background.
void ImportWidgetCell::updateThumbnail(const QPixmap& picture, SourceInfo::OrvaneMedia kind, bool fromSaved)
{
    d->imageLabel->setThumbnail(picture, kind, true, fromSaved);
    d->thumbnailUpdated = true;
}

bool ImportWidgetCell::isThumbnailUpdated() const
{
    return d->thumbnailUpdated;
}

void ImportWidgetCell::setActive(bool active)
{
    // The list's style sheet colours the names by their "active" property:
    // a change of state re-polishes the two labels (once they are polished)
    // and nothing else.
    // A hidden cell (out of view, or listed and not placed yet) is restyled
    // as it is shown: a batch's items, each active in turn, cost nothing.
    if (m_activeStyled && active == m_active) {
        // The second flag lets the first call through even if the state already matches, so that
        // the property is set on the labels at least once.
        return;
    }
    m_active = active;
    m_activeStyled = true;
    for (QLabel* label : { d->mediaNameLabel, static_cast<QLabel*>(d->rightNameLabel) }) {
        label->setProperty("active", active);
    }
    // The debt is paid here for a cell not hidden, otherwise by showEvent(). Several changes while
    // hidden end in one restyle with the last value.
    m_restyleOwed = true;
    if (!isHidden()) {
        restyleNames();
    }
}

// A style sheet rule on a property is not evaluated again when the property changes, hence the
// unpolish and polish by hand. Does nothing if no restyle is owed.
void ImportWidgetCell::restyleNames()
{
    if (!m_restyleOwed) {
        return;
    }
    m_restyleOwed = false;
    for (QLabel* label : { d->mediaNameLabel, static_cast<QLabel*>(d->rightNameLabel) }) {
        // A label not polished yet needs no restyle: its first polish will read the current
        // property.
        if (label->testAttribute(Qt::WA_WState_Polished)) {
            label->style()->unpolish(label);
            label->style()->polish(label);
            label->update();
        }
    }
}

void ImportWidgetCell::showEvent(QShowEvent* event)
{
    // Before the base class, so the names have their colours by the first paint.
    restyleNames();
    QWidget::showEvent(event);
}

void ImportWidgetCell::setMissing(bool missing)
{
    m_missing = missing;
    d->missingLabel->setVisible(missing);
    if (missing) {
        d->placeMissingLabel();
        // Has to follow placeMissingLabel(), which sets the text that is read here.
        setToolTip(QStringLiteral("%1 (%2)").arg(d->fileName, d->missingLabel->text()));
    } else {
        setToolTip(QString());
    }
}

QLabel* ImportWidgetCell::missingLabel() const
{
    return d->missingLabel;
}

void ImportWidgetCell::setSelected(bool selected)
{
    d->imageLabel->setSelected(selected);
}

QString ImportWidgetCell::durationText() const
{
    return d->duration;
}

QString ImportWidgetCell::sizeText() const
{
    return d->size;
}

ImportThumbnail* ImportWidgetCell::thumbnail() const
{
    return d->imageLabel;
}

// Brings everything that depends on the size up to date, then looks for the enclosing list and
// gives its item the new size as a hint, so that the row grows or shrinks with the cell.
void ImportWidgetCell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    setFileName(d->fileName);
    if (m_missing) {
        d->placeMissingLabel();
    }
    // The cell is not a direct child of the list, so the parents are searched upwards; reaching
    // the top without a list simply ends the loop.
    for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
        auto* list = qobject_cast<QListWidget*>(p);
        if (!list) {
            continue;
        }
        // The media list gives its items the size of their cells itself; the
        // look-up of the item (which lays out the whole list first) is left
        // for a size of another kind.
        auto* media = qobject_cast<ImportedListWidget*>(list);
        if (media && event->size() == media->getCellSizeHint()) {
            break;
        }
        // Through the screen: the cell need not lie in the viewport (mapTo()
        // walks past the top when its target is no parent).
        const QPoint centre = list->viewport()->mapFromGlobal(mapToGlobal(rect().center()));
        // The item is found by the cell's centre point, as the cell holds no pointer to it. If no
        // item lies there, no hint is set and the search goes on above this list.
        if (QListWidgetItem* item = list->itemAt(centre)) {
            item->setSizeHint(event->size());
            break;
        }
    }
}
