// The memory the ONNX Runtime back ends let a run take: a graph that asks for
// more than the bound fails its run with a log line, and runs within the
// bound go on. The bound is set before the process's first environment.
#include <gtest/gtest.h>

#include "dnn/deepisport.h"
#include "dnn/ortsupport.h"
#include "dnn_test_util.h"
#include "support/dnn/ortmodels.h"

namespace LogDefine = velmor::LogDefine;
using velmor::DeepIspOrt;

namespace {

int initIsp(DeepIspOrt& isp, const std::string& bytes)
{
    const void* data = bytes.data();
    return isp.init(data, static_cast<unsigned long>(bytes.size()));
}

} // namespace

TEST(OrtMemoryBound, GraphsAskingForMoreFailTheirRun)
{
    // The default: half the machine's memory.
    EXPECT_GE(velmor::ortsupport::runMemoryLimit(), size_t(256) << 20);
    velmor::ortsupport::setRunMemoryLimit(size_t(64) << 20);
    ASSERT_EQ(velmor::ortsupport::runMemoryLimit(), size_t(64) << 20);
    cv::Mat image(4, 4, CV_32FC3);
    cv::randu(image, 0.f, 1.f);
    struct Case {
        const char* name;
        int64_t side; // the graph asks for 3 x side x side floats
        int result;
    } cases[] = {
        { "4 x 4", 4, 0 },
        { "1024 x 1024 (12 MiB)", 1024, 0 },
        { "4096 x 4096 (192 MiB)", 4096, -1 },
        { "again 1024 x 1024", 1024, 0 },
    };
    for (const Case& c : cases) {
        DeepIspOrt isp;
        ASSERT_EQ(initIsp(isp, ortmodels::ispConstantOfShape(c.side, c.side)), 0) << c.name;
        cv::Mat out;
        LoggerCapture capture;
        EXPECT_EQ(isp.inference(image, out), c.result) << c.name;
        const auto records = capture.take();
        if (c.result == 0) {
            // The graph returns its image.
            EXPECT_EQ(cv::norm(out, image, cv::NORM_INF), 0.0) << c.name;
        } else {
            EXPECT_TRUE(out.empty()) << c.name;
            EXPECT_EQ(dnntest::countLines(records, "smaller than requested bytes", LogDefine::Error), 1) << c.name;
        }
        isp.destrory();
    }
}
