// A small circular busy indicator: a disc with a centre dot and a ring whose
// two halves turn in 10-degree steps, pausing 100 ms at every half turn.
#pragma once

#include <QColor>
#include <QWidget>
#include <memory>

namespace velmor {

class RotatingButtonPrivate;

class RotatingButton : public QWidget {
    Q_OBJECT
public:
    explicit RotatingButton(QWidget* parent = nullptr);
    ~RotatingButton() override;

    void setSpeed(int ms);
    void startRotating();
    void setBackground(const QColor& color);
    void setCenterCircleColor(const QColor& color);
    void setLightColor(const QColor& color);
    void setGaryColor(const QColor& color);
    void setRadius(int radius);
    void setCenterRadius(int radius);
    void setArcThicness(int thickness);

    int angle() const;
    bool isTimerActive() const;

signals:
    void buttonClicked(int index);

public slots:
    void timeoutUpdate();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<RotatingButtonPrivate> d;
};

class RotatingButtonPrivate {
public:
    explicit RotatingButtonPrivate(RotatingButton* owner);
    ~RotatingButtonPrivate();
    void setInterval(int ms);
    void startTimer();
    void stopTimer();

    RotatingButton* q;
    QColor background;
    QColor centerColor;
    QColor lightColor;
    QColor greyColor;
    quint16 radius = 24;
    quint16 centerRadius = 8;
    quint16 arcThickness = 2;
    quint16 angle = 0;
    class QTimer* timer;
};

} // namespace velmor
