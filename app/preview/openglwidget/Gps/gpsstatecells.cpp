/*
 * Builds and draws two cells that show a GPS fix as text. The state cell turns the fix and the
 * display switches into caption and value pairs, measures them at scale 1 and sizes itself; its
 * paint only lays out those stored rows, so setGpsInfo has to come first. A language change sends
 * the remembered fix and switches through the same path. The information table works differently:
 * its constructor creates a fixed grid of labels once, and later fixes only replace the label
 * texts.
 */
#include "gpsstatecells.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QTextOption>
#include <cmath>

namespace gps {

namespace {

// The sign moves into the hemisphere letter: -33.8688 with N and S gives 33.86880°S. Zero counts
// as positive and so gets N or E.
QString coordinate(double value, const char* positive, const char* negative)
{
    return QString::fromUtf8("%1°%2")
        .arg(std::abs(value), 0, 'f', 5)
        .arg(QString::fromLatin1(value >= 0 ? positive : negative));
}

} // namespace

// ---- state cell -------------------------------------------------------------

GpsStateWidget::GpsStateWidget(QWidget* parent)
    : GpsCellBase(parent)
{
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
}

GpsStateWidget::~GpsStateWidget()
{
    // Ends the registration made in the constructor, so that no language change is delivered to a
    // destroyed cell.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void GpsStateWidget::setGpsInfo(const velmor::GpsInfo& fix, const RenderConfig::GpsSwitch& switches)
{
    // Kept so that onLanguageChange can rebuild the rows without being given a fix.
    m_stateFix = fix;
    m_stateSwitches = switches;
    m_stateRows.clear();
    auto* languages = velmor::VeLanguageManager::instance();
    // The caption is looked up now and stored as finished text, which is why a language change
    // needs a rebuild. The order of the calls below is the order on screen.
    const auto add = [&](const char* key, const QString& value) {
        m_stateRows.append({ languages->getValue(QString::fromLatin1(key)), value });
    };
    if (switches.latAndLon.enable) {
        add("Preview_gps_latnlon",
            QString("%1 %2").arg(coordinate(fix.latitude, "N", "S"), coordinate(fix.longitude, "E", "W")));
    }
    if (switches.distance.enable) {
        add("Preview_gps_distance", QString("%1 m").arg(fix.distance, 0, 'f', 1));
    }
    if (switches.elevation.enable) {
        add("Preview_gps_alt", QString("%1 m").arg(fix.altitude, 0, 'f', 1));
    }
    if (switches.slope.enable) {
        add("Preview_gps_slope", QString::fromUtf8("%1°").arg(fix.slope, 0, 'f', 1));
    }

    // Read before the base size changes below, so the cell keeps its present zoom while its
    // content grows or shrinks. Without a base size the zoom is taken as 1.
    const float r = getBaseCellSize().width() > 0 ? getResizeScale(false) : 1.0f;
    QFont measured = font();
    // The same 12 pixels that paint multiplies by its scale; change both together, or the columns
    // no longer match the text.
    measured.setPixelSize(12);
    const QFontMetrics metrics(measured);
    int caption = 0, value = 0;
    for (const auto& row : m_stateRows) {
        caption = std::max(caption, metrics.horizontalAdvance(row.first));
        value = std::max(value, metrics.horizontalAdvance(row.second));
    }
    m_captionWidth = caption + 1;
    m_valueWidth = value + 1;
    const int n = m_stateRows.size();
    const int contentWidth = 2 * kMarginH + m_valueWidth + kColumnGap + m_captionWidth;
    // Spacing lies only between rows: four rows give 4 * 20 + 3 * 5 + 2 * 10 = 115.
    const int contentHeight = n * kRowHeight + (n - 1) * kRowSpacing + 2 * kMarginV;
    setBaseClientSize(QSize(contentWidth, contentHeight), false);
    // Only the content is zoomed; the border is added unscaled on both sides.
    resize(qRound(float(contentWidth) * r) + 2 * kBorder, qRound(float(contentHeight) * r) + 2 * kBorder);
}

void GpsStateWidget::onLanguageChange()
{
    setGpsInfo(m_stateFix, m_stateSwitches);
}

// Values form the left column and captions the right one, both right-aligned. At scale 1, with
// column widths 100 and 60, the box is 210 wide: values end at x 120 and captions fill 129 to 189.
void GpsStateWidget::paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry)
{
    const QRect rect = calcClientPos(size, scale, ownRect, outputGeometry);
    const int x1 = rect.left(), y1 = rect.top();
    const int w = rect.width();
    const float s = getResizeScale(outputGeometry) * scale;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x26, 0x26, 0x26, 0x80));
    // The radius follows scale alone, without the resize factor in s, so resizing the cell does
    // not change its corners.
    painter.drawRoundedRect(QRectF(rect), 7.5 * scale, 7.5 * scale, Qt::AbsoluteSize);
    QFont font = painter.font();
    // Qt rejects a pixel size of zero or less, hence the lower limit.
    font.setPixelSize(std::max(1, int(12 * s)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    QTextOption option(Qt::AlignRight | Qt::AlignVCenter);
    option.setWrapMode(QTextOption::NoWrap);
    const int left = int(float(x1) + kMarginH * s);
    const int right = left + int(float(w) - 2 * kMarginH * s) - 1;
    const int height = int(kRowHeight * s);
    int top = int(float(y1) + kMarginV * s);
    for (const auto& row : m_stateRows) {
        // The box starts at the cell's edge, not at the margin, so a wide value may extend into
        // the margin while its right edge stays in line.
        painter.drawText(QRectF(x1, top, int(float(m_valueWidth) * s + float(left - x1)), height), row.second, option);
        painter.drawText(QRectF(int(float(right) - float(m_captionWidth) * s), top, int(float(m_captionWidth) * s),
                             height),
            row.first, option);
        top = int(float(top) + (kRowHeight + kRowSpacing) * s);
    }
    painter.restore();
}

// ---- information table --------------------------------------------------------

GpsInfoWidget::GpsInfoWidget(QWidget* parent)
    : GpsCellBase(parent)
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("GpsInfoWidgetClass"));
    }
    resize(150, 172);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(policy);
    m_formLayout = new QFormLayout(this);
    m_formLayout->setObjectName(QStringLiteral("formLayout"));
    m_formLayout->setSpacing(6);
    m_formLayout->setContentsMargins(11, 11, 11, 11);
    struct Row {
        const char* caption;
        const char* text;
        const char* value;
    };
    // The index is both the layout row and the position in m_values; setGpsInfo and valueLabel
    // depend on this order.
    static const Row rows[8] = {
        { "timeLabel", "time:", "timeValueLabel" },
        { "latLabel", "lat:", "latValueLabel" },
        { "lonLabel", "lon:", "lonValueLabel" },
        { "altLabel", "alt:", "altValueLabel" },
        { "speedLabel", "speed:", "speedValueLabel" },
        { "distLabel", "dist:", "distValueLabel" },
        { "slopeLabel", "slope:", "slopeValueLabel" },
        { "angleLabel", "angle:", "angleValueLabel" },
    };
    for (int i = 0; i < 8; ++i) {
        auto* caption = new QLabel(this);
        caption->setObjectName(QString::fromLatin1(rows[i].caption));
        caption->setText(QCoreApplication::translate("GpsInfoWidgetClass", rows[i].text));
        m_values[i] = new QLabel(this);
        m_values[i]->setObjectName(QString::fromLatin1(rows[i].value));
        m_values[i]->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
        m_formLayout->setWidget(i, QFormLayout::LabelRole, caption);
        m_formLayout->setWidget(i, QFormLayout::FieldRole, m_values[i]);
    }
    setWindowTitle(QCoreApplication::translate("GpsInfoWidgetClass", "GpsInfoWidget"));
    QMetaObject::connectSlotsByName(this);
}

QLabel* GpsInfoWidget::valueLabel(int row) const
{
    return row >= 0 && row < 8 ? m_values[row] : nullptr;
}

void GpsInfoWidget::setGpsInfo(const velmor::GpsInfo& fix)
{
    // Indexed by table row. Entries 1 and 2 are fillers that the loop skips: two decimals of a
    // degree are only good to about a kilometre, while the six used for the coordinates resolve
    // about a tenth of a metre.
    const double two[] = { fix.time, 0, 0, fix.altitude, fix.speed, fix.distance, fix.slope, fix.heading };
    for (int i : { 0, 3, 4, 5, 6, 7 }) {
        m_values[i]->setText(QString::number(two[i], 'f', 2));
    }
    m_values[1]->setText(QString::number(fix.latitude, 'f', 6));
    m_values[2]->setText(QString::number(fix.longitude, 'f', 6));
}

void GpsInfoWidget::paintEvent(QPaintEvent*)
{
    // A custom QWidget subclass has to draw PE_Widget itself for style sheet backgrounds and
    // borders to appear; initFrom passes on the widget's state, palette and rectangle.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

} // namespace gps
