/*
 * Builds a small zoom control in which the slider's value is the only state. The buttons and
 * setRulingType change that value, and its valueChanged signal is the one source of
 * rulingTypeChange. A call that leaves the value as it is therefore announces nothing.
 */
#include "app/preview/timeline/timelineslider.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/veqssmanager.h"

TimelineSlider::TimelineSlider(QWidget* parent)
    : QWidget(parent)
{
    // Registered by name so that the enum can travel through queued connections.
    qRegisterMetaType<EM_TIMELINE_RULING_TYPE>("EM_TIMELINE_RULING_TYPE");
    setObjectName("TimelineSlider");
    resize(130, 16);

    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(3);
    verticalLayout->setContentsMargins(4, 0, 4, 0);

    container = new QWidget(this);
    container->setObjectName("container");
    horizontalLayout_2 = new QHBoxLayout(container);
    horizontalLayout_2->setObjectName("horizontalLayout_2");
    horizontalLayout_2->setSpacing(3);
    horizontalLayout_2->setContentsMargins(4, 0, 4, 0);

    zoomInBtn = new QPushButton(container);
    zoomInBtn->setObjectName("zoomInBtn");
    zoomInBtn->setFixedSize(18, 10);
    horizontalLayout_2->addWidget(zoomInBtn);

    horizontalSlider = new QSlider(Qt::Horizontal, container);
    horizontalSlider->setObjectName("horizontalSlider");
    horizontalSlider->setFixedHeight(16);
    // The range spans exactly the enumerators, which keeps the casts from int to the enum valid.
    horizontalSlider->setRange(TIMELINE_RULING_0, TIMELINE_RULING_4);
    // Set before valueChanged is connected, so the starting level is not announced; an owner has
    // to read it with getRulingType.
    horizontalSlider->setValue(TIMELINE_RULING_3);
    horizontalLayout_2->addWidget(horizontalSlider);

    zoomOutBtn = new QPushButton(container);
    zoomOutBtn->setObjectName("zoomOutBtn");
    zoomOutBtn->setFixedSize(18, 10);
    horizontalLayout_2->addWidget(zoomOutBtn);

    verticalLayout->addWidget(container);

    connect(zoomInBtn, &QPushButton::clicked, this, &TimelineSlider::zoomIn);
    connect(zoomOutBtn, &QPushButton::clicked, this, &TimelineSlider::zoomOut);
    connect(horizontalSlider, &QSlider::valueChanged, this,
        [this](int value) { emit rulingTypeChange(static_cast<EM_TIMELINE_RULING_TYPE>(value)); });

    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(
        VePublicFunc::isQuindleProject() ? "timelineslider_quindle.qss" : "timelineslider_orvane.qss"));
}

void TimelineSlider::setRulingType(EM_TIMELINE_RULING_TYPE rulingType)
{
    // QSlider clamps the value to its range and stays silent when it is unchanged, so setting the
    // current level again causes no signal loop.
    horizontalSlider->setValue(rulingType);
}

EM_TIMELINE_RULING_TYPE TimelineSlider::getRulingType() const
{
    return static_cast<EM_TIMELINE_RULING_TYPE>(horizontalSlider->value());
}

// A smaller value is a finer ruling, so zooming in counts down: from 3 it goes to 2, and the
// slider's signal reports the change.
void TimelineSlider::zoomIn()
{
    if (horizontalSlider->value() > 0) {
        horizontalSlider->setValue(horizontalSlider->value() - 1);
    }
}

void TimelineSlider::zoomOut()
{
    if (horizontalSlider->value() < horizontalSlider->maximum()) {
        horizontalSlider->setValue(horizontalSlider->value() + 1);
    }
}
