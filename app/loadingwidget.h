/*
 * Covers a window during work and changes its look with the number of steps: the spinner is
 * painted while there is at most one, and beyond that it leaves the place to the caption and bar.
 * LoadingWidget holds the bar widget as a child and feeds it. Start and stop calls belong in
 * pairs, startLoading() with stopLoading() and startProgress() with stopProgress(), as either stop
 * ignores the other's run.
 */
#pragma once
// The loading overlay of the editor window and the project page: a spinner
// ("loading") or a caption with a progress bar ("progress").

#include "external/qt_module/basewidget/loading/ezloadingwidget.h"

#include <QWidget>

class QLabel;
class QProgressBar;

class LoadingProgressWidget : public QWidget {
    Q_OBJECT
public:
    explicit LoadingProgressWidget(QWidget* parent = nullptr);
    void setCaption(const QString& caption);
    void setProgress(int value, int maximum);
    QLabel* label() const { return m_label; }
    QProgressBar* bar() const { return m_bar; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label;
    QProgressBar* m_bar;
};

class LoadingWidget : public velmor::EZLoadingWidget {
    Q_OBJECT
public:
    LoadingWidget(QWidget* parent, bool centerOnParent, bool disableParentWhenSpinning);

    void startLoading();
    void stopLoading();
    void startProgress(const QString& caption, int steps);
    void stopProgress();
    void setCenterPoint(const QPoint& point);

    LoadingProgressWidget* progressWidget() const { return m_progress; }
    int stepCount() const { return m_stepCount; }
    int currentStep() const { return m_currentStep; }
    bool isProgressMode() const { return m_progressMode; }
    // Whether the next paint draws the spinner.
    bool paintsSpinner() const { return m_stepCount <= 1; }

public slots:
    void slot_loadingProgress(int index, int count);
    void slot_progressPos(int step);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    LoadingProgressWidget* m_progress;
    int m_stepCount = 0;
    // Last value received by a slot: counted from 0 in slot_loadingProgress(), taken as given in
    // slot_progressPos().
    int m_currentStep = 0;
    bool m_progressMode = false;
};
