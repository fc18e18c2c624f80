/*
 * Shows a magnified patch of pixels in a small floating window, with the centre pixel repeated as
 * a larger swatch and as RGB text. ColorPickerPopWidget passes a patch on to
 * ColorPickerColorWidget, which paints it, and fills the label itself. Both read the element at
 * rows / 2 and cols / 2, so swatch and numbers agree.
 */
#include "app/preview/openglwidget/colorpickerpopwidget.h"

#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/widget/translucency.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cmath>

ColorPickerColorWidget::ColorPickerColorWidget(QWidget* parent)
    : QWidget(parent)
{
}

void ColorPickerColorWidget::setMat(const cv::Mat& patch)
{
    // cv::Mat assignment shares the pixel data, and update() paints later, so the caller must not
    // overwrite the patch in between.
    m_mat = patch;
    update();
}

void ColorPickerColorWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal scale = VePublicFunc::getScreenScale(this);
    // Antialiasing is switched on for fractional scales such as 1.25, not for 1 or 2.
    if (std::floor(scale) != scale) {
        painter.setRenderHint(QPainter::Antialiasing);
    }
    if (m_mat.rows <= 0 || m_mat.cols <= 0 || m_mat.elemSize() < 3) {
        return;
    }
    const int W = width(), H = height();
    const int rows = m_mat.rows, cols = m_mat.cols;
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, W, H), 5, 5, Qt::AbsoluteSize);
    painter.setClipPath(clip);
    painter.setPen(Qt::NoPen);
    // One pixel per cell is left for the grid: 15 columns in a width of 76 give (75 - 15) / 15 =
    // 4, a step of 5, and the last cell ends at 75.
    const int cw = ((W - 1) - cols) / cols;
    const int ch = ((H - 1) - rows) / rows;
    auto colour = [this](int r, int c) {
        const uchar* p = m_mat.ptr(r, c);
        // Bytes are stored blue, green, red, hence the reversed indices.
        return QColor(p[2], p[1], p[0], 255);
    };
    for (int i = 0; i < cols; ++i) {
        for (int j = 0; j < rows; ++j) {
            painter.fillRect(QRect(i * (cw + 1), j * (ch + 1), cw + 2, ch + 2), colour(j, i));
        }
    }
    QPen grid(QColor("#121212"));
    grid.setWidth(1);
    grid.setStyle(Qt::SolidLine);
    painter.setPen(grid);
    for (int k = 1; k < cols; ++k) {
        painter.drawLine(k * (cw + 1), 0, k * (cw + 1), H - 1);
    }
    for (int k = 1; k < rows; ++k) {
        painter.drawLine(0, k * (ch + 1), W - 1, k * (ch + 1));
    }
    // Drawn last to cover the grid, two cells wide and high, outlined by the grid pen.
    painter.setBrush(colour(rows / 2, cols / 2));
    painter.drawRect(QRect((W - 2 * cw) / 2, (H - 2 * ch) / 2, 2 * cw, 2 * ch));
    painter.setClipping(false);
}

ColorPickerPopWidget::ColorPickerPopWidget(QWidget* parent)
    : QWidget(parent)
{
    if (objectName().isEmpty()) {
        setObjectName("ColorPickerPopWidgetClass");
    }
    setWindowTitle("ColorPickerPopWidget");
    resize(112, 97);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_color = new ColorPickerColorWidget(this);
    m_color->setObjectName("colorWidget");
    m_color->setFixedSize(76, 76);
    layout->addWidget(m_color, 0, Qt::AlignHCenter);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_rgb = new QLabel(this);
    m_rgb->setObjectName("rgbLabel");
    m_rgb->setFixedHeight(15);
    m_rgb->setAlignment(Qt::AlignCenter);
    m_rgb->setText("RGB");
    layout->addWidget(m_rgb);
    setFixedWidth(86);
    // Transparent for input, so the window does not take mouse events from what lies under it.
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint | Qt::WindowTransparentForInput);
    velmor::setTranslucentBackground(this);
}

void ColorPickerPopWidget::setMat(const cv::Mat& patch)
{
    m_color->setMat(patch);
    // An unusable patch blanks the colour area but leaves the former label text.
    if (patch.rows <= 0 || patch.cols <= 0 || patch.elemSize() < 3) {
        return;
    }
    const uchar* p = patch.ptr(patch.rows / 2, patch.cols / 2);
    m_rgb->setText(QString("RGB %1 %2 %3").arg(p[2]).arg(p[1]).arg(p[0]));
}
