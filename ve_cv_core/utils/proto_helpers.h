// Filling repeated float fields of schema messages from matrices.
#pragma once

#include <opencv2/core/matx.hpp>

namespace google {
namespace protobuf {
template <typename Element> class RepeatedField;
} // namespace protobuf
} // namespace google

namespace velmor {

// Appends the nine elements row by row, each converted to float, behind the
// values the field already holds.
void appendMatx33d(google::protobuf::RepeatedField<float>* field, const cv::Matx33d& m);

} // namespace velmor
