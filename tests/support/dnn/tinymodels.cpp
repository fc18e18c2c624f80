/*
 * Makes small TorchScript modules from source text and returns them as the bytes of a saved
 * module. The image networks take channel-first planes and, where they return a picture, give it
 * channel-last; the flow networks keep their two components as planes. Values from the caller are
 * pasted into the source as text, so their formatting decides what the compiled network computes.
 */
#include "support/dnn/tinymodels.h"

#include <fstream>
#include <sstream>

#include <torch/script.h>

namespace tinymodels {

namespace {

std::string serialise(torch::jit::Module& module)
{
    std::ostringstream out;
    module.save(out);
    return out.str();
}

// The source is compiled here, so a syntax error in it throws at this call and not when the model
// is run.
std::string fromSource(const std::string& source)
{
    torch::jit::Module module("TinyModel");
    module.define(source);
    return serialise(module);
}

} // namespace

std::string identity()
{
    return fromSource(R"(
def forward(self, x):
    return x.permute(0, 2, 3, 1).contiguous()
)");
}

// std::to_string keeps six decimals, so 1.5 is exact enough as 1.500000 but a factor below
// 0.0000005 turns into zero.
std::string gain(double factor)
{
    return fromSource(
        "def forward(self, x):\n    return (x * " + std::to_string(factor) + ").permute(0, 2, 3, 1).contiguous()\n");
}

std::string throwing()
{
    return fromSource(R"(
def forward(self, x):
    # A product of matrices whose sizes do not match: fails on every input.
    return torch.mm(x.reshape([-1, 3]), torch.zeros([4, 4]))
)");
}

// Only the rows are thinned, 5 becoming 3, and the columns stay as they are.
std::string halfSize()
{
    return fromSource(R"(
def forward(self, x):
    return x[:, :, ::2, :].permute(0, 2, 3, 1).contiguous()
)");
}

std::string integerResult()
{
    return fromSource(R"(
def forward(self, x):
    return x.permute(0, 2, 3, 1).int()
)");
}

namespace {

// Declared early because list() needs it before its definition further down.
std::string number(double value);

std::string list(const std::vector<float>& values)
{
    std::string text = "[";
    for (size_t k = 0; k < values.size(); ++k)
        text += (k ? ", " : "") + number(values[k]);
    return text + "]";
}

} // namespace

// The reshape needs exactly 81 weights, and a wrong count fails when the network runs. Stride 1
// and padding 1 keep the picture's size.
std::string convolution(const std::vector<float>& weights, const std::vector<float>& bias)
{
    return fromSource("def forward(self, x):\n    w = torch.tensor(" + list(weights)
        + ").reshape([3, 3, 3, 3])\n    b = torch.tensor(" + list(bias)
        + ")\n    return torch.conv2d(x, w, b, [1, 1], [1, 1]).permute(0, 2, 3, 1).contiguous()\n");
}

namespace {

// Seventeen significant digits carry a double through text unchanged. The forced decimal point
// makes 1 come out as 1.0000000000000000; without it a list of whole numbers would become an
// integer tensor.
std::string number(double value)
{
    std::ostringstream out;
    out.precision(17);
    out << std::showpoint << value;
    return out.str();
}

// Yields an expression, not a function, so flowPair can use it twice. Joining along dimension 1
// gives [1, 2, rows, cols] with dx in the first plane.
std::string constantFlowExpression(double dx, double dy)
{
    return "torch.cat([torch.ones([1, 1, x.size(2), x.size(3)]) * " + number(dx) + ", torch.ones([1, 1, x.size(2), "
        + "x.size(3)]) * " + number(dy) + "], 1)";
}

} // namespace

std::string flowConstant(double dx, double dy)
{
    return fromSource("def forward(self, x):\n    return " + constantFlowExpression(dx, dy) + "\n");
}

std::string flowFirstChannels()
{
    return fromSource(R"(
def forward(self, x):
    return x[:, 0:2].contiguous()
)");
}

std::string flowPair(double fx, double fy, double bx, double by)
{
    return fromSource("def forward(self, x):\n    return (" + constantFlowExpression(fx, fy) + ", "
        + constantFlowExpression(bx, by) + ")\n");
}

std::string flowThrowsOnSecondCall()
{
    torch::jit::Module module("TinyModel");
    // The attribute has to exist before define() compiles source that mentions self.calls. It
    // lives in the module, so the count carries over between calls: the first reaches 1 and
    // passes, the second reaches 2 and fails, as do later ones.
    module.register_attribute("calls", c10::IntType::get(), c10::IValue(static_cast<int64_t>(0)));
    module.define(R"(
def forward(self, x):
    self.calls = self.calls + 1
    assert self.calls < 2, "the second call fails"
    return torch.ones([1, 2, x.size(2), x.size(3)])
)");
    return serialise(module);
}

// The slices pair channel 3 with 0 and 4 with 1, as in the ONNX network of the same name, but the
// result stays in planes.
std::string flowDifference()
{
    return fromSource(R"(
def forward(self, x):
    return (x[:, 3:5] - x[:, 0:2]).contiguous()
)");
}

std::string flowPairDifference()
{
    return fromSource(R"(
def forward(self, x):
    return ((x[:, 3:5] - x[:, 0:2]).contiguous(), (x[:, 1:3] - x[:, 4:6]).contiguous())
)");
}

// A path that cannot be opened leaves the stream failed, so nothing is written and the result is
// false.
bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace tinymodels
