/*
 * Lays out the source summary and fills it from values the page passes in. setPhotoOrVideo has to
 * come first, because setResolutionFps and setEncodeFormatAndFileType read its flags to choose
 * their text. Setters keep what they were given in d, and onLanguageChange writes the visible
 * lines again from there. Colour range and exposure hide themselves on the "Unknown" text, and
 * calculateHeight then counts the lines left visible.
 */
#include "app/setting/page/sourceInformation/sourceinformationwidget.h"

#include "app/setting/page/sourceInformation/locationwidget.h"

#include <QGridLayout>
#include <QLabel>

#include <cmath>

// Only pointers to the child widgets: Qt's parent chain owns the widgets themselves, and the
// destructor frees just this struct.
struct SourceInformationWidget::Form {
    QWidget* container = nullptr;
    QLabel* resolution = nullptr;
    QLabel* fileType = nullptr;
    QLabel* colorRange = nullptr;
    QLabel* exposure = nullptr;
    LocationWidget* location = nullptr;
};

// The last values passed in, kept apart from the labels so that the texts can be built again
// without asking the page.
class SourceInformationWidgetPrivate {
public:
    explicit SourceInformationWidgetPrivate(SourceInformationWidget* owner)
        : q(owner)
    {
    }
    SourceInformationWidget* q;
    QString resolution;
    QString fps;
    QString colorRange;
    QString exposure;
    QString encodeFormat;
    QString path;
    QString fileType;
    bool isPhoto = false;
    bool showFps = true;
    bool noFormat = false;
};

namespace {

// The marker is the translation in the current language, so a caller's text counts as unknown only
// if it was looked up in that same language.
QString unknownText()
{
    return velmor::VeLanguageManager::instance()->getValue(QStringLiteral("Setting_FileInfo_Unknown"));
}

} // namespace

SourceInformationWidget::SourceInformationWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Form)
    , d(std::make_shared<SourceInformationWidgetPrivate>(this))
{
    setObjectName(QStringLiteral("SourceInformationWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(228, 209);
    setMinimumWidth(228);
    auto* outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    ui->container = new QWidget(this);
    ui->container->setObjectName(QStringLiteral("container"));
    outer->addWidget(ui->container, 0, 0);
    auto* grid = new QGridLayout(ui->container);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    grid->setSpacing(0);
    grid->setSizeConstraint(QLayout::SetNoConstraint);
    grid->setContentsMargins(20, 0, 20, 0);
    // Makes one summary line. The container is the parent and thus the owner; the fixed height of
    // 20 keeps the rows even.
    auto label = [this](const char* name) {
        auto* l = new QLabel(ui->container);
        l->setObjectName(QString::fromLatin1(name));
        l->setFixedHeight(20);
        l->setStyleSheet(QStringLiteral("QLabel{border: 0px; background: transparent; font-size: 12px; color: "
                                        "#BABABA;}  QLabel:disabled{border: 0px; background: transparent; color: "
                                        "#474747;}"));
        return l;
    };
    ui->resolution = label("resolutionLabel");
    ui->fileType = label("fileTypeLabel");
    ui->fileType->setAlignment(Qt::AlignCenter);
    ui->colorRange = label("colorRangeLabel");
    ui->exposure = label("exposureLabel");
    grid->addWidget(ui->resolution, 0, 0);
    grid->addWidget(ui->fileType, 0, 1);
    grid->addWidget(ui->colorRange, 1, 0);
    grid->addWidget(ui->exposure, 2, 0);
    ui->location = new LocationWidget(ui->container);
    ui->location->setObjectName(QStringLiteral("locationPathWidget"));
    ui->location->setFixedHeight(40);
    // The path spans both columns, giving it the full width under the two-column first row.
    grid->addWidget(ui->location, 3, 0, 1, 2);

    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    // No label is visible yet during construction, so this call finds nothing to rewrite; the
    // texts come with the first setters.
    onLanguageChange();
}

SourceInformationWidget::~SourceInformationWidget()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    delete ui;
}

QLabel* SourceInformationWidget::resolutionLabel() const
{
    return ui->resolution;
}

QLabel* SourceInformationWidget::fileTypeLabel() const
{
    return ui->fileType;
}

QLabel* SourceInformationWidget::colorRangeLabel() const
{
    return ui->colorRange;
}

QLabel* SourceInformationWidget::exposureLabel() const
{
    return ui->exposure;
}

LocationWidget* SourceInformationWidget::locationWidget() const
{
    return ui->location;
}

// Photos show the exposure line and videos hide it. setExposureParameter shows or hides the same
// label by its text alone, so whichever of the two calls comes last decides.
void SourceInformationWidget::setPhotoOrVideo(bool isPhoto, bool noFormat)
{
    d->isPhoto = isPhoto;
    d->noFormat = noFormat;
    ui->exposure->setVisible(isPhoto);
}

void SourceInformationWidget::setResolutionFps(int width, int height, float fps, bool showFps)
{
    d->resolution = QStringLiteral("%1x%2").arg(width).arg(height);
    d->showFps = showFps;
    // A video of 3840 by 2160 at 25 gives "3840x2160 | 25p". A photo, or showFps false, gives
    // "3840x2160" and leaves the stored rate untouched, which the language refresh does not show
    // in those cases either.
    if (!d->isPhoto && showFps) {
        d->fps = floatFpsToString(fps);
        ui->resolution->setText(QStringLiteral("%1 | %2p").arg(d->resolution, d->fps));
    } else {
        ui->resolution->setText(d->resolution);
    }
}

QString SourceInformationWidget::floatFpsToString(float fps)
{
    // The remainder after whole frames. Values within about a millionth of a whole number count as
    // whole, so float noise brings no decimals: 25.0 leaves 0 and gives "25".
    const float f = std::fmod(fps, 1.0f);
    if (f < 0.000001f || f > 0.999999f) {
        return QString::number(static_cast<long long>(std::llround(fps)));
    }
    // Digits past the third decimal are cut, not rounded: 29.97003 becomes 29970.03, then 29970,
    // then 29.97, printed as "29.970" and trimmed below to "29.97".
    const float cut = std::trunc(fps * 1000.0f) / 1000.0f;
    QString text = QString::number(double(cut), 'f', 3);
    // The longest run of zeros is tested first, since "25.000" also ends in "0" and would
    // otherwise lose just one digit. Four characters go here because the decimal point must go
    // too: 25.0004 passes the whole-number test above, is cut to "25.000" and ends as "25".
    // "24.500" loses two and becomes "24.5".
    if (text.endsWith(QLatin1String("000"))) {
        text.chop(4);
    } else if (text.endsWith(QLatin1String("00"))) {
        text.chop(2);
    } else if (text.endsWith(QLatin1Char('0'))) {
        text.chop(1);
    }
    return text;
}

void SourceInformationWidget::setEncodeFormatAndFileType(const QString& encodeFormat, const QString& fileType)
{
    d->encodeFormat = encodeFormat;
    d->fileType = fileType;
    // Both texts are stored whatever the kind, but one is shown: the file type for a photo, the
    // encoding format for a video. With noFormat set, a video's label is left empty rather than
    // hidden.
    if (d->isPhoto) {
        ui->fileType->setText(fileType);
    } else {
        ui->fileType->setText(d->noFormat ? QString() : encodeFormat);
    }
}

void SourceInformationWidget::setColorRange(const QString& text)
{
    // The marker hides the line and returns before storing, so d->colorRange keeps the last known
    // text. A later known text shows the line again.
    if (text == unknownText()) {
        ui->colorRange->hide();
        return;
    }
    d->colorRange = text;
    ui->colorRange->setText(text);
    ui->colorRange->show();
}

void SourceInformationWidget::setExposureParameter(const QString& text)
{
    // Handled like the colour range: hiding leaves the stored exposure as it was.
    if (text == unknownText()) {
        ui->exposure->hide();
        return;
    }
    d->exposure = text;
    ui->exposure->setText(text);
    ui->exposure->show();
}

void SourceInformationWidget::setPath(const QString& path)
{
    d->path = path;
    ui->location->setLocationPath(path);
}

int SourceInformationWidget::calculateHeight()
{
    // While the widget is not on screen its labels all report invisible, so counting would give
    // 45. The value 135 is the height for all three lines, 45 + 30 * 3.
    if (!isVisible()) {
        return 135;
    }
    int lines = 0;
    // The file type shares the first row with the resolution and so is not counted. A video with
    // its exposure hidden has two lines and gets 45 + 30 * 2 = 105.
    for (QLabel* label : { ui->resolution, ui->colorRange, ui->exposure }) {
        lines += label->isVisible() ? 1 : 0;
    }
    return 45 + 30 * lines;
}

void SourceInformationWidget::onLanguageChange()
{
    // isVisible is also false when a parent is hidden, so a language change that arrives while the
    // page is not shown rewrites none of these lines.
    if (ui->resolution->isVisible()) {
        if (!d->isPhoto && d->showFps) {
            ui->resolution->setText(QStringLiteral("%1|%2p").arg(d->resolution, d->fps));
        } else {
            ui->resolution->setText(d->resolution);
        }
    }
    if (ui->fileType->isVisible()) {
        // Calling the setter with its own stored values repeats the choice between photo and video
        // text instead of duplicating it here.
        setEncodeFormatAndFileType(d->encodeFormat, d->fileType);
    }
    if (ui->colorRange->isVisible()) {
        setColorRange(d->colorRange);
    }
    if (ui->exposure->isVisible()) {
        setExposureParameter(d->exposure);
    }
}
