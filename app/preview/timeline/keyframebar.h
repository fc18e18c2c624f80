#pragma once
// The key-frame strip of the timeline: one small button, a key point, per key
// frame of the current item in the current view mode. A click jumps to the
// key frame, a drag moves it (refused onto another key frame or into a
// tracking range). Buttons are kept per item and per view mode so that
// switching only hides and shows them.

#include <QMap>
#include <QPoint>
#include <QPushButton>
#include <QVector>
#include <QWidget>

#include <memory>

#include "app/preview/timeline/timelinegeometry.h"

namespace velmor {
class RectangleWidget;
}

class KeyPointPushButtonPrivate;

class KeyPointPushButton : public QPushButton {
    Q_OBJECT
public:
    explicit KeyPointPushButton(QWidget* parent = nullptr);
    ~KeyPointPushButton() override;

    // Keeps the button's centre within [min, max] while dragged.
    void setPosRange(int min, int max);
    int minX() const;
    int maxX() const;
    // Raises the button when `pos` (parent coordinates) lies on it.
    bool mouseMove(QPoint pos, QMouseEvent* event);

signals:
    void btnPressed(const QPoint& point);
    void movePosChange(const QPoint& point);
    void btnClicked();
    void moveEnd();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::shared_ptr<KeyPointPushButtonPrivate> d;
};

class KeyFrameBarPrivate;

class KeyFrameBar : public QWidget {
    Q_OBJECT
public:
    explicit KeyFrameBar(QWidget* parent = nullptr);
    ~KeyFrameBar() override;

    void setBaseData(const TimeLine_BaseData& data);
    void setPosRange(int min, int max);
    KeyPointPushButton* addKeyPoint(int keyframeIndex, bool equi);
    KeyPointPushButton* addKeyPoint(int sourceIndex, int keyframeIndex, bool equi);
    void clearKeyPoint(int sourceIndex);
    void syncLastIndex(int frameIndex);
    bool isOnKeyPoint(int frameIndex) const;
    void appendWidget(velmor::RectangleWidget* widget);
    void appendButton(KeyPointPushButton* button);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The button of the current item at a frame in the current mode, or null.
    KeyPointPushButton* keyPointAt(int frameIndex) const;
    int curSourceIndex() const;
    int buttonCount() const { return int(m_keyPointButtons.size()); }
    int lastIndex() const { return m_lastIndex; }
    // Where a key point's left edge goes for a frame, and the frame under a left edge.
    int placementX(long frame, int buttonWidth) const;
    long frameUnder(int left, int buttonWidth) const;

public slots:
    void addKeyPoint(int keyframeIndex);
    void deleteKeyPoint(int keyframeIndex);
    void syncKeyPoints(int sourceIndex);
    void resetKeyPoints();
    // Makes the current item's key points afresh from its configuration
    // (after undo or redo replaced a key-frame list).
    void rebuildKeyPoints();

signals:
    void showInformation(const QString& text);
    void activeKeyPoint(long keyPoint);
    void keyPointChangePos(long oldKeyPoint, long newKeyPoint);
    void keyPointChange(long frameIndex, const QPoint& point);

private slots:
    void onBtnPressed(const QPoint& point);
    void onBtnClicked();
    void onMovePosChange(const QPoint& point);
    void onMovePosFinish();
    void onMoveKeyFrame(int oldFrameIndex, int newFrameIndex);
    void onDeleteKeyPoints(int sourceIndex);

private:
    void syncCurrent();
    void place(KeyPointPushButton* button, long frame);

    std::shared_ptr<KeyFrameBarPrivate> d;
    QVector<KeyPointPushButton*> m_keyPointButtons;
    QVector<velmor::RectangleWidget*> m_rectangleWidgets;
    int m_lastIndex = -1;
};
