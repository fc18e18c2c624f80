#pragma once
// The timeline's zoom-level control: two buttons around a five-step slider
// that choose the ruling type (0 finest .. 4 coarsest).

#include <QWidget>

#include "app/preview/timeline/timelinegeometry.h"

class QHBoxLayout;
class QPushButton;
class QSlider;
class QVBoxLayout;

class TimelineSlider : public QWidget {
    Q_OBJECT
public:
    explicit TimelineSlider(QWidget* parent = nullptr);

    void setRulingType(EM_TIMELINE_RULING_TYPE rulingType);
    EM_TIMELINE_RULING_TYPE getRulingType() const;

    // One step finer (stops at 0) / one step coarser (stops at the maximum).
    void zoomIn();
    void zoomOut();

    QPushButton* zoomInButton() const { return zoomInBtn; }
    QPushButton* zoomOutButton() const { return zoomOutBtn; }
    QSlider* slider() const { return horizontalSlider; }

signals:
    void rulingTypeChange(EM_TIMELINE_RULING_TYPE rulingType);

private:
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* container = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QPushButton* zoomInBtn = nullptr;
    QPushButton* zoomOutBtn = nullptr;
    QSlider* horizontalSlider = nullptr;
};
