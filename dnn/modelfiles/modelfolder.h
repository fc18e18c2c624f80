// The folder the network files are loaded from. A TorchScript file is code
// that the loader runs, so path forms of the back ends load only files inside
// this folder; everything else arrives as a buffer from the model initializer.
#pragma once

#include <string>

namespace velmor {

class ModelFolder {
public:
    // "../Models" beside the executable unless setPath chose another folder.
    static std::string path();
    // An empty path restores the default.
    static void setPath(const std::string& folder);
    // Whether `file`, with symbolic links and "." / ".." resolved, lies
    // inside the model folder.
    static bool contains(const std::string& file);
};

} // namespace velmor
