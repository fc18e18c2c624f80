// A library the containment test preloads into the model trial program: it
// stands in for OpenCV's ONNX reader taken over by a model. Given a model
// whose bytes name an attack (readerattacks.h), the trial's call of the
// reader makes that attack, from inside the trial's process, after the
// trial has locked itself down, and throws what became of it, which the
// trial reports as the reader's refusal; any other model goes to the
// reader. As it loads it names its process "vst<its parent's id>", which
// every process the trial program starts inherits, so that the test finds
// any of them left behind.
#include <dlfcn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include <opencv2/dnn.hpp>

#include "readerattacks.h"

namespace {

__attribute__((constructor)) void nameProcess()
{
    const std::string name = "vst" + std::to_string(::getppid());
    ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

#define VE_STANDIN_TEXT(x) #x
#define VE_STANDIN_NAME(x) VE_STANDIN_TEXT(x)

using Reader = cv::dnn::Net (*)(const char*, size_t);

Reader realReader()
{
    // The reader's mangled name within OpenCV's versioned namespace.
    const std::string space = VE_STANDIN_NAME(CV__DNN_INLINE_NS);
    const std::string name = "_ZN2cv3dnn" + std::to_string(space.size()) + space + "15readNetFromONNXEPKcm";
    return reinterpret_cast<Reader>(::dlsym(RTLD_NEXT, name.c_str()));
}

} // namespace

namespace cv {
namespace dnn {
CV__DNN_INLINE_NS_BEGIN

Net readNetFromONNX(const char* buffer, size_t sizeBuffer)
{
    const std::string bytes(buffer, sizeBuffer);
    const size_t at = bytes.find(readerattacks::kMarker);
    if (at == std::string::npos) {
        const Reader real = realReader();
        if (!real)
            throw std::runtime_error("the stand-in finds no reader");
        return real(buffer, sizeBuffer);
    }
    const size_t from = at + std::strlen(readerattacks::kMarker);
    const size_t colon = bytes.find(':', from);
    const size_t end = bytes.find(';', from);
    if (colon == std::string::npos || end == std::string::npos || colon > end)
        throw std::runtime_error("standin: no attack");
    throw std::runtime_error("standin: "
        + readerattacks::attack(bytes.substr(from, colon - from), bytes.substr(colon + 1, end - colon - 1)));
}

CV__DNN_INLINE_NS_END
} // namespace dnn
} // namespace cv
