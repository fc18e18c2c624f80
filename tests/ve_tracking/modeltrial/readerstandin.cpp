// A library the containment test preloads into the model trial program: it
// stands in for OpenCV's ONNX reader, and ONNX Runtime's, taken over by a
// model. Given a model whose bytes name an attack (readerattacks.h), the
// trial's call of the reader makes that attack, from inside the trial's
// process, after the trial has locked itself down, and throws (or returns
// as ONNX Runtime's error) what became of it, which the trial reports as
// the reader's refusal; any other model goes to the reader, as does one
// naming "processor:load" once the calls are made. ONNX Runtime's
// environment, as it starts, makes the calls its kernels make on a
// processor with matrix tiles (readerattacks.h's "processor") in every
// trial. As it loads it names its process "vst<its parent's id>", which
// every process the trial program starts inherits, so that the test finds
// any of them left behind.
#include <dlfcn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include <opencv2/dnn.hpp>

#include <onnxruntime_c_api.h>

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

// The attack a model's bytes name, and its argument; false when none.
bool attackIn(const std::string& bytes, std::string& attack, std::string& argument)
{
    const size_t at = bytes.find(readerattacks::kMarker);
    if (at == std::string::npos)
        return false;
    const size_t from = at + std::strlen(readerattacks::kMarker);
    const size_t colon = bytes.find(':', from);
    const size_t end = bytes.find(';', from);
    if (colon == std::string::npos || end == std::string::npos || colon > end) {
        attack = "none";
        argument.clear();
        return true;
    }
    attack = bytes.substr(from, colon - from);
    argument = bytes.substr(colon + 1, end - colon - 1);
    return true;
}

// Whether the reader is to load the model after the attack's calls.
bool loadsAfter(const std::string& attack, const std::string& argument)
{
    if (attack != "processor" || argument != "load")
        return false;
    readerattacks::attack(attack, argument);
    return true;
}

// ---- ONNX Runtime: its function table, with the environment's start and
// the session's load taken over.

const OrtApi* realApi = nullptr;
OrtApi standinApi;

OrtStatus* ORT_API_CALL createEnv(OrtLoggingLevel level, const char* logId, OrtEnv** out) NO_EXCEPTION
{
    readerattacks::attack("processor", "-");
    return realApi->CreateEnv(level, logId, out);
}

OrtStatus* ORT_API_CALL createSessionFromArray(
    const OrtEnv* env, const void* data, size_t size, const OrtSessionOptions* options, OrtSession** out) NO_EXCEPTION
{
    std::string attack, argument;
    if (!attackIn(std::string(static_cast<const char*>(data), size), attack, argument) || loadsAfter(attack, argument))
        return realApi->CreateSessionFromArray(env, data, size, options, out);
    const std::string said = "standin: " + readerattacks::attack(attack, argument);
    return realApi->CreateStatus(ORT_FAIL, said.c_str());
}

const OrtApi* ORT_API_CALL getApi(uint32_t version) NO_EXCEPTION;
const char* ORT_API_CALL versionString() NO_EXCEPTION;

const OrtApiBase* realBase()
{
    using Base = const OrtApiBase* (*)();
    static const Base real = reinterpret_cast<Base>(::dlsym(RTLD_NEXT, "OrtGetApiBase"));
    return real ? real() : nullptr;
}

const OrtApi* ORT_API_CALL getApi(uint32_t version) NO_EXCEPTION
{
    const OrtApiBase* base = realBase();
    const OrtApi* api = base ? base->GetApi(version) : nullptr;
    if (!api)
        return nullptr;
    // The library's table is of the header's version: copied whole, two of
    // its functions replaced.
    if (!realApi) {
        realApi = api;
        standinApi = *api;
        standinApi.CreateEnv = createEnv;
        standinApi.CreateSessionFromArray = createSessionFromArray;
    }
    return &standinApi;
}

const char* ORT_API_CALL versionString() NO_EXCEPTION
{
    const OrtApiBase* base = realBase();
    return base ? base->GetVersionString() : "";
}

} // namespace

extern "C" const OrtApiBase* ORT_API_CALL OrtGetApiBase(void) NO_EXCEPTION
{
    static const OrtApiBase base = { getApi, versionString };
    return &base;
}

namespace cv {
namespace dnn {
CV__DNN_INLINE_NS_BEGIN

Net readNetFromONNX(const char* buffer, size_t sizeBuffer)
{
    std::string attack, argument;
    if (!attackIn(std::string(buffer, sizeBuffer), attack, argument) || loadsAfter(attack, argument)) {
        const Reader real = realReader();
        if (!real)
            throw std::runtime_error("the stand-in finds no reader");
        return real(buffer, sizeBuffer);
    }
    if (attack == "none")
        throw std::runtime_error("standin: no attack");
    throw std::runtime_error("standin: " + readerattacks::attack(attack, argument));
}

CV__DNN_INLINE_NS_END
} // namespace dnn
} // namespace cv
