#pragma once
// The pulsing target buttons the GL view places over the detected objects.
// Buttons are made as needed and reused across detections; a click hides
// them all and names the detected box it stood on.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QVector>

#include <vector>

class QWidget;
namespace velmor {
class BeatCircleWidget;
}

class RotatingButtonGroup : public QObject {
    Q_OBJECT
public:
    explicit RotatingButtonGroup(QObject* parent = nullptr);
    ~RotatingButtonGroup() override;

    // One button centred on each point (in `parent`'s pixels).
    void createButtonByBoxs(QVector<QPoint>& centres, QWidget* parent);
    void setButtonsVisible(bool visible);
    bool buttonVisible() const;
    int buttonCount() const { return int(m_buttons.size()); }
    velmor::BeatCircleWidget* button(int i) const;

public slots:
    void onButtonClicked(int index);

signals:
    void selectBoxIndex(int index);

private:
    void place(velmor::BeatCircleWidget* button, int index, const QPoint& centre);

    // Guarded: the buttons are children of the widget that hosts them and may
    // go with it first.
    std::vector<QPointer<velmor::BeatCircleWidget>> m_buttons;
};
