/*
 * Draws the date, timer, captioned value and logo cells. Setters store the text or time, and each
 * paint first obtains a content rectangle and a scale from the base class, then derives fonts,
 * gaps and pictures from that scale, so the same code serves the screen and the output geometry.
 * The value cell does the most: initialize fixes its number of rows, setValue fills them and may
 * refit the width, and paint shrinks the fonts of a row that is still too long. Timer and logo
 * keep their rasterised picture between paints and replace it when the scale changes.
 */
#include "gpstextcells.h"

#include "app/vepublicfunc.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>
#include <cmath>

namespace gps {

namespace {

// Where a cell draws, and the factor that turns its scale 1 measures into pixels there: the cell's
// resize factor times the caller's scale.
struct Content {
    QRect rect;
    float s;
    int width() const { return rect.width(); }
    int height() const { return rect.height(); }
};

Content contentOf(const GpsCellBase& cell, const QSize& size, float scale, bool ownRect, bool outputGeometry)
{
    return { cell.calcClientPos(size, scale, ownRect, outputGeometry), cell.getResizeScale(outputGeometry) * scale };
}

QTextOption centred()
{
    QTextOption option(Qt::AlignCenter);
    option.setWrapMode(QTextOption::NoWrap);
    return option;
}

} // namespace

// ---- date ------------------------------------------------------------------

GpsDateWidget::GpsDateWidget(QWidget* parent)
    : GpsCellBase(parent)
{
    setBaseClientSize(QSize(190, 30), true);
}

// Starts from the widget's own font and overwrites whatever the caller passed in, unlike the font
// getters of the value cell, which modify the given font.
void GpsDateWidget::getFont(QFont& font, float s) const
{
    font = this->font();
    setValueFont(font, int(20 * s));
}

void GpsDateWidget::paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry)
{
    const Content c = contentOf(*this, size, scale, ownRect, outputGeometry);
    QFont font;
    getFont(font, c.s);
    painter.save();
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(c.rect), m_dateText, centred());
    painter.restore();
}

// ---- timer -----------------------------------------------------------------

GpsTimerWidget::GpsTimerWidget(QWidget* parent)
    : GpsCellBase(parent)
{
    m_pixelRatio = VePublicFunc::getScreenScale(this);
    // Provisional picture: m_iconScale is still 0, so the first paint at a non-zero scale loads
    // the icon again at the right size.
    m_icon = VePublicFunc::getSvgImage(QString::fromLatin1(kIcon), 1.0f);
    setBaseClientSize(QSize(126, 34), true);
}

void GpsTimerWidget::getFont(QFont& font, float s) const
{
    font = this->font();
    setValueFont(font, int(20 * s));
}

// Shows minutes, seconds and hundredths below one hour, and hours, minutes and seconds from then
// on: 75.5 gives 01:15:50, 3675.5 gives 01:01:15. Fractions are cut off, not rounded, and 100
// hours or more simply take a third digit.
QString GpsTimerWidget::timeString(double t)
{
    // Has to precede the cast below, because converting NaN or infinity to an integer is undefined
    // in C++.
    if (!std::isfinite(t) || t < 0) {
        t = 0;
    }
    const long long n = static_cast<long long>(t);
    const auto two = [](long long v) { return QString::number(v).rightJustified(2, '0'); };
    if (n < 3600) {
        return QString("%1:%2:%3").arg(two((n % 3600) / 60), two(n % 60), two(static_cast<long long>((t - n) * 100)));
    }
    return QString("%1:%2:%3").arg(two(n / 3600), two((n % 3600) / 60), two(n % 60));
}

QString GpsTimerWidget::getTimeString() const
{
    return timeString(m_time);
}

void GpsTimerWidget::paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry)
{
    const Content c = contentOf(*this, size, scale, ownRect, outputGeometry);
    // Rasterising the SVG is limited to scale changes. Since this writes to the members, one cell
    // must not be painted from two threads at once.
    if (c.s != m_iconScale) {
        m_iconScale = c.s;
        m_icon = VePublicFunc::getSvgImage(QString::fromLatin1(kIcon), float(m_pixelRatio) * c.s);
    }
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x26, 0x26, 0x26, 0x80));
    painter.drawRoundedRect(QRectF(c.rect), 7.5 * scale, 7.5 * scale, Qt::AbsoluteSize);
    const int m = int(20 * c.s);
    const int iconLeft = int(float(c.rect.left()) + 7 * c.s);
    // At scale 1 the icon is 20 pixels square, 7 from the left, and in a cell 34 high also 7 from
    // the top.
    const QRect iconBox(iconLeft, c.rect.top() + (c.height() - m) / 2, m, m);
    if (!m_icon.isNull()) {
        painter.drawImage(iconBox, m_icon);
    }
    QFont font;
    getFont(font, c.s);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The icon's space stays reserved even if the picture failed to load, so the time does not
    // shift.
    const int textLeft = iconLeft + m;
    painter.drawText(QRectF(textLeft, c.rect.top(), c.rect.right() - textLeft, c.height()), getTimeString(), centred());
    painter.restore();
}

// ---- value -----------------------------------------------------------------

GpsValueWidget::GpsValueWidget(QWidget* parent)
    : GpsCellBase(parent)
{
    setBaseClientSize(QSize(65, 66), true);
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

GpsValueWidget::~GpsValueWidget()
{
    // After setLanguageListening(false) the registration is already gone, so it is only removed
    // here while still active.
    if (m_listening) {
        velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    }
}

void GpsValueWidget::setLanguageListening(bool on)
{
    // Keeps register and unregister strictly paired; a repeated call with the same state must not
    // add a second registration.
    if (on == m_listening) {
        return;
    }
    m_listening = on;
    if (on) {
        velmor::VeLanguageManager::instance()->registLanguageListen(this);
        // The language may have changed while the cell was not listening, so caption and font
        // family are fetched again.
        onLanguageChange();
    } else {
        velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    }
}

// Only stores the texts; unlike onLanguageChange it requests no repaint.
void GpsValueWidget::setCaption(const QString& text, const QString& family)
{
    m_captionText = text;
    m_captionFamily = family;
}

// Must run before setValue, which ignores rows beyond the count set here. Earlier values are
// dropped, and a negative count becomes zero. Two rows give a content height of 23 + 8 + 2 * 36 =
// 103.
void GpsValueWidget::initialize(const QString& captionKey, int rowCount, int contentWidth, bool autoWidth)
{
    m_captionKey = captionKey;
    m_captionText = velmor::VeLanguageManager::instance()->getValue(captionKey);
    m_rows = QVector<std::pair<QString, QString>>(std::max(0, rowCount));
    m_autoWidth = autoWidth;
    setBaseClientSize(QSize(contentWidth, kCaptionHeight + kCaptionGap + std::max(0, rowCount) * kRowHeight), true);
}

void GpsValueWidget::setValue(int row, const QString& value, const QString& unit, bool flag)
{
    // With flag set the call changes nothing, and the row keeps its previous value and unit.
    if (flag || row < 0 || row >= m_rows.size()) {
        return;
    }
    m_rows[row] = { value, unit };
    if (m_autoWidth) {
        applyAutoWidth();
    }
}

void GpsValueWidget::onLanguageChange()
{
    auto* languages = velmor::VeLanguageManager::instance();
    m_captionText = languages->getValue(m_captionKey);
    m_captionFamily = languages->getFontFamily();
    update();
}

void GpsValueWidget::getCaptionFont(QFont& font, float s) const
{
    // Without a known family the font keeps the one the caller supplied.
    if (!m_captionFamily.isEmpty()) {
        font.setFamily(m_captionFamily);
    }
    font.setPixelSize(std::max(1, int(16 * s)));
}

void GpsValueWidget::getValueFont(QFont& font, float s) const
{
    setValueFont(font, int(34 * s));
}

void GpsValueWidget::getUnitFont(QFont& font, float s) const
{
    setValueFont(font, int(19 * s));
}

void GpsValueWidget::rowFonts(int row, float s, int available, QFont& valueFont, QFont& unitFont) const
{
    valueFont = font();
    unitFont = font();
    int valueSize = int(34 * s), unitSize = int(19 * s);
    setValueFont(valueFont, valueSize);
    setValueFont(unitFont, unitSize);
    // For an unknown row or no available width, the normal sizes set above are the result.
    if (row < 0 || row >= m_rows.size() || available <= 0) {
        return;
    }
    const QString& value = m_rows[row].first;
    const QString& unit = m_rows[row].second;
    const auto needed = [&] {
        const int v = value.isEmpty() ? 0 : QFontMetrics(valueFont).horizontalAdvance(value);
        const int u = unit.isEmpty() ? 0 : QFontMetrics(unitFont).horizontalAdvance(unit);
        // The gap matches the one paint leaves between value and unit; the 2 covers the single
        // spare pixels paint adds there and rounding at the edge.
        return v + u + (unit.isEmpty() ? 0 : int(std::ceil(4 * s))) + 2;
    };
    // A long value (a three-digit longitude in the stand-in family) would be
    // cut at the box's edge: both fonts shrink by the same factor until it fits.
    int width = needed();
    for (int step = 0; width > available && valueSize > 1 && step < 8; ++step) {
        const float factor = float(available) / float(width);
        // Taking at least one pixel off the value size guarantees progress even when the factor
        // rounds to no change. With 100 pixels available and 130 needed, 34 becomes 26 and 19
        // becomes 14. Text width does not scale exactly and the gap stays fixed, so the result is
        // measured again, for at most eight rounds.
        valueSize = std::max(1, std::min(valueSize - 1, int(float(valueSize) * factor)));
        unitSize = std::max(1, std::min(unitSize, int(float(unitSize) * factor)));
        setValueFont(valueFont, valueSize);
        setValueFont(unitFont, unitSize);
        width = needed();
    }
}

// Measured at scale 1 so that callers can apply their own zoom. With a caption of 70, a value of
// 60 and a unit of 20, the row needs 60 + 20 + 4 = 84 and the result is 85.
int GpsValueWidget::textWidth() const
{
    QFont captionFont = font(), valueFont = font(), unitFont = font();
    getCaptionFont(captionFont, 1.0f);
    getValueFont(valueFont, 1.0f);
    getUnitFont(unitFont, 1.0f);
    const int c = QFontMetrics(captionFont).horizontalAdvance(m_captionText);
    const QFontMetrics vm(valueFont), um(unitFont);
    int b = 0;
    for (const auto& row : m_rows) {
        const int v = row.first.isEmpty() ? 0 : vm.horizontalAdvance(row.first);
        const int u = row.second.isEmpty() ? 0 : um.horizontalAdvance(row.second);
        b = std::max(b, v + u + (v > 0 && u > 0 ? 4 : 0));
    }
    return std::max(c, b) + 1;
}

void GpsValueWidget::applyAutoWidth()
{
    // Read before the base size changes, so that the new text width is shown at the zoom the cell
    // already had.
    const float r = getResizeScale(false);
    const int w = textWidth();
    // The base cell height includes the border, while setBaseClientSize takes content only, so the
    // border is subtracted first.
    setBaseClientSize(QSize(w, getBaseCellSize().height() - 2 * kBorder), false);
    int width = int(std::ceil(r * w)) + 2 * kBorder;
    int height = this->height();
    adjustResizeHSide(width, height, true);
}

// Output counterpart of the overload above: it leaves the cell untouched and rewrites only the
// left and right edges of rect, keeping top and bottom.
void GpsValueWidget::applyAutoWidth(QRect& rect, const QSize& frameSize, float scale) const
{
    const float r = getResizeScale(true);
    const int w = textWidth();
    // Despite its name, h is the full width, border included, and it does not fall below the width
    // at the minimum zoom.
    const int h = int(std::max(float(w) * m_minResizeScale + 2 * kBorder, float(std::ceil(r * w)) + 2 * kBorder));
    const int o = int(float(getOutOffset().x()) * scale);
    const int a = int(getOutHAlign());
    int left;
    if (a == Qt::AlignRight) {
        // Keeps 24 scaled pixels to the frame edge. For a 1920 wide frame, scale 1, no offset and
        // h = 100, left is 1796 here, 910 when centred and 24 otherwise.
        left = int(float(o + frameSize.width()) - 24 * scale - float(h));
    } else if (a == Qt::AlignHCenter || a == Qt::AlignCenter) {
        left = o + frameSize.width() / 2 - h / 2;
    } else {
        left = int(24 * scale) + o;
    }
    rect.setLeft(left);
    // QRect's right edge is inclusive, so without the -1 the box would be one pixel too wide.
    rect.setRight(left + h - 1);
}

void GpsValueWidget::paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry)
{
    const Content c = contentOf(*this, size, scale, ownRect, outputGeometry);
    const int x1 = c.rect.left(), y1 = c.rect.top(), x2 = c.rect.right();
    // In the output the side follows from where the box lies: a centre right of the frame's middle
    // aligns the text right. On screen the stored alignment decides.
    const bool right = outputGeometry ? (x1 + x2) / 2 > size.width() / 2 : int(getHAlign()) == Qt::AlignRight;
    QTextOption option(Qt::AlignBottom | (right ? Qt::AlignRight : Qt::AlignLeft));
    painter.save();
    painter.setPen(Qt::white);
    QFont captionFont = font();
    getCaptionFont(captionFont, c.s);
    painter.setFont(captionFont);
    painter.drawText(QRectF(x1, y1, c.width(), int(kCaptionHeight * c.s)), m_captionText, option);
    QFont valueFont, unitFont;
    for (int i = 0; i < m_rows.size(); ++i) {
        // Fonts are chosen per row, so one long value shrinks without affecting its neighbours.
        rowFonts(i, c.s, c.width(), valueFont, unitFont);
        const int top = int(float(kCaptionHeight + kCaptionGap + i * kRowHeight) * c.s + y1);
        const int height = int(kRowHeight * c.s);
        const QString& value = m_rows[i].first;
        const QString& unit = m_rows[i].second;
        if (right) {
            // The unit takes the right edge and the value ends before it, so the unit must be
            // measured first. With x2 = 199, a unit 20 wide and scale 1, r is 174.
            int r = x2;
            if (!unit.isEmpty()) {
                painter.setFont(unitFont);
                painter.drawText(QRectF(x1, top, c.width(), height), unit, option);
                const int u = QFontMetrics(unitFont).horizontalAdvance(unit);
                r = int(float(x2 - u - 1) - 4 * c.s);
            }
            painter.setFont(valueFont);
            painter.drawText(QRectF(x1, top, r - x1 + 1, height), value, option);
        } else {
            painter.setFont(valueFont);
            painter.drawText(QRectF(x1, top, c.width(), height), value, option);
            if (!unit.isEmpty()) {
                // Mirror case: the value's width, measured in its possibly reduced font,
                // determines where the unit starts.
                const int v = QFontMetrics(valueFont).horizontalAdvance(value);
                const int left = int(float(v + x1 + 1) + 4 * c.s);
                painter.setFont(unitFont);
                painter.drawText(QRectF(left, top, x2 + 1 - left, height), unit, option);
            }
        }
    }
    painter.restore();
}

// ---- logo ------------------------------------------------------------------

GpsLogoWidget::GpsLogoWidget(QWidget* parent)
    : GpsCellBase(parent)
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("GpsLogoWidgetClass"));
    }
    setWindowTitle(QCoreApplication::translate("GpsLogoWidgetClass", "GpsLogoWidget"));
    resize(94, 130);
    m_oem = VePublicFunc::isDremi360Project();
    m_logoFile = logoFile();
    m_pixelRatio = VePublicFunc::getScreenScale(this);
    m_logoScale = float(m_pixelRatio);
    // The alternative logo is rasterised at twice the scale; paint has to repeat this factor when
    // it reloads the picture.
    m_logo = VePublicFunc::getSvgImage(m_logoFile, float(m_pixelRatio) * (m_oem ? 2.0f : 1.0f));
    setBaseClientSize(m_oem ? QSize(48, 48) : QSize(28, 54), true);
}

QString GpsLogoWidget::logoFile()
{
    return VePublicFunc::isDremi360Project() ? QStringLiteral(":/images/images/preview/preview_gps/logo_dremi360.svg")
                                             : QStringLiteral(":/images/images/preview/preview_gps/logo.svg");
}

void GpsLogoWidget::paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry)
{
    const Content c = contentOf(*this, size, scale, ownRect, outputGeometry);
    // Reloading from the SVG at a new scale avoids stretching an old bitmap; repaints at an
    // unchanged scale reuse the image.
    if (c.s != m_logoScale) {
        m_logoScale = c.s;
        m_logo = VePublicFunc::getSvgImage(m_logoFile, float(m_pixelRatio) * c.s * (m_oem ? 2.0f : 1.0f));
    }
    if (m_logo.isNull()) {
        return;
    }
    // The image is stretched to the content rectangle, so its pixel size affects sharpness, not
    // layout. No painter state changes, hence no save and restore.
    painter.drawImage(c.rect, m_logo);
}

} // namespace gps
