#pragma once
// The lens colour thread of the render worker: estimates one colour record
// per lens from the two lens images of a frame, off the render thread.

#include "app/processor/processormetatypes.h"

#include <QThread>

#include <memory>
#include <vector>

namespace velmor {
class ColorCalculator;
struct LensColor;
} // namespace velmor

class ColorWorker : public QThread {
    Q_OBJECT
public:
    ColorWorker();
    ~ColorWorker() override;

signals:
    // The new records; a reference to the worker's last result, which the
    // (directly connected) receiver copies before returning.
    void lensColorUpdated(std::vector<velmor::LensColor>& lens_color);

public slots:
    // One estimate from the two lens images; `smooth` blends it into the
    // previous one; `step` is the sampling step of the calculator.
    void updateLensColor(cv::Mat image0, cv::Mat image1, bool smooth, int step);

private:
    std::vector<velmor::LensColor> m_lastResult;
    std::unique_ptr<velmor::ColorCalculator> m_calculator;
};
