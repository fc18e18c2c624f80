#pragma once
// The central strip of edit and view buttons of the preview tool bar: trim,
// ratio, field of view, key frame, AI tracking, DNG/JPG choice, screenshot,
// panorama display, grid, composition and overlay. It decides which buttons
// show and how it looks for the current item; the tool bar owns the
// handlers. Mouse events on its empty areas fall through to the widgets
// beneath it.

#include "app/project/data/renderjob.h"

#include <QSharedPointer>
#include <QWidget>

class QToolButton;
class QPushButton;
class QRadioButton;
class QLabel;

class PreviewToolBar2 : public QWidget {
    Q_OBJECT
public:
    explicit PreviewToolBar2(QWidget* parent = nullptr);

    // True when the visibility of any element changed.
    bool stitchFrameFinished(QSharedPointer<RenderJob> job);
    bool switchRatio(const RenderConfig& config);
    void curJobTypeChange(RenderJob::JobType type);
    void setUiEnabled(bool enabled);
    void onLanguageChange();
    bool isImage() const { return m_isImage; }

    QWidget* toolsContainer = nullptr;
    QWidget* toolsVideo = nullptr;
    QToolButton* setSegBeginBtn = nullptr;
    QToolButton* setSegEndBtn = nullptr;
    QToolButton* ratioBtn = nullptr;
    QToolButton* fovBtn = nullptr;
    QPushButton* keyPointBtn = nullptr;
    QPushButton* autoTrackBtn = nullptr;
    QWidget* toolsImage = nullptr;
    QRadioButton* dngRradio = nullptr;
    QRadioButton* jpgRradio = nullptr;
    QLabel* lineLabel = nullptr;
    QPushButton* hdrBtn = nullptr;
    QToolButton* imageFovBtn = nullptr;
    QToolButton* screenShotBtn = nullptr;
    QPushButton* show360Btn = nullptr;
    QPushButton* showGridBtn = nullptr;
    QToolButton* imageRatioBtn = nullptr;
    QPushButton* overLayBtn = nullptr;

public slots:
    void slot_panormaActive(bool active);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void PostMouseEventToSiblings(QMouseEvent* event);

    bool m_isImage = false;
    bool m_isDngFile = true;
    bool m_pressedOnEmptyArea = false;
};

// Sets a widget's visibility only when it differs; true when it changed.
bool changeVisible(QWidget* widget, bool visible);
// The strip's style for a photo (a rounded translucent box) or a video.
QString toolStripStyle(bool image);
