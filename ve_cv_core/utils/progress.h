// The process-wide progress percentage of a calibration, printed as
// "[PROCESS] <value> %" lines on the standard output.
#pragma once

namespace velmor {

// The percentage, in [0, 100].
float& getTotalProcess();
// Adds `increment` (capped at 100) and prints; a negative value resets to 0
// silently.
void reportAdditionalProcess(float increment);
// Raises the percentage to `value` (it never goes down, capped at 100) and
// prints; a negative value resets to 0 silently.
void reportTotalProcess(float value);

} // namespace velmor
