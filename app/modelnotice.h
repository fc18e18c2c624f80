#pragma once
// The notice an AI control shows instead of running a network whose files
// are not in the model folder.
#include "dnn/modelfiles/modelfiles.h"

#include <QString>

// "AI_Model_Missing" naming the model folder (the missing files are logged);
// empty when the files `function` needs are there. `bigDenoise` picks the
// denoise network of wide lens images.
QString missingModelNotice(velmor::ModelFiles::Function function, bool bigDenoise = false);
