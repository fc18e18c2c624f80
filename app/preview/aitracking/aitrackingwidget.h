#pragma once
// The AI tracking strip between the preview view and the preview tool bar:
// it walks the user through one tracking run (tip, choose a target, track,
// delete a segment) and turns its buttons into the signals the preview panel
// and the GL view act on. It decides nothing about tracking itself.

#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QWidget>

#include <memory>

class AITrackingWidgetPrivate;
class AITrackingWidgetContainer;
class QPushButton;
class QLabel;

class AITrackingWidget : public QWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    enum AIStage {
        NoStage = 0,
        AutoTipStage = 1,
        ManualSelectStage = 2,
        AITrackingStage = 3,
        AIDeleteStage = 4,
    };
    Q_ENUM(AIStage)

    explicit AITrackingWidget(QWidget* parent = nullptr);
    ~AITrackingWidget() override;

    void enterOrLeaveDeleteUI(int frameIndex, bool enter = true);
    void enableManualStop(bool enable);
    bool isDeleteStage() const;
    void setCurSourceIndex(int index);
    int curSourceIndex() const;
    AIStage stage() const;
    AITrackingWidgetContainer* container() const;
    void onLanguageChange() override;

public slots:
    void readyAITrack();
    void manualAIStartTrack();
    void clearAITrack();
    void startAITrack();
    void stopAITrack();
    void endedAITarck();
    void hideAll();

signals:
    void manualClearTrackArea();
    void manualStartTrack();
    void manualStopAITrack(bool stopTracking = false);
    void manualDeteAITrack(int frameIndex);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<AITrackingWidgetPrivate> d;
};

// The rounded panel inside the strip: tip text and the Clear, Start, Stop,
// Delete and close buttons, laid out per stage.
class AITrackingWidgetContainer : public QWidget {
    Q_OBJECT
public:
    explicit AITrackingWidgetContainer(QWidget* parent = nullptr);
    ~AITrackingWidgetContainer() override;

    void initComponent();
    void switchAIStage(AITrackingWidget::AIStage stage);
    void uiAdjustLayout();
    void setAITip(const QString& text);
    bool isTracking() const { return m_stage == AITrackingWidget::AITrackingStage; }
    AITrackingWidget::AIStage stage() const { return m_stage; }

    QPushButton* clearButton() const { return m_clear; }
    QPushButton* startButton() const { return m_start; }
    QPushButton* stopButton() const { return m_stop; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* closeButton() const { return m_close; }
    QLabel* tipLabel() const { return m_tip; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* m_clear = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_close = nullptr;
    QLabel* m_tip = nullptr;
    AITrackingWidget::AIStage m_stage = AITrackingWidget::NoStage;
};
