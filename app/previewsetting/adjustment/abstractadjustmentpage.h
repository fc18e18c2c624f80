#pragma once
// Base of the pages stacked in the body of the older adjustment panel: each
// page re-reads the current item's configuration on every finished frame.

#include <QMargins>
#include <QSharedPointer>
#include <QWidget>

#include "external/qt_module/basewidget/velanguagemanager.h"

class RenderJob;

class AbstractAdjustmentPage : public QWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit AbstractAdjustmentPage(QWidget* parent = nullptr)
        : QWidget(parent)
    {
    }

    virtual void stitchFrameFinished(QSharedPointer<RenderJob> job) = 0;

signals:
    // A key frame at that frame was deleted.
    void deleteKeyPoint(int keyframeIndex);

protected:
    // The page's "container" in a margin-less layout of the page, with a
    // vertical layout of the given margins and spacing for the page's rows.
    QWidget* buildContainer(const QMargins& margins, int spacing);
};
