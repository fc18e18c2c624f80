/*
 * Builds a project card from child widgets and keeps its state in one private object. The stored
 * file name is the master copy: setting it refreshes both the shortened label and the editor. An
 * edit comes back through editingFinished, which stores the new name, hides the editor and emits
 * projectNameChanged. The picture label is filled either from the project status or from a
 * supplied thumbnail, and the later call wins. The highlight and the editor lie outside the
 * layouts, so resizeEvent has to place them.
 */
#include "app/project/projectlistwidgetcell.h"

#include "external/qt_module/qt_utils/picturebudget.h"
#include "external/qt_module/qt_utils/qtcommonfunction.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

class ProjectListWidgetCellPrivate {
public:
    // Not owned; the constructor sets it before anything else, since showName() and commitName()
    // use it unchecked.
    ProjectListWidgetCell* q = nullptr;
    // Set by updateThumbnail() and not cleared afterwards; a thumbnail read by setProjectStatus()
    // does not count.
    bool thumbnailUpdated = false;
    int sourceIndex = -1;
    SourceInfo::MediaType mediaType = SourceInfo::MediaType(0);
    QLabel* activeLabel = nullptr;
    ProjectNameEdit* edit = nullptr;
    QString fileName;
    QUuid uuid;
    int status = 0;

    QWidget* containerWidget = nullptr;
    QLabel* imageLabel = nullptr;
    QWidget* bottomWidget = nullptr;
    QLabel* mediaNameLabel = nullptr;

    void commitName();
    void showName();
};

ProjectNameEdit::ProjectNameEdit(QWidget* parent)
    : QLineEdit(parent)
{
}

// Accepted without calling the base class, so no word gets selected and the event does not travel
// on to the card.
void ProjectNameEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void ProjectNameEdit::focusOutEvent(QFocusEvent* event)
{
    // The base class may emit this signal again; by then the text equals the stored name, so
    // commitName() returns early.
    emit editingFinished();
    QLineEdit::focusOutEvent(event);
}

void ProjectListWidgetCellPrivate::commitName()
{
    const QString text = edit->text();
    if (text == fileName) {
        return;
    }
    // Stored before the editor is hidden: hiding a focused editor takes its focus away and
    // re-enters commitName(), which must find the name unchanged or the signal would go out twice.
    q->setFileName(text);
    edit->hide();
    emit q->projectNameChanged(text);
}

void ProjectListWidgetCellPrivate::showName()
{
    const QFontMetrics metrics(mediaNameLabel->font());
    // The width is the card's, not the label's: a card 94 wide leaves 88 pixels for the text. A
    // longer name loses its middle, so its start and end stay readable.
    mediaNameLabel->setText(metrics.elidedText(fileName, Qt::ElideMiddle, q->width() - 6));
}

ProjectListWidgetCell::ProjectListWidgetCell(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<ProjectListWidgetCellPrivate>())
{
    d->q = this;
    setObjectName(QStringLiteral("ProjectListWidgetCell"));
    // The width is the 90 pixel picture plus a margin of 2 on each side; in height, 90 + 15 + 4 =
    // 109 fits into 114.
    resize(94, 114);
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    outer->setContentsMargins(2, 2, 2, 2);
    d->containerWidget = new QWidget(this);
    d->containerWidget->setObjectName(QStringLiteral("containerWidget"));
    auto* inner = new QVBoxLayout(d->containerWidget);
    inner->setObjectName(QStringLiteral("verticalLayout"));
    inner->setSpacing(0);
    inner->setContentsMargins(0, 0, 0, 0);
    d->imageLabel = new QLabel(d->containerWidget);
    d->imageLabel->setObjectName(QStringLiteral("imageLabel"));
    d->imageLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    d->imageLabel->setMinimumSize(90, 90);
    d->imageLabel->setAlignment(Qt::AlignCenter);
    inner->addWidget(d->imageLabel);
    d->bottomWidget = new QWidget(d->containerWidget);
    d->bottomWidget->setObjectName(QStringLiteral("bottomwidget"));
    d->bottomWidget->setFixedHeight(15);
    auto* bottom = new QHBoxLayout(d->bottomWidget);
    bottom->setObjectName(QStringLiteral("horizontalLayout_2"));
    bottom->setSpacing(0);
    bottom->setContentsMargins(0, 0, 0, 0);
    d->mediaNameLabel = new QLabel(d->bottomWidget);
    d->mediaNameLabel->setObjectName(QStringLiteral("mediaNameLabel"));
    d->mediaNameLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    d->mediaNameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bottom->addWidget(d->mediaNameLabel);
    inner->addWidget(d->bottomWidget);
    outer->addWidget(d->containerWidget);

    d->activeLabel = new QLabel(this);
    d->activeLabel->setObjectName(QStringLiteral("activeLabel"));
    d->edit = new ProjectNameEdit(this);
    d->edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    d->edit->hide();
    connect(
        d->edit, &QLineEdit::editingFinished, this, [this] { d->commitName(); }, Qt::DirectConnection);
    d->imageLabel->setPixmap(
        velmor::QtCommonFunction::getSvgPixmap(QStringLiteral(":/images/images/project/empty-proj.svg")));
}

ProjectListWidgetCell::~ProjectListWidgetCell() = default;

void ProjectListWidgetCell::setFileName(const QString& name)
{
    // Stored first because showName() reads it. Setting the editor's text does not emit
    // editingFinished, so a name set from code is not reported as a user's change.
    d->fileName = name;
    d->showName();
    d->edit->setText(name);
}

QString ProjectListWidgetCell::getFileName() const
{
    return d->fileName;
}

void ProjectListWidgetCell::setProjectStatus(int status, QString path)
{
    d->status = status;
    QPixmap picture;
    if (status == 1) {
        picture = velmor::QtCommonFunction::getSvgPixmap(QStringLiteral(":/images/images/project/empty-proj.svg"));
    } else if (status != 0) {
        picture = velmor::QtCommonFunction::getSvgPixmap(QStringLiteral(":/images/images/project/error-proj.svg"));
    } else {
        picture = QPixmap::fromImage(QImage(QStringLiteral(":/images/images/project/sample-proj.png")));
        // An unreadable file gives a null pixmap, and the sample picture chosen above stays.
        const QPixmap thumbnail = QPixmap::fromImage(velmor::readPictureWithinBudget(path, QSize(2048, 2048)));
        if (!thumbnail.isNull()) {
            picture = thumbnail;
        }
    }
    d->imageLabel->setPixmap(picture);
}

int ProjectListWidgetCell::getProjectStatus() const
{
    return d->status;
}
void ProjectListWidgetCell::setProjectUuid(QUuid uuid)
{
    d->uuid = uuid;
}
QUuid ProjectListWidgetCell::getProjectUuid() const
{
    return d->uuid;
}

QImage ProjectListWidgetCell::fitPicture(const QPixmap& picture, const QSize& canvasSize)
{
    QImage canvas(canvasSize, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    const int w = picture.width();
    const int h = picture.height();
    const int L = canvasSize.width();
    const int M = canvasSize.height();
    // A null pixmap has size 0 and would divide by zero below; it gives a plain black canvas
    // instead.
    if (w <= 0 || h <= 0 || L <= 0 || M <= 0) {
        return canvas;
    }
    QRect target;
    // Picture relatively wider than the canvas: full width, bars above and below. 200x100 on 90x90
    // gives height 45 and top floor(22.5) = 22, leaving 23 rows below. The casts keep the ratios
    // from being cut to whole numbers.
    if (static_cast<double>(w) / h >= static_cast<double>(L) / M) {
        const int height = static_cast<int>(std::floor(static_cast<double>(h) * L / w));
        target = QRect(0, static_cast<int>(std::floor((M - static_cast<double>(h) * L / w) / 2)), L, height);
    } else {
        // The mirrored case, with bars at the sides: 100x200 on 90x90 gives width 45 at left 22.
        const int width = static_cast<int>(std::floor(static_cast<double>(w) * M / h));
        target = QRect(static_cast<int>(std::floor((L - static_cast<double>(w) * M / h) / 2)), 0, width, M);
    }
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawPixmap(target, picture);
    return canvas;
}

void ProjectListWidgetCell::updateThumbnail(const QPixmap& picture, SourceInfo::OrvaneMedia kind)
{
    QPixmap source = picture;
    // Only the right half of this kind is shown: a picture 200 wide is cut to columns 100 to 199.
    if (static_cast<int>(kind) == 7) {
        source = picture.copy(picture.width() / 2, 0, picture.width() / 2, picture.height());
    }
    // Fitted to the label's size at this moment; a later change of that size does not fit the
    // picture again.
    d->imageLabel->setPixmap(QPixmap::fromImage(fitPicture(source, d->imageLabel->size())));
    d->thumbnailUpdated = true;
}

QPixmap ProjectListWidgetCell::getThumbnail() const
{
    return d->imageLabel->pixmap(Qt::ReturnByValue);
}

bool ProjectListWidgetCell::isThumbnailUpdated() const
{
    return d->thumbnailUpdated;
}
void ProjectListWidgetCell::setSourceIndex(int index)
{
    d->sourceIndex = index;
}
int ProjectListWidgetCell::getSourceIndex() const
{
    return d->sourceIndex;
}
void ProjectListWidgetCell::setMediaType(SourceInfo::MediaType type)
{
    d->mediaType = type;
}
SourceInfo::MediaType ProjectListWidgetCell::getMediaType() const
{
    return d->mediaType;
}
void ProjectListWidgetCell::setActive(bool active)
{
    d->activeLabel->setVisible(active);
}
bool ProjectListWidgetCell::isActive() const
{
    // isHidden() rather than isVisible(), which would also be false whenever the card itself is
    // not on screen.
    return !d->activeLabel->isHidden();
}
void ProjectListWidgetCell::setEdit(bool edit)
{
    // Only shows or hides the editor; giving it the focus is left to the caller, through
    // nameEdit().
    d->edit->setVisible(edit);
}
QLabel* ProjectListWidgetCell::imageLabel() const
{
    return d->imageLabel;
}
QLabel* ProjectListWidgetCell::nameLabel() const
{
    return d->mediaNameLabel;
}
ProjectNameEdit* ProjectListWidgetCell::nameEdit() const
{
    return d->edit;
}

void ProjectListWidgetCell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    d->activeLabel->setGeometry(rect());
    // Shortens the name again for the new width. This also puts the stored name back into the
    // editor, replacing text typed but not yet committed.
    setFileName(d->fileName);
    const int h = d->edit->height();
    // Keeps the editor's own height and sets it 2 pixels off the bottom and sides: on a 94x114
    // card, a height of 20 gives top 92 and width 90.
    d->edit->setGeometry(2, height() - 2 - h, width() - 4, h);
    d->edit->setText(d->fileName);
    // The highlight covers the whole card, so the editor has to stay above it.
    d->edit->raise();
}
