/*
 * Places, resizes and draws one movable cell over its parent. The on-screen position is held as an
 * anchor, alignment plus offset, which calcPos turns into pixels; fractions of the client area are
 * kept beside it so that setParentSize can scale the cell. Dragging and resizing go through
 * setPos, which picks a new anchor, and the release refreshes the fractions and emits the result.
 * A second set of geometry, for output, is filled by setPosOutput and leaves the widget alone.
 * Width and height are tied by the base aspect, measured without the border.
 */
#include "gpscellbase.h"

#include "app/vepublicfunc.h"

#include <QDebug>
#include <QFont>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <mutex>

namespace gps {

namespace {

// Compares the whole value, since each axis has its own alignment. AlignRight combined with a
// vertical flag matches none of these tests, and placeAxis then measures from the near edge.
bool isHRight(Qt::Alignment a)
{
    return int(a) == Qt::AlignRight;
}
bool isHCentre(Qt::Alignment a)
{
    return int(a) == Qt::AlignHCenter || int(a) == Qt::AlignCenter;
}
bool isVBottom(Qt::Alignment a)
{
    return int(a) == Qt::AlignBottom;
}
bool isVCentre(Qt::Alignment a)
{
    return int(a) == Qt::AlignVCenter || int(a) == Qt::AlignCenter;
}

// One axis of calcPos: the position of a span of length len (already scaled)
// in a frame of length frame, from an offset and the anchor's kind.
int placeAxis(int offset, int frame, int len, float s, bool far, bool centre)
{
    // Offset and margin still need scaling, len does not. With offset 10, frame 1000, len 200 and
    // scale 1 the near edge gives 34 and the centre 410; a far edge offset of -10 gives 766.
    const int o = int(float(offset) * s);
    if (far) {
        return int(float(o) + (float(frame) - 24.0f * s) - float(len));
    }
    if (centre) {
        return o + frame / 2 - len / 2;
    }
    return int(float(o) + 24.0f * s);
}

} // namespace

void GpsCellBase::setValueFont(QFont& font, int pixelSize)
{
    font.setFamily(QString::fromLatin1(valueFamily()));
    font.setPixelSize(std::max(1, pixelSize));
}

GpsCellBase::GpsCellBase(QWidget* parent)
    : QWidget(parent)
{
    // Substitutions are global: set once, from the GUI thread that builds the cells.
    static std::once_flag substitute;
    std::call_once(substitute, [] {
        if (!QFontDatabase().families().contains(QString::fromLatin1(valueFamily()))) {
            QFont::insertSubstitutions(QString::fromLatin1(valueFamily()),
                { QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans"), QStringLiteral("Sans Serif") });
        }
    });
    qRegisterMetaType<QFlags<Qt::AlignmentFlag>>("QFlags<Qt::AlignmentFlag>");
    setAttribute(Qt::WA_MouseTracking, true);
    // Without tracking, moves arrive only while a button is down and the hover cursor in
    // mouseMoveEvent would not change.
    setMouseTracking(true);
}

void GpsCellBase::setBaseSize(const QSize& size, bool resize)
{
    m_baseCellSize = size;
    m_baseWidthRatio = float(size.width()) / kBaseClientWidth;
    if (resize) {
        QWidget::resize(size);
    }
}

void GpsCellBase::setBaseClientSize(const QSize& size, bool resize)
{
    setBaseSize(size + QSize(2 * kBorder, 2 * kBorder), resize);
}

float GpsCellBase::baseAspect() const
{
    // The border keeps its width at any cell size, so the aspect covers only the area inside it. A
    // base without inner height gives 1.
    const float h = float(m_baseCellSize.height() - 2 * kBorder);
    return h > 0.0f ? float(m_baseCellSize.width() - 2 * kBorder) / h : 1.0f;
}

float GpsCellBase::minWidth() const
{
    return m_minResizeScale * float(m_baseCellSize.width() - 2 * kBorder) + 2 * kBorder;
}

float GpsCellBase::minHeight() const
{
    return m_minResizeScale * float(m_baseCellSize.height() - 2 * kBorder) + 2 * kBorder;
}

void GpsCellBase::setParentSize(const QSize& size, bool apply)
{
    m_parentSize = size;
    // A QRect built from two points includes the second one, hence the extra -1; the width comes
    // out as the parent's less both margins.
    m_clientRect = QRect(QPoint(kClientMargin, kClientMargin),
        QPoint(size.width() - kClientMargin - 1, size.height() - kClientMargin - 1));
    if (!apply) {
        return;
    }
    if (m_relX >= 0.0f && m_relY >= 0.0f && m_relWidth > 0.0f) {
        const float cw = float(size.width() - 2 * kClientMargin);
        const float ch = float(size.height() - 2 * kClientMargin);
        int x = int(m_relX * cw + kClientMargin);
        int y = int(m_relY * ch + kClientMargin);
        int w = int(m_relWidth * cw);
        if (minWidth() > float(w)) {
            w = int(minWidth());
        }
        const int h = int(float(w - 2 * kBorder) / baseAspect()) + 2 * kBorder;
        QWidget::resize(w, h);
        if (x + w - 1 > m_clientRect.right()) {
            x = size.width() - kClientMargin - w;
        }
        if (y + h - 1 > m_clientRect.bottom()) {
            y = size.height() - kClientMargin - h;
        }
        // The resize above can run resizeEvent, which places the cell by its anchor, so this move
        // has to come last.
        move(x, y);
        return;
    }
    placeOnScreen();
}

void GpsCellBase::setPosDef(int x, int y, Qt::Alignment hAlign, Qt::Alignment vAlign)
{
    m_defOffset = QPoint(x, y);
    m_defHAlign = hAlign;
    m_defVAlign = vAlign;
}

void GpsCellBase::setPos(int x, int y, Qt::Alignment hAlign, Qt::Alignment vAlign)
{
    m_offset = QPoint(x, y);
    m_hAlign = hAlign;
    m_vAlign = vAlign;
    applyPos();
}

void GpsCellBase::setPos(const QPoint& p)
{
    const QRect& c = m_clientRect;
    const QPoint clientCentre((c.left() + c.right()) / 2, (c.top() + c.bottom()) / 2);
    const QPoint cellCentre(p.x() + width() / 2, p.y() + height() / 2);
    // The half of the client area that holds the cell's centre picks the edge to measure from; an
    // exact middle goes left and top. In an area from 24 to 975, a cell 200 wide at x 700 has its
    // centre at 800, past 499, so it is anchored right with 700 + 200 - 976 = -76. Far offsets are
    // capped at 0 and near ones start at 0.
    if (cellCentre.x() > clientCentre.x()) {
        m_hAlign = Qt::AlignRight;
        m_offset.setX(std::min(p.x() + width() - (c.right() + 1), 0));
    } else {
        m_hAlign = Qt::AlignLeft;
        m_offset.setX(std::max(p.x(), c.left()) - c.left());
    }
    if (cellCentre.y() > clientCentre.y()) {
        m_vAlign = Qt::AlignBottom;
        m_offset.setY(std::min(p.y() + height() - (c.bottom() + 1), 0));
    } else {
        m_vAlign = Qt::AlignTop;
        m_offset.setY(std::max(p.y(), c.top()) - c.top());
    }
    placeOnScreen();
}

void GpsCellBase::applyPos()
{
    placeOnScreen();
}

void GpsCellBase::placeOnScreen()
{
    if (!m_parentSize.isValid()) {
        return;
    }
    QRect r = calcPos(m_parentSize, 1.0f, false, false);
    adjustRect(r);
    move(r.topLeft());
}

void GpsCellBase::refreshFractions()
{
    const float cw = float(m_clientRect.width());
    const float ch = float(m_clientRect.height());
    if (cw <= 0.0f || ch <= 0.0f) {
        return;
    }
    m_relX = float(x() - m_clientRect.left()) / cw;
    m_relY = float(y() - m_clientRect.top()) / ch;
    m_relWidth = float(width()) / cw;
}

void GpsCellBase::applyCellInfo(RenderConfig::GpsCellInfo& info)
{
    const float cw = float(m_clientRect.width());
    const float ch = float(m_clientRect.height());
    // A width of zero or less means no stored geometry: the anchor from setPosDef is applied
    // through a call to itself, and the resulting place is written back to the caller's info as
    // fractions.
    if (info.w <= 0.0f) {
        RenderConfig::GpsCellInfo def;
        def.enable = false;
        def.x = float(m_defOffset.x()) / kDefClientWidth;
        def.y = float(m_defOffset.y()) / kDefClientHeight;
        def.w = cw * m_baseWidthRatio;
        def.alignHorz = int(m_defHAlign);
        def.alignVert = int(m_defVAlign);
        applyCellInfo(def);
        if (cw > 0.0f && ch > 0.0f) {
            info.x = float(m_offset.x()) / cw;
            info.y = float(m_offset.y()) / ch;
            info.w = float(width()) / cw;
        }
        info.alignHorz = int(m_hAlign);
        info.alignVert = int(m_vAlign);
        return;
    }
    // A width above 10 is in pixels, anything smaller a fraction of the client width: 320 stays
    // 320, while 0.25 of 1000 becomes 250.
    int w = int(info.w > 10.0f ? info.w : info.w * cw);
    if (minWidth() > float(w)) {
        w = int(minWidth());
    }
    const int h = int(float(w - 2 * kBorder) / baseAspect()) + 2 * kBorder;
    QWidget::resize(w, h);
    m_offset = QPoint(int(cw * info.x), int(ch * info.y));
    m_hAlign = Qt::Alignment(info.alignHorz);
    m_vAlign = Qt::Alignment(info.alignVert);
    // The resize may have placed the cell by its old anchor, so it is placed again now that the
    // new one is set; the fractions are taken from that final place.
    placeOnScreen();
    refreshFractions();
}

void GpsCellBase::setPosOutput(const RenderConfig::GpsCellInfo& info)
{
    if (info.w > 0.0f) {
        const float cw = float(m_clientRect.width());
        const float ch = float(m_clientRect.height());
        // Same conversion as applyCellInfo, but only stored for calcPos to use on request.
        m_outOffset = QPoint(int(info.x * cw), int(info.y * ch));
        int w = int(info.w > 10.0f ? info.w : info.w * cw);
        if (minWidth() > float(w)) {
            w = int(minWidth());
        }
        m_outSize = QSize(w, int(float(w - 2 * kBorder) / baseAspect()) + 2 * kBorder);
        m_outHAlign = Qt::Alignment(info.alignHorz);
        m_outVAlign = Qt::Alignment(info.alignVert);
    } else {
        m_outOffset = m_defOffset;
        m_outSize = m_baseCellSize;
        m_outHAlign = m_defHAlign;
        m_outVAlign = m_defVAlign;
    }
}

QRect GpsCellBase::calcPos(const QSize& size, float scale, bool ownRect, bool outputGeometry) const
{
    // ownRect asks for the cell at the origin, as when painting inside the widget, and then size,
    // anchor and outputGeometry play no part.
    if (ownRect) {
        return QRect(0, 0, qRound(double(width()) * double(scale)), qRound(double(height()) * double(scale)));
    }
    const QSize outer = outputGeometry ? m_outSize : QWidget::size();
    const int w = int(float(outer.width()) * scale);
    const int h = int(float(outer.height()) * scale);
    const QPoint o = outputGeometry ? m_outOffset : m_offset;
    const Qt::Alignment ha = outputGeometry ? m_outHAlign : m_hAlign;
    const Qt::Alignment va = outputGeometry ? m_outVAlign : m_vAlign;
    const int x = placeAxis(o.x(), size.width(), w, scale, isHRight(ha), isHCentre(ha));
    const int y = placeAxis(o.y(), size.height(), h, scale, isVBottom(va), isVCentre(va));
    return QRect(x, y, w, h);
}

QRect GpsCellBase::calcClientPos(const QSize& size, float scale, bool ownRect, bool outputGeometry) const
{
    QRect r = calcPos(size, scale, ownRect, outputGeometry);
    const int inset = int(float(kBorder) * scale);
    r.adjust(inset, inset, -inset, -inset);
    // The clamp uses the on-screen client area, so it applies only to the on-screen geometry.
    if (!ownRect && !outputGeometry) {
        adjustRect(r, scale);
    }
    return r;
}

float GpsCellBase::getResizeScale(bool outputGeometry) const
{
    const int w = outputGeometry ? m_outSize.width() : width();
    const float base = float(m_baseCellSize.width() - 2 * kBorder);
    return base > 0.0f ? float(w - 2 * kBorder) / base : 1.0f;
}

GpsCellBase::eHitTest GpsCellBase::hitTest(const QPoint& p) const
{
    if (!m_resizable) {
        return HitNone;
    }
    const int w = width(), h = height();
    // The zones follow the handles drawn by paintResizeUnit. At a width of 200 they cover x 0 to
    // 12, 94 to 106 and 187 to 199. Points outside them, the middle of the cell included, give
    // HitNone and so start a drag.
    const bool left = p.x() >= 0 && p.x() <= 12;
    const bool right = p.x() >= w - 13 && p.x() <= w - 1;
    const bool midCol = p.x() >= (w - 12) / 2 && p.x() <= (w - 12) / 2 + 12;
    const bool top = p.y() >= 0 && p.y() <= 12;
    const bool bottom = p.y() >= h - 13 && p.y() <= h - 1;
    const bool midRow = p.y() >= (h - 12) / 2 && p.y() <= (h - 12) / 2 + 12;
    if (left) {
        return top ? HitTopLeft : midRow ? HitLeft : bottom ? HitBottomLeft : HitNone;
    }
    if (right) {
        return top ? HitTopRight : midRow ? HitRight : bottom ? HitBottomRight : HitNone;
    }
    if (midCol) {
        return top ? HitTop : bottom ? HitBottom : HitNone;
    }
    return HitNone;
}

bool GpsCellBase::isResizeHit(eHitTest zone) const
{
    return m_resizable && zone >= HitTopLeft && zone <= HitBottomRight;
}

void GpsCellBase::adjustResizeHSide(int& width, int& height, bool apply)
{
    // Width leads and height follows. Both are written back, because mouseMoveEvent needs them to
    // work out the new corner before it resizes.
    width = std::max(width, int(minWidth()));
    height = int(float(width - 2 * kBorder) / baseAspect()) + 2 * kBorder;
    if (apply) {
        QWidget::resize(width, height);
    }
}

void GpsCellBase::adjustResizeVSide(int& width, int& height, bool apply)
{
    height = std::max(height, int(minHeight()));
    width = int(float(height - 2 * kBorder) * baseAspect()) + 2 * kBorder;
    if (apply) {
        QWidget::resize(width, height);
    }
}

void GpsCellBase::adjustResizeCorner(int& width, int& height, bool apply)
{
    width = std::max(width, int(minWidth()));
    height = std::max(height, int(minHeight()));
    const float a = baseAspect();
    const float hw = float(width - 2 * kBorder) / a;
    const float hh = float(height - 2 * kBorder);
    // The side that lags behind is enlarged and the other left alone, so both minimums still hold.
    // With aspect 2, an inner size of 300 by 100 becomes 300 by 150, and 200 by 150 also becomes
    // 300 by 150.
    if (hw > hh) {
        height = int(hw) + 2 * kBorder;
    } else if (hh > hw) {
        width = int(a * hh) + 2 * kBorder;
    }
    if (apply) {
        QWidget::resize(width, height);
    }
}

void GpsCellBase::adjustRect(QRect& rect) const
{
    const QRect& c = m_clientRect;
    // Right and bottom are corrected before left and top, so a cell larger than the area ends
    // flush with its top left corner.
    if (rect.right() > c.right()) {
        rect.moveRight(c.right());
    }
    if (rect.left() < c.left()) {
        rect.moveLeft(c.left());
    }
    if (rect.bottom() > c.bottom()) {
        rect.moveBottom(c.bottom());
    }
    if (rect.top() < c.top()) {
        rect.moveTop(c.top());
    }
}

void GpsCellBase::adjustRect(QRect& rect, float scale) const
{
    const QRect& c = m_clientRect;
    const int l = int(float(c.left()) * scale);
    const int t = int(float(c.top()) * scale);
    // The width is scaled before 1 is taken off for the inclusive edge. At scale 2, an area from
    // 24 to 975 becomes 48 to 1951; doubling 975 would end one pixel short.
    const int r = l + int(float(c.width()) * scale) - 1;
    const int b = t + int(float(c.height()) * scale) - 1;
    if (rect.right() > r) {
        rect.moveRight(r);
    }
    if (rect.left() < l) {
        rect.moveLeft(l);
    }
    if (rect.bottom() > b) {
        rect.moveBottom(b);
    }
    if (rect.top() < t) {
        rect.moveTop(t);
    }
}

void GpsCellBase::paintResizeUnit(QPainter& painter)
{
    const int w = width(), h = height();
    QPainterPath outline;
    outline.addRect(QRectF(0, 0, w - 12, h - 12));
    VePublicFunc::drawShadow(&painter, outline, QPointF(6, 6), 4.8, QColor(0, 0, 0, 0x7F), 2);
    painter.save();
    painter.setPen(QPen(QColor("#1DD6B7"), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(6, 6, w - 12, h - 12));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#FFFFFF"));
    const int xs[3] = { 0, (w - 12) / 2, w - 13 };
    const int ys[3] = { 0, (h - 12) / 2, h - 13 };
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The centre has no handle, in step with hitTest, which leaves it for dragging.
            if (i == 1 && j == 1) {
                continue;
            }
            painter.drawEllipse(QRect(xs[i], ys[j], 12, 12));
        }
    }
    painter.restore();
}

void GpsCellBase::paint(QPainter&, const QSize&, float, bool, bool) {}

void GpsCellBase::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_pressed = true;
    m_dragging = false;
    // Global coordinates, because the cell moves under the cursor and local ones would shift with
    // it.
    m_pressGlobalPos = event->globalPos();
    m_pressPos = pos();
    m_hitZone = hitTest(event->pos());
    m_resizing = m_resizable && m_hitZone >= HitTopLeft && m_hitZone <= HitBottomRight;
    if (m_resizing) {
        // Each resize step starts from this snapshot and not from the last size, so rounding does
        // not add up over a long drag.
        m_pressGeometry = geometry();
    }
    raise();
}

void GpsCellBase::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed) {
        if (!m_resizable) {
            return;
        }
        switch (hitTest(event->pos())) {
        case HitTopLeft:
        case HitBottomRight:
            setCursor(Qt::SizeFDiagCursor);
            break;
        case HitTopRight:
        case HitBottomLeft:
            setCursor(Qt::SizeBDiagCursor);
            break;
        case HitTop:
        case HitBottom:
            setCursor(Qt::SizeVerCursor);
            break;
        case HitLeft:
        case HitRight:
            setCursor(Qt::SizeHorCursor);
            break;
        default:
            setCursor(Qt::ArrowCursor);
        }
        return;
    }
    const QPoint d = event->globalPos() - m_pressGlobalPos;
    if (!m_resizing) {
        if (!m_dragging) {
            // A shorter move does not start a drag. The distance (3, 4) is exactly 5 and does,
            // though the cell itself first moves with the next event.
            if (std::sqrt(double(d.x()) * d.x() + double(d.y()) * d.y()) >= 5.0) {
                m_dragging = true;
            }
            return;
        }
        setPos(m_pressPos + d);
        return;
    }
    const int L = m_pressGeometry.left(), T = m_pressGeometry.top();
    const int R = m_pressGeometry.right(), B = m_pressGeometry.bottom();
    const int pw = R - L + 1, ph = B - T + 1;
    int w = pw, h = ph;
    QPoint topLeft;
    switch (m_hitZone) {
    case HitTopLeft:
        w = pw - d.x(), h = ph - d.y();
        adjustResizeCorner(w, h, false);
        // The opposite corner stays put. From x 100 to 299, a new width of 250 gives a left edge
        // of 299 - 250 + 1 = 50, and the right edge is still 299.
        topLeft = QPoint(R - w + 1, B - h + 1);
        break;
    case HitTop:
        h = ph - d.y();
        adjustResizeVSide(w, h, false);
        // The width changes only to keep the aspect, so half the change goes to each side.
        topLeft = QPoint(L - (w - pw) / 2, B - h + 1);
        break;
    case HitTopRight:
        w = pw + d.x(), h = ph - d.y();
        adjustResizeCorner(w, h, false);
        topLeft = QPoint(L, B - h + 1);
        break;
    case HitLeft:
        w = pw - d.x();
        adjustResizeHSide(w, h, false);
        topLeft = QPoint(R - w + 1, T - (h - ph) / 2);
        break;
    case HitRight:
        w = pw + d.x();
        adjustResizeHSide(w, h, false);
        topLeft = QPoint(L, T - (h - ph) / 2);
        break;
    case HitBottomLeft:
        w = pw - d.x(), h = ph + d.y();
        adjustResizeCorner(w, h, false);
        topLeft = QPoint(R - w + 1, T);
        break;
    case HitBottom:
        h = ph + d.y();
        adjustResizeVSide(w, h, false);
        topLeft = QPoint(L - (w - pw) / 2, T);
        break;
    default:
        w = pw + d.x(), h = ph + d.y();
        adjustResizeCorner(w, h, false);
        topLeft = QPoint(L, T);
        break;
    }
    QWidget::resize(w, h);
    // setPos reads the current width and height to choose the anchor, so the resize must come
    // first.
    setPos(topLeft);
}

void GpsCellBase::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_pressed = false;
    m_dragging = false;
    m_hitZone = -1;
    m_resizing = false;
    qInfo().noquote() << "GpsCellBase::mouseReleaseEvent" << x() << "," << y();
    // Fractions are refreshed at the end of the gesture, so the next setParentSize scales from the
    // new place. The signal goes out on any left release, also after a plain click, with the
    // offset relative to the anchor.
    refreshFractions();
    emit s_posChanged(m_offset.x(), m_offset.y(), width(), m_hAlign, m_vAlign);
}

void GpsCellBase::enterEvent(QEvent*)
{
    // The handles are painted only under the mouse, so entering and leaving each need a repaint.
    update();
}

void GpsCellBase::leaveEvent(QEvent*)
{
    update();
}

void GpsCellBase::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    paint(painter, size(), 1.0f, true, false);
    if (m_resizable && testAttribute(Qt::WA_UnderMouse)) {
        paintResizeUnit(painter);
    }
}

void GpsCellBase::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A change of size shifts cells anchored to the far edge or the centre, so the position is
    // worked out again.
    placeOnScreen();
}

} // namespace gps
