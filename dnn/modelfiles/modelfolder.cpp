/*
 * Keeps one process-wide folder choice behind a mutex and tests files against it.
 */
#include "dnn/modelfiles/modelfolder.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace velmor {

namespace fs = std::filesystem;

namespace {

std::mutex folderMutex;
std::string chosenFolder;

std::string defaultFolder()
{
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return "../Models";
    // The ".." stays in the result: /opt/app/bin/tool gives /opt/app/bin/../Models.
    return (exe.parent_path() / ".." / "Models").string();
}

} // namespace

std::string ModelFolder::path()
{
    std::lock_guard<std::mutex> lock(folderMutex);
    return chosenFolder.empty() ? defaultFolder() : chosenFolder;
}

void ModelFolder::setPath(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(folderMutex);
    chosenFolder = folder;
}

bool ModelFolder::contains(const std::string& file)
{
    if (file.empty())
        return false;
    std::error_code error;
    // path() takes folderMutex itself, so this method must not hold it. weakly_canonical also
    // accepts a path whose last parts do not exist.
    const fs::path folder = fs::weakly_canonical(fs::absolute(path(), error), error);
    if (error)
        return false;
    const fs::path target = fs::weakly_canonical(fs::absolute(file, error), error);
    if (error)
        return false;
    const fs::path relative = target.lexically_relative(folder);
    if (relative.empty() || relative == ".")
        return false;
    // Compares whole path components: for /a/Models, the file /a/Models2/x gives ../Models2/x and
    // is refused, though the strings share a prefix.
    return *relative.begin() != "..";
}

} // namespace velmor
