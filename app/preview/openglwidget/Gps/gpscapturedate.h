#pragma once
// The recording date shown by the dashboard's date cell: from the camera's
// "VIDEO_CAPTIME" tag in the file's fixed box, else from the first file's
// name. Text such as "2023/05/12 10:22", or empty.
#include <QString>

struct SourceInfo;

namespace gps {

// The date text of a source (reads the fixed box's content from its file).
QString captureDate(const SourceInfo& source);
// The same rules on a tag value already read (empty: none) and a file name.
QString captureDateFrom(const QString& tagValue, const QString& firstFile);
// Only the file-name rules; empty when neither pattern fits.
QString captureDateFromName(const QString& fileName);

} // namespace gps
