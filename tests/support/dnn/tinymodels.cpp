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

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace tinymodels
