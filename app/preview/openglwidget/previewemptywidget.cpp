/*
 * Draws a dashed drop area with an icon and a caption, and turns user input into import requests.
 * A left click without noticeable movement emits sig_importFile, while a drop emits
 * sig_importFiles with the dropped paths. The widget imports nothing itself, and its caption
 * follows the language manager for as long as it is registered there.
 */
#include "app/preview/openglwidget/previewemptywidget.h"

#include "app/vesignaler.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

PreviewEmptyWidget::PreviewEmptyWidget(QWidget* parent)
    : QWidget(parent)
{
    if (objectName().isEmpty()) {
        setObjectName("PreviewEmptyWidgetClass");
    }
    setWindowTitle("PreviewEmptyWidget");
    resize(438, 196);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    layout->setSpacing(16);
    layout->setContentsMargins(12, 57, 12, 57);
    m_icon = new QLabel(this);
    m_icon->setObjectName("labelIcon");
    m_icon->setFixedSize(48, 48);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_text = new QLabel(this);
    m_text->setObjectName("labelText");
    m_text->setText("Drag and drop footage here");
    layout->addWidget(m_text, 0, Qt::AlignHCenter);
    setAcceptDrops(true);
    // Registered for later language changes; the direct call then replaces the placeholder caption
    // at once. The destructor unregisters, so the manager is not left calling a destroyed
    // listener.
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

PreviewEmptyWidget::~PreviewEmptyWidget()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void PreviewEmptyWidget::onLanguageChange()
{
    m_text->setText(velmor::VeLanguageManager::instance()->getValue("Preview_Empty"));
}

void PreviewEmptyWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor("#33FFFFFF"));
    pen.setWidth(1);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    // Dash lengths count in pen widths, here 1 px. The square cap adds half a width at both ends,
    // so 4 on and 4 off paints as about 5 on and 3 off.
    pen.setDashPattern({ 4, 4 });
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 15, 15, Qt::AbsoluteSize);
}

void PreviewEmptyWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressPos = event->localPos().toPoint();
    }
}

void PreviewEmptyWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPointF delta = event->localPos() - QPointF(m_pressPos);
    // Horizontal and vertical travel are added: a move of (4, 5) gives 9 and still counts as a
    // click, (6, 4) gives 10 and does not.
    if (std::ceil(std::abs(delta.x()) + std::abs(delta.y())) <= 9.0) {
        emit VeSignaler::instance()->sig_importFile();
    }
}

void PreviewEmptyWidget::dragEnterEvent(QDragEnterEvent* event)
{
    event->acceptProposedAction();
}

void PreviewEmptyWidget::dropEvent(QDropEvent* event)
{
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Local files become plain paths, other URLs keep their full text.
        files << url.toString(QUrl::PreferLocalFile);
    }
    emit VeSignaler::instance()->sig_importFiles(files);
}
