#include "dnn/modelfiles/modelfiles.h"

#include <QDir>
#include <QFileInfo>

#include "dnn/modelfiles/inferencebackend.h"
#include "dnn/modelfiles/modelfolder.h"

namespace velmor {

QStringList ModelFiles::tracking()
{
    return { "models0/complete_model.bin", "models0/bn_model.bin", "models0/cls_model.bin", "models0/det.bin" };
}

QStringList ModelFiles::isp(int backend, bool denoiseVariant)
{
    const QString variant = denoiseVariant ? "_deepdenoise" : "";
    switch (backend) {
    case BACKEND_NCNN:
        return { "models1/deepIsp_ncnn_param_encrypt" + variant + ".bin",
            "models1/deepIsp_ncnn_model_encrypt" + variant + ".bin" };
    case BACKEND_ONNXRUNTIME:
        return { "models1/deepIsp_onnxruntime_model_encrypt" + variant + ".bin" };
    case BACKEND_LIBTORCH:
        return { "models1/deepIsp_libtorch_model_encrypt" + variant + ".bin" };
    default:
        return {};
    }
}

QStringList ModelFiles::denoise(int backend, bool big)
{
    // "1/", the model number (9 small, 8 big), the back end's letter, the
    // size variant (0 small, 1 big); ncnn has a description "_p" and weights "_m".
    const QString model = QString("1/%1_%2_%3").arg(big ? "8" : "9");
    switch (backend) {
    case BACKEND_NCNN: {
        const QString base = model.arg("n").arg(big ? "1" : "0");
        return { base + "_p.bin", base + "_m.bin" };
    }
    case BACKEND_LIBTORCH:
        return { model.arg("t").arg(big ? "1" : "0") + ".bin" };
    default:
        return {};
    }
}

QString ModelFiles::path(const QString& relative)
{
    return QString::fromStdString(ModelFolder::path()) + "/" + relative;
}

QString ModelFiles::folder()
{
    return QDir::cleanPath(QString::fromStdString(ModelFolder::path()));
}

QStringList ModelFiles::missing(Function function, bool bigDenoise)
{
    // The handles ask for a back end by the machine and fall back to the one
    // this build runs; libtorch is the one it always has.
    const int backend = BACKEND_LIBTORCH;
    QStringList needed;
    switch (function) {
    case Function::Tracking:
        needed = tracking();
        break;
    case Function::LearnedIsp:
        needed = isp(backend, false) + isp(backend, true);
        break;
    case Function::Denoise:
        needed = denoise(backend, bigDenoise);
        break;
    }
    QStringList absent;
    for (const QString& name : needed) {
        const QFileInfo file(path(name));
        if (!file.isFile() || file.size() == 0 || !file.isReadable()) {
            absent << name;
        }
    }
    return absent;
}

} // namespace velmor
