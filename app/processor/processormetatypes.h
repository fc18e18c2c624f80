#pragma once
// Types the render thread and its helper threads pass through queued
// connections; registerProcessorMetaTypes() runs before the first connection.

#include <QMetaType>

#include <opencv2/core/mat.hpp>

#include <array>

// The four flow fields: u, v, inverse u, inverse v.
using FlowFields = std::array<cv::Mat, 4>;
// Three view angles in degrees.
using ViewAngleArray = std::array<float, 3>;

Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(FlowFields)
Q_DECLARE_METATYPE(ViewAngleArray)

void registerProcessorMetaTypes();
