/*
 * Registers the matrix and array types under the names queued connections look them up by.
 */
#include "app/processor/processormetatypes.h"

void registerProcessorMetaTypes()
{
    qRegisterMetaType<cv::Mat>("cv::Mat");
    qRegisterMetaType<FlowFields>("FlowFields");
    qRegisterMetaType<FlowFields>("std::array<cv::Mat,4>");
    qRegisterMetaType<ViewAngleArray>("std::array<float,3>");
}
