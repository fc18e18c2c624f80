// The studio's network files: their names in the model folder, and which of
// them a function would load on the back end this build runs. Light enough
// for the panels, which tell the user when the files a control needs are not
// there instead of letting the control do nothing.
#pragma once

#include <QString>
#include <QStringList>

namespace velmor {

class ModelFiles {
public:
    // The functions that run a network.
    enum class Function {
        Tracking, // AI tracking and its target detection
        LearnedIsp, // the learned picture of RAW media
        Denoise, // AI denoise of RAW media
    };

    // The tracker's three networks, then the object detector's.
    static QStringList tracking();
    // The learned ISP's files for a back-end code (plain network or its
    // denoising variant); empty for a code without model files here.
    static QStringList isp(int backend, bool denoiseVariant);
    // The denoise network's files for a back-end code, small or big network.
    static QStringList denoise(int backend, bool big);
    // The model folder's path of a relative model file name.
    static QString path(const QString& relative);
    // The model folder itself, as the notices name it.
    static QString folder();

    // The files `function` loads on the back end this build runs that are
    // missing or empty in the model folder (relative names); empty when all
    // are there. `bigDenoise` picks the denoise network for wide lens images.
    static QStringList missing(Function function, bool bigDenoise = false);
};

} // namespace velmor
