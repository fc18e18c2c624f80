#pragma once
// The common base of every dashboard cell: a child of the dashboard host that
// keeps its place as an offset from an anchor edge of the host's client area,
// can be dragged and resized (aspect kept) by the user, turns saved fractions
// into an on-screen and a separate export geometry, and draws itself through
// `paint` both on screen and into export frames.
#include "app/project/data/renderconfig.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

class QFont;
class QPainter;

namespace gps {

class GpsCellBase : public QWidget {
    Q_OBJECT
public:
    enum eHitTest {
        HitNone = 0,
        HitTopLeft = 1,
        HitTop = 2,
        HitTopRight = 3,
        HitLeft = 4,
        HitRight = 5,
        HitBottomLeft = 6,
        HitBottom = 7,
        HitBottomRight = 8,
    };

    // Margin of the client area inside the host, and a cell's handle border.
    static constexpr int kClientMargin = 24;
    static constexpr int kBorder = 16;
    // Client width at which a cell has its base size; reference client area of the defaults.
    static constexpr float kBaseClientWidth = 1250.0f;
    static constexpr float kDefClientWidth = 1294.0f;
    static constexpr float kDefClientHeight = 755.0f;

    explicit GpsCellBase(QWidget* parent = nullptr);

    void setBaseSize(const QSize& size, bool resize);
    void setBaseClientSize(const QSize& size, bool resize);
    void setParentSize(const QSize& size, bool apply);
    void setPosDef(int x, int y, Qt::Alignment hAlign, Qt::Alignment vAlign);
    void setPos(int x, int y, Qt::Alignment hAlign, Qt::Alignment vAlign);
    void setPos(const QPoint& topLeft);
    void applyPos();
    void applyCellInfo(RenderConfig::GpsCellInfo& info);
    void setPosOutput(const RenderConfig::GpsCellInfo& info);

    QRect calcPos(const QSize& size, float scale, bool ownRect, bool outputGeometry) const;
    QRect calcClientPos(const QSize& size, float scale, bool ownRect, bool outputGeometry) const;
    float getResizeScale(bool outputGeometry) const;

    eHitTest hitTest(const QPoint& pos) const;
    bool isResizeHit(eHitTest zone) const;
    void adjustResizeHSide(int& width, int& height, bool apply);
    void adjustResizeVSide(int& width, int& height, bool apply);
    void adjustResizeCorner(int& width, int& height, bool apply);
    void adjustRect(QRect& rect) const;
    void adjustRect(QRect& rect, float scale) const;
    void paintResizeUnit(QPainter& painter);

    virtual void paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry);

    // The dashboard's value font family at a pixel size. The family is not
    // shipped with every system: a free family stands in for it.
    static void setValueFont(QFont& font, int pixelSize);
    static const char* valueFamily() { return "Alibaba PuHuiTi"; }

    // Read access for the host and tests.
    QPoint getOffset() const { return m_offset; }
    Qt::Alignment getHAlign() const { return m_hAlign; }
    Qt::Alignment getVAlign() const { return m_vAlign; }
    QPoint getDefOffset() const { return m_defOffset; }
    Qt::Alignment getDefHAlign() const { return m_defHAlign; }
    Qt::Alignment getDefVAlign() const { return m_defVAlign; }
    QRect getClientRect() const { return m_clientRect; }
    QSize getParentSize() const { return m_parentSize; }
    QSize getBaseCellSize() const { return m_baseCellSize; }
    float getBaseWidthRatio() const { return m_baseWidthRatio; }
    QPoint getOutOffset() const { return m_outOffset; }
    QSize getOutSize() const { return m_outSize; }
    Qt::Alignment getOutHAlign() const { return m_outHAlign; }
    Qt::Alignment getOutVAlign() const { return m_outVAlign; }
    float relX() const { return m_relX; }
    float relY() const { return m_relY; }
    float relWidth() const { return m_relWidth; }
    float minWidth() const;
    float minHeight() const;
    float baseAspect() const;

signals:
    void s_posChanged(int x, int y, int width, QFlags<Qt::AlignmentFlag> hAlign, QFlags<Qt::AlignmentFlag> vAlign);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // Places the on-screen outer rectangle inside the client rectangle.
    void placeOnScreen();
    void refreshFractions();

    QPoint m_offset { 0, 0 };
    float m_relX = -1.0f;
    float m_relY = -1.0f;
    float m_relWidth = -1.0f;
    Qt::Alignment m_hAlign = Qt::AlignLeft;
    Qt::Alignment m_vAlign = Qt::AlignTop;
    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressGlobalPos { 0, 0 };
    QPoint m_pressPos { 0, 0 };
    QSize m_parentSize { -1, -1 };
    QSize m_baseCellSize { -1, -1 };
    QRect m_clientRect;
    QPoint m_defOffset { 0, 0 };
    float m_baseWidthRatio = 0.0f;
    Qt::Alignment m_defHAlign = Qt::AlignLeft;
    Qt::Alignment m_defVAlign = Qt::AlignTop;
    QPoint m_outOffset { 0, 0 };
    QSize m_outSize;
    Qt::Alignment m_outHAlign = Qt::AlignLeft;
    Qt::Alignment m_outVAlign = Qt::AlignTop;
    bool m_resizable = true;
    int m_hitZone = -1;
    float m_minResizeScale = 0.5f;
    QRect m_pressGeometry;
    bool m_resizing = false;
};

} // namespace gps
