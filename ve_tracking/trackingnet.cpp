#include "trackingnet.h"

#include <fstream>
#include <iterator>
#include <map>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "base/velog.h"
#include "ve_tracking/modeltrial.h"
#include "ve_tracking/modeltrialwire.h"
#include "ve_tracking/onnxcheck.h"

namespace velmor {
namespace sotTracker {

namespace {
// Largest model file accepted (the networks here are a few tens of MB).
constexpr long kMaxModelBytes = static_cast<long>(kMaxOnnxModelBytes);
} // namespace

struct TrackingNet::Impl {
    struct InputBlob {
        std::string name;
        std::vector<int64_t> shape; // as declared
        cv::Mat blob;
    };
    std::string tag = "TrackingNet";
    cv::dnn::Net net;
    bool loaded = false;
    std::vector<InputBlob> inputs;
    std::vector<cv::Mat> outputs;
    std::vector<modeltrial::Run> tried; // the runs the model was tried at

    // Whether the inputs declared are those of a run it was tried at.
    bool declaredAsTried() const
    {
        for (const modeltrial::Run& run : tried) {
            bool same = run.size() == inputs.size();
            for (size_t k = 0; same && k < run.size(); ++k) {
                same = false;
                for (const InputBlob& in : inputs)
                    same = same || (in.name == run[k].name && in.shape == run[k].dims);
            }
            if (same)
                return true;
        }
        return false;
    }

    std::string declaredText() const
    {
        modeltrial::Run run;
        for (const InputBlob& in : inputs)
            run.push_back({ in.name, in.shape });
        return run.empty() ? std::string("no input") : modeltrial::runText(run);
    }

    bool finish(int forwardType)
    {
        if (net.empty()) {
            logE(tag.c_str(), "load", __LINE__, " the network is empty\n");
            return false;
        }
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        if (forwardType != 0) {
            logI(tag.c_str(), "load", __LINE__, " forward type %d runs on the CPU back end\n", forwardType);
        }
        loaded = true;
        return true;
    }
};

TrackingNet::TrackingNet()
    : d(new Impl)
{
}

TrackingNet::~TrackingNet() = default;

bool TrackingNet::loadBuffer(const unsigned char* data, long size, int forwardType, const char* tag, const Plan& plan)
{
    release();
    if (tag)
        d->tag = tag;
    if (!data || size <= 0 || size > kMaxModelBytes) {
        logE(d->tag.c_str(), "load", __LINE__, " invalid model buffer (%ld bytes)\n", size);
        return false;
    }
    // OpenCV's reader trusts the model's structure and takes the process down
    // on a damaged one: it only sees models that passed the check and then
    // loaded and ran, at the sizes they will be run at and within their
    // budget, in a trial process of their own.
    std::string reason;
    if (!checkOnnxModel(data, static_cast<size_t>(size), reason)) {
        logE(d->tag.c_str(), "load", __LINE__, " the model is not usable: %s\n", reason.c_str());
        return false;
    }
    modeltrial::Request request;
    request.reader = modeltrial::Reader::OpenCv;
    request.runs = plan.runs;
    request.budget = plan.budget;
    if (!modeltrial::tryModel(data, static_cast<size_t>(size), request, reason)) {
        logE(d->tag.c_str(), "load", __LINE__, " the model is not usable: %s\n", reason.c_str());
        return false;
    }
    d->tried = plan.runs;
    if (d->tried.empty()) {
        // As the trial ran it: the declared shapes.
        modeltrial::Run declared;
        for (const DeclaredInput& in : declaredInputs(data, static_cast<size_t>(size)))
            declared.push_back({ in.name, modeltrial::runShape(in.dims, modeltrial::kOpenDimension) });
        d->tried.push_back(declared);
    }
    try {
        d->net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    } catch (const std::exception& e) {
        logE(d->tag.c_str(), "load", __LINE__, " cannot read the network: %s\n", e.what());
        d->net = cv::dnn::Net();
        return false;
    } catch (...) {
        logE(d->tag.c_str(), "load", __LINE__, " cannot read the network\n");
        d->net = cv::dnn::Net();
        return false;
    }
    return d->finish(forwardType);
}

bool TrackingNet::loadFile(const std::string& path, int forwardType, const char* tag, const Plan& plan)
{
    release();
    if (tag)
        d->tag = tag;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        logE(d->tag.c_str(), "load", __LINE__, " cannot open model file %s\n", path.c_str());
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length <= 0 || length > kMaxModelBytes) {
        logE(d->tag.c_str(), "load", __LINE__, " model file %s has an invalid size\n", path.c_str());
        return false;
    }
    in.seekg(0);
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), length)) {
        logE(d->tag.c_str(), "load", __LINE__, " cannot read model file %s\n", path.c_str());
        return false;
    }
    return loadBuffer(bytes.data(), static_cast<long>(bytes.size()), forwardType, tag, plan);
}

bool TrackingNet::loaded() const
{
    return d->loaded;
}

void TrackingNet::release()
{
    d->net = cv::dnn::Net();
    d->loaded = false;
    d->inputs.clear();
    d->outputs.clear();
    d->tried.clear();
}

void TrackingNet::resizeInput(const std::string& name, const std::vector<int>& shape)
{
    cv::Mat blob(static_cast<int>(shape.size()), shape.data(), CV_32F, cv::Scalar(0));
    const std::vector<int64_t> declared(shape.begin(), shape.end());
    for (auto& in : d->inputs) {
        if (in.name == name) {
            in.shape = declared;
            in.blob = blob;
            return;
        }
    }
    d->inputs.push_back({ name, declared, blob });
}

void TrackingNet::resizeInputs(const modeltrial::Run& run)
{
    for (const modeltrial::Input& in : run)
        resizeInput(in.name, std::vector<int>(in.dims.begin(), in.dims.end()));
}

bool TrackingNet::setInput(const std::string& name, const float* data, size_t count)
{
    for (auto& in : d->inputs) {
        if (in.name == name) {
            if (in.blob.total() != count || !data) {
                logE(d->tag.c_str(), "setInput", __LINE__, " input %s takes %zu values, not %zu\n", name.c_str(),
                    in.blob.total(), count);
                return false;
            }
            std::copy(data, data + count, in.blob.ptr<float>());
            return true;
        }
    }
    logE(d->tag.c_str(), "setInput", __LINE__, " unknown input %s\n", name.c_str());
    return false;
}

bool TrackingNet::run(const std::vector<std::string>& outputNames)
{
    d->outputs.clear();
    if (!d->loaded) {
        logE(d->tag.c_str(), "run", __LINE__, " the network is not loaded\n");
        return false;
    }
    // Only at the sizes of its trial: what a run takes at others is unknown.
    if (!d->declaredAsTried()) {
        logE(d->tag.c_str(), "run", __LINE__, " the network was not tried at %s: it is not run\n",
            d->declaredText().c_str());
        return false;
    }
    try {
        for (auto& in : d->inputs)
            d->net.setInput(in.blob, in.name);
        std::vector<cv::String> names(outputNames.begin(), outputNames.end());
        std::vector<cv::Mat> outs;
        d->net.forward(outs, names);
        if (outs.size() != outputNames.size()) {
            logE(d->tag.c_str(), "run", __LINE__, " the network gave %zu outputs, %zu expected\n", outs.size(),
                outputNames.size());
            return false;
        }
        for (auto& m : outs) {
            if (m.depth() != CV_32F) {
                logE(d->tag.c_str(), "run", __LINE__, " an output is not float\n");
                return false;
            }
            d->outputs.push_back(m.isContinuous() ? m : m.clone());
        }
    } catch (const std::exception& e) {
        logE(d->tag.c_str(), "run", __LINE__, " inference failed: %s\n", e.what());
        d->outputs.clear();
        return false;
    } catch (...) {
        logE(d->tag.c_str(), "run", __LINE__, " inference failed\n");
        d->outputs.clear();
        return false;
    }
    return true;
}

const float* TrackingNet::output(size_t i) const
{
    return i < d->outputs.size() ? d->outputs[i].ptr<float>() : nullptr;
}

size_t TrackingNet::outputSize(size_t i) const
{
    return i < d->outputs.size() ? d->outputs[i].total() : 0;
}

std::vector<int> TrackingNet::outputShape(size_t i) const
{
    if (i >= d->outputs.size())
        return {};
    const cv::Mat& m = d->outputs[i];
    return std::vector<int>(m.size.p, m.size.p + m.dims);
}

} // namespace sotTracker
} // namespace velmor
