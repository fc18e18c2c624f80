/*
 * Sets up a model folder for a test and selects it through velmor::ModelFolder. The constructor
 * remembers the folder selected before, switches to its own and, on request, fills it with tiny
 * networks from trackingmodels and this namespace, scrambled by writeScrambled. The selection is
 * global state, so objects whose lives overlap must end in reverse order of creation for the first
 * folder to come back.
 */
#include "support/dnn/studiomodels.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "dnn/modelfiles/inferencebackend.h"
#include "dnn/modelfiles/modelfiles.h"
#include "dnn/modelfiles/modelfolder.h"
#include "support/dnn/tinymodels.h"
#include "support/onnx/trackingmodels.h"
#include "ve_common/std_utils/scrambler.h"

namespace tinymodels {

namespace {

// `relative` may name a subfolder, so its parents are made first. A failure there does not throw;
// the result comes from the encryption call alone.
bool writeScrambled(const std::string& folder, const QString& relative, const std::string& plain)
{
    const std::filesystem::path path = std::filesystem::path(folder) / relative.toStdString();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    return VEEncryptor::encrypt(plain, path.c_str(), VEEncryptor::getDefaultKey());
}

} // namespace

StudioModelFolder::StudioModelFolder(bool withModels)
{
    char pattern[] = "/tmp/ve_studio_models_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    m_root = made ? made : "/tmp";
    m_ok = made != nullptr;
    m_models = m_root + "/Models";
    // Must be read before setPath replaces it, since the destructor restores this value.
    m_previous = velmor::ModelFolder::path();
    std::error_code error;
    std::filesystem::create_directories(m_models, error);
    velmor::ModelFolder::setPath(m_models);
    if (!withModels) {
        return;
    }
    using velmor::ModelFiles;
    const QStringList tracking = ModelFiles::tracking();
    // The models are matched to the names by position, so this order depends on the one
    // ModelFiles::tracking() returns. The chain stops at the first failure, after which m_ok stays
    // false and nothing more is written.
    m_ok = m_ok && writeScrambled(m_models, tracking[0], trackingmodels::searchNet({ 0.5f, 0.5f, 0.1f, 0.1f }))
        && writeScrambled(m_models, tracking[1], trackingmodels::templateNet())
        && writeScrambled(m_models, tracking[2], trackingmodels::classifier())
        && writeScrambled(m_models, tracking[3], trackingmodels::detector({}));
    const std::string identityNet = identity();
    for (bool variant : { false, true }) {
        for (const QString& name : ModelFiles::isp(velmor::BACKEND_LIBTORCH, variant)) {
            m_ok = m_ok && writeScrambled(m_models, name, identityNet);
        }
    }
    for (bool big : { false, true }) {
        for (const QString& name : ModelFiles::denoise(velmor::BACKEND_LIBTORCH, big)) {
            m_ok = m_ok && writeScrambled(m_models, name, identityNet);
        }
    }
}

StudioModelFolder::~StudioModelFolder()
{
    velmor::ModelFolder::setPath(m_previous);
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

} // namespace tinymodels
