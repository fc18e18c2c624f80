/*
 * Passes both lens images to the calculator, stores the returned records as the last result and
 * emits them by reference to that member.
 */
#include "app/processor/colorworker.h"

#include "ve_cv_core/color/color_calculator.h"
#include "ve_cv_core/color/lens_color.h"

ColorWorker::ColorWorker()
    : m_calculator(new velmor::ColorCalculator)
{
    registerProcessorMetaTypes();
}

ColorWorker::~ColorWorker() = default;

void ColorWorker::updateLensColor(cv::Mat image0, cv::Mat image1, bool smooth, int step)
{
    m_lastResult = m_calculator->updateColor(image0, image1, smooth, step);
    emit lensColorUpdated(m_lastResult);
}
