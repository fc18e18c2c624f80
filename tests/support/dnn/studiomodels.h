// A model folder for the tests of the studio's AI controls: chosen as the
// model folder for the life of the object (the folder chosen before comes
// back after it), either empty or holding the
// studio's model files made tiny (tracking networks with known outputs, the
// learned ISP and both denoise networks as identity networks), scrambled as
// the studio reads them.
#pragma once

#include <string>

namespace tinymodels {

class StudioModelFolder {
public:
    explicit StudioModelFolder(bool withModels);
    ~StudioModelFolder();
    StudioModelFolder(const StudioModelFolder&) = delete;
    StudioModelFolder& operator=(const StudioModelFolder&) = delete;

    // The model folder; false from ok() when a file could not be written.
    const std::string& path() const { return m_models; }
    bool ok() const { return m_ok; }

private:
    std::string m_root;
    std::string m_models;
    std::string m_previous;
    bool m_ok = true;
};

} // namespace tinymodels
