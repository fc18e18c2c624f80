/*
 * Flattens a matrix by walking its row-major storage in order; a null field is skipped silently.
 */
#include "ve_cv_core/utils/proto_helpers.h"

#include <google/protobuf/repeated_field.h>

namespace velmor {

void appendMatx33d(google::protobuf::RepeatedField<float>* field, const cv::Matx33d& m)
{
    if (field == nullptr)
        return;
    for (int i = 0; i < 9; ++i)
        field->Add(static_cast<float>(m.val[i]));
}

} // namespace velmor
