#include "onnxwriter.h"

#include <cstring>

namespace onnxfixture {
namespace {

void varint(std::string& out, uint64_t v)
{
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}
void key(std::string& out, int field, int wire)
{
    varint(out, static_cast<uint64_t>(field) << 3 | wire);
}
void intField(std::string& out, int field, int64_t v)
{
    key(out, field, 0);
    varint(out, static_cast<uint64_t>(v));
}
void bytesField(std::string& out, int field, const std::string& bytes)
{
    key(out, field, 2);
    varint(out, bytes.size());
    out += bytes;
}
void floatField(std::string& out, int field, float v)
{
    key(out, field, 5);
    char b[4];
    std::memcpy(b, &v, 4);
    out.append(b, 4);
}

std::string valueInfoOf(const std::string& name, const std::vector<int64_t>& shape, int elementType = 1)
{
    std::string shapeMsg;
    for (size_t k = 0; k < shape.size(); ++k) {
        std::string dim;
        if (shape[k] == Graph::kOpen)
            bytesField(dim, 2, "d" + std::to_string(k)); // dim_param
        else
            intField(dim, 1, shape[k]); // dim_value
        bytesField(shapeMsg, 1, dim);
    }
    std::string tensorType;
    intField(tensorType, 1, elementType);
    bytesField(tensorType, 2, shapeMsg);
    std::string type;
    bytesField(type, 1, tensorType);
    std::string info;
    bytesField(info, 1, name);
    bytesField(info, 2, type);
    return info;
}

std::string tensorHead(const std::string& name, const std::vector<int64_t>& shape, int dataType)
{
    std::string t;
    for (int64_t d : shape)
        intField(t, 1, d);
    intField(t, 2, dataType);
    bytesField(t, 8, name);
    return t;
}

std::string tensor(
    const std::string& name, const std::vector<int64_t>& shape, int dataType, const void* raw, size_t bytes)
{
    std::string t = tensorHead(name, shape, dataType);
    bytesField(t, 9, std::string(static_cast<const char*>(raw), bytes));
    return t;
}

std::string outsideTensor(const std::string& name, const std::vector<int64_t>& shape, const std::string& location)
{
    std::string t = tensorHead(name, shape, 1);
    std::string entry;
    bytesField(entry, 1, "location");
    bytesField(entry, 2, location);
    bytesField(t, 13, entry); // external_data
    intField(t, 14, 1); // data_location: external
    return t;
}

} // namespace

namespace wire {
std::string field(int number, const std::string& bytes)
{
    std::string out;
    bytesField(out, number, bytes);
    return out;
}
std::string field(int number, int64_t value)
{
    std::string out;
    intField(out, number, value);
    return out;
}
std::string tensor(
    const std::string& name, const std::vector<int64_t>& shape, int dataType, const void* raw, size_t bytes)
{
    return onnxfixture::tensor(name, shape, dataType, raw, bytes);
}
std::string outsideTensor(const std::string& name, const std::vector<int64_t>& shape, const std::string& location)
{
    return onnxfixture::outsideTensor(name, shape, location);
}
std::string valueInfo(const std::string& name, const std::vector<int64_t>& shape, int elementType)
{
    return valueInfoOf(name, shape, elementType);
}
} // namespace wire

Attribute intAttr(const std::string& name, int64_t v)
{
    Attribute a;
    a.name = name;
    a.kind = Attribute::Int;
    a.i = v;
    return a;
}
Attribute intsAttr(const std::string& name, std::vector<int64_t> v)
{
    Attribute a;
    a.name = name;
    a.kind = Attribute::Ints;
    a.ints = std::move(v);
    return a;
}
Attribute floatAttr(const std::string& name, float v)
{
    Attribute a;
    a.name = name;
    a.kind = Attribute::Float;
    a.f = v;
    return a;
}

Attribute encodedAttr(const std::string& name, std::string fields)
{
    Attribute a;
    a.name = name;
    a.kind = Attribute::Encoded;
    a.encoded = std::move(fields);
    return a;
}

Attribute tensorAttr(const std::string& name, std::vector<int64_t> shape, std::vector<float> values)
{
    Attribute a;
    a.name = name;
    a.kind = Attribute::Tensor;
    a.ints = std::move(shape);
    a.floats = std::move(values);
    return a;
}

void Graph::input(const std::string& name, std::vector<int64_t> shape)
{
    bytesField(inputs, 11, valueInfoOf(name, shape));
}
void Graph::output(const std::string& name, std::vector<int64_t> shape)
{
    bytesField(outputs, 12, valueInfoOf(name, shape));
}
void Graph::input(const std::string& name, std::vector<int64_t> shape, int elementType)
{
    bytesField(inputs, 11, valueInfoOf(name, shape, elementType));
}
void Graph::output(const std::string& name, std::vector<int64_t> shape, int elementType)
{
    bytesField(outputs, 12, valueInfoOf(name, shape, elementType));
}
void Graph::floats(const std::string& name, std::vector<int64_t> shape, const std::vector<float>& values)
{
    bytesField(initializers, 5, tensor(name, shape, 1, values.data(), values.size() * sizeof(float)));
}
void Graph::int64s(const std::string& name, std::vector<int64_t> shape, const std::vector<int64_t>& values)
{
    bytesField(initializers, 5, tensor(name, shape, 7, values.data(), values.size() * sizeof(int64_t)));
}
void Graph::floatsWithBytes(const std::string& name, std::vector<int64_t> shape, const std::string& bytes)
{
    bytesField(initializers, 5, tensor(name, shape, 1, bytes.data(), bytes.size()));
}
void Graph::floatsWithoutData(const std::string& name, std::vector<int64_t> shape)
{
    bytesField(initializers, 5, tensorHead(name, shape, 1));
}
void Graph::floatsInOtherFile(const std::string& name, std::vector<int64_t> shape, const std::string& location)
{
    bytesField(initializers, 5, outsideTensor(name, shape, location));
}
void Graph::node(
    const std::string& op, std::vector<std::string> in, std::vector<std::string> out, std::vector<Attribute> attributes)
{
    node(op, std::move(in), std::move(out), std::move(attributes), "", "");
}
void Graph::node(const std::string& op, std::vector<std::string> in, std::vector<std::string> out,
    std::vector<Attribute> attributes, const std::string& domain, const std::string& fields)
{
    std::string n;
    for (const auto& s : in)
        bytesField(n, 1, s);
    for (const auto& s : out)
        bytesField(n, 2, s);
    bytesField(n, 3, op + "_" + std::to_string(nodeCount++));
    bytesField(n, 4, op);
    for (const auto& a : attributes) {
        std::string m;
        bytesField(m, 1, a.name);
        switch (a.kind) {
        case Attribute::Int:
            intField(m, 3, a.i);
            intField(m, 20, 2);
            break;
        case Attribute::Ints:
            for (int64_t v : a.ints)
                intField(m, 8, v);
            intField(m, 20, 7);
            break;
        case Attribute::Float:
            floatField(m, 2, a.f);
            intField(m, 20, 1);
            break;
        case Attribute::Tensor:
            bytesField(m, 5, tensor("", a.ints, 1, a.floats.data(), a.floats.size() * sizeof(float)));
            intField(m, 20, 4);
            break;
        case Attribute::Encoded:
            m += a.encoded;
            break;
        }
        bytesField(n, 5, m);
    }
    if (!domain.empty())
        bytesField(n, 7, domain);
    n += fields;
    bytesField(nodes, 1, n);
    nodeList.push_back(n);
}

std::string Graph::functionBytes(const std::string& name, const std::string& domain,
    const std::vector<std::string>& in, const std::vector<std::string>& out) const
{
    std::string f;
    bytesField(f, 1, name);
    for (const auto& s : in)
        bytesField(f, 4, s);
    for (const auto& s : out)
        bytesField(f, 5, s);
    for (const auto& n : nodeList)
        bytesField(f, 7, n);
    std::string opset;
    bytesField(opset, 1, "");
    intField(opset, 2, 11);
    bytesField(f, 9, opset);
    bytesField(f, 10, domain);
    return f;
}

void Graph::graphField(const std::string& encoded)
{
    extra += encoded;
}

std::string Graph::graphBytes() const
{
    std::string graph = nodes;
    bytesField(graph, 2, "fixture");
    graph += initializers;
    graph += inputs;
    graph += outputs;
    graph += extra;
    return graph;
}

std::string Graph::serialize() const
{
    return serialize(7, {}, "");
}

std::string Graph::serialize(
    int64_t irVersion, const std::vector<std::pair<std::string, int64_t>>& opsets, const std::string& modelFields) const
{
    std::string model;
    intField(model, 1, irVersion);
    bytesField(model, 2, "tests");
    bytesField(model, 7, graphBytes());
    // The standard operator set is 11 unless `opsets` names another.
    int64_t standard = 11;
    for (const auto& set : opsets)
        if (set.first.empty())
            standard = set.second;
    std::string opset;
    bytesField(opset, 1, "");
    intField(opset, 2, standard);
    bytesField(model, 8, opset);
    for (const auto& set : opsets) {
        if (set.first.empty())
            continue;
        std::string other;
        bytesField(other, 1, set.first);
        intField(other, 2, set.second);
        bytesField(model, 8, other);
    }
    model += modelFields;
    return model;
}

std::string Graph::serializeWithoutGraph()
{
    std::string model;
    intField(model, 1, 7); // ir_version
    bytesField(model, 2, "tests");
    std::string opset;
    bytesField(opset, 1, "");
    intField(opset, 2, 11);
    bytesField(model, 8, opset);
    return model;
}

} // namespace onnxfixture
