/*
 * Reads the protobuf bytes of an ONNX model in place and refuses one that is malformed, too large,
 * nested too deep or at odds with its own tensor shapes. Fields splits a message into Field
 * records that point into the caller's buffer; opening another Fields on a record descends a
 * level. checkOnnxModel passes over the top level twice: first to gather the domains nodes may
 * name, then to hand graphs and functions to one Walker, whose counters span the whole model. The
 * first failure's text becomes the reason. declaredInputs is a separate reading that lists the
 * graph inputs not backed by a weight.
 */
#include "ve_tracking/onnxcheck.h"

#include <cstdint>
#include <cstring>
#include <set>

namespace velmor {
namespace sotTracker {

namespace {

// One field of a protobuf message as it lies on the wire.
struct Field {
    uint32_t number = 0;
    int wire = 0; // 0 varint, 1 fixed 64 bits, 2 length-delimited, 5 fixed 32 bits
    uint64_t value = 0; // varint and fixed fields
    // Points into the buffer being read and owns nothing, so a Field is usable only as long as
    // that buffer lives.
    const uint8_t* data = nullptr; // length-delimited fields
    size_t length = 0;

    // Has to be asked before data and length are used: Fields::next leaves them untouched for the
    // other wire types, so a reused Field still holds those of an earlier field.
    bool bytes() const { return wire == 2; }
    std::string text() const { return std::string(reinterpret_cast<const char*>(data), length); }
    bool is(const char* s) const { return length == std::strlen(s) && std::memcmp(data, s, length) == 0; }
};

// Takes seven bits per byte, lowest group first, until a byte without the top bit: 0x85 0x01 gives
// 5 + (1 << 7) = 133. It advances p past what it read, and fails when the bytes run out or when
// ten bytes all carry the continuation bit.
bool readVarint(const uint8_t*& p, const uint8_t* end, uint64_t& out)
{
    out = 0;
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
        const uint8_t b = *p++;
        out |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80))
            return true;
    }
    return false;
}

// The fields of one message, in the order they lie. Groups (which the
// format does not use) and anything cut short end the walk as malformed.
class Fields {
public:
    Fields(const uint8_t* data, size_t size)
        : p(data)
        , end(data + size)
    {
    }
    // Opens a nested message. The field must be length-delimited; a default Field, with null data
    // and length 0, reads as an empty message.
    explicit Fields(const Field& f)
        : Fields(f.data, f.length)
    {
    }

    // The next field; false at the end or when the bytes are malformed.
    bool next(Field& f)
    {
        // The end of the message and broken bytes both return false, so a caller that cares about
        // the difference has to ask malformed() after its loop.
        if (p >= end)
            return false;
        uint64_t tag = 0;
        // The low three bits of the tag are the wire type and the rest is the field number, which
        // must be 1 to 2^29 - 1. A tag of 0x2a, for example, is field 5 with wire type 2.
        if (!readVarint(p, end, tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1fffffff)
            return broken();
        f.number = uint32_t(tag >> 3);
        f.wire = int(tag & 7);
        switch (f.wire) {
        case 0:
            if (!readVarint(p, end, f.value))
                return broken();
            return true;
        case 1:
        case 5: {
            const size_t n = f.wire == 1 ? 8 : 4;
            if (size_t(end - p) < n)
                return broken();
            // Cleared first because a 4-byte copy fills only half of the value and would leave
            // bytes of an earlier field in the other half.
            f.value = 0;
            std::memcpy(&f.value, p, n);
            p += n;
            return true;
        }
        case 2: {
            uint64_t n = 0;
            // The length is compared as 64 bits with what is left, before it is narrowed or added
            // to p, so a huge length can neither wrap nor move p past the end.
            if (!readVarint(p, end, n) || n > uint64_t(end - p))
                return broken();
            f.data = p;
            f.length = size_t(n);
            p += n;
            return true;
        }
        default:
            return broken();
        }
    }

    bool malformed() const { return bad; }

private:
    // Moving p to the end makes each later next() return false as well, so a loop cannot resume in
    // the middle of broken bytes.
    bool broken()
    {
        bad = true;
        p = end;
        return false;
    }

    const uint8_t* p;
    const uint8_t* end;
    bool bad = false;
};

// Counts the varints of a packed field; false when one is cut short.
bool countPacked(const Field& f, int64_t& count)
{
    const uint8_t* p = f.data;
    const uint8_t* end = f.data + f.length;
    count = 0;
    uint64_t v = 0;
    while (p < end) {
        if (!readVarint(p, end, v))
            return false;
        ++count;
    }
    return true;
}

// Element types and their sizes in raw data (0: not storable as raw bytes).
int elementSize(int type)
{
    switch (type) {
    case 1: // float
    case 6: // int32
    case 12: // uint32
        return 4;
    case 2: // uint8
    case 3: // int8
    case 9: // bool
        return 1;
    case 4: // uint16
    case 5: // int16
    case 10: // float16
    case 16: // bfloat16
        return 2;
    case 7: // int64
    case 11: // double
    case 13: // uint64
    case 14: // complex64
        return 8;
    case 15: // complex128
        return 16;
    case 17: // the 8-bit floats
    case 18:
    case 19:
    case 20:
        return 1;
    default: // 0 undefined, 8 string, the packed 4-bit types, unknown codes
        return 0;
    }
}

// The 4-bit types (uint4, int4, float4): two elements to a byte.
bool packedHalfByte(int type)
{
    return type == 21 || type == 22 || type == 23;
}

// The typed field a tensor of `type` keeps its values in, and how many
// entries one element takes there.
int typedField(int type, int& perElement)
{
    // A complex element takes two entries, its real and its imaginary part: four complex64
    // elements need eight entries in field 4.
    perElement = type == 14 || type == 15 ? 2 : 1;
    switch (type) {
    case 1:
    case 14:
        return 4;
    case 7:
        return 7;
    case 8:
        return 6;
    case 11:
    case 15:
        return 10;
    case 12:
    case 13:
        return 11;
    default:
        return 5; // the small integers, bool and the 16-bit floats
    }
}

// The values one occurrence of a typed list holds, packed or not.
bool listedValues(const Field& f, int64_t& n)
{
    // Fields 4 and 10 hold floats and doubles of fixed width, so a packed list is counted by
    // division: 12 bytes in field 4 are 3 values, while 10 bytes are refused. The other numeric
    // lists are varints and have to be read through to be counted.
    const bool fixed32 = f.number == 4;
    const bool fixed64 = f.number == 10;
    if (f.number == 6) {
        n = 1; // one string per field
        return f.bytes();
    }
    if (!f.bytes()) {
        n = 1;
        return true;
    }
    if (fixed32 || fixed64) {
        const size_t size = fixed32 ? 4 : 8;
        n = int64_t(f.length / size);
        return f.length % size == 0;
    }
    return countPacked(f, n);
}

// `count` *= `d`, false when `d` is negative or the product passes 2^31.
bool multiply(uint64_t& count, uint64_t d)
{
    // Dimensions arrive as unsigned varints, so -1 shows up as 2^64 - 1. In this branch count
    // keeps its former value; the caller has to remember the failure itself.
    if (int64_t(d) < 0 || d > uint64_t(INT32_MAX))
        return false;
    count *= d;
    // Both factors are at most 2^31 here, so the product fits 64 bits before it is compared. 65536
    // * 65536 = 2^32, for example, is held at 2^31 and refused.
    if (count > uint64_t(INT32_MAX)) {
        count = uint64_t(INT32_MAX) + 1; // held there: no product wraps
        return false;
    }
    return true;
}

// Field numbers of the format.
namespace model {
constexpr uint32_t kGraph = 7, kOpsetImport = 8, kTrainingInfo = 20, kFunctions = 25;
}
namespace graph {
constexpr uint32_t kNode = 1, kInitializer = 5, kInput = 11, kOutput = 12, kValueInfo = 13, kSparseInitializer = 15;
}
namespace node {
constexpr uint32_t kOpType = 4, kAttribute = 5, kDomain = 7;
}
namespace attribute {
constexpr uint32_t kT = 5, kG = 6, kTensors = 10, kGraphs = 11, kTp = 14, kTypeProtos = 15, kType = 20,
                   kSparseTensor = 22, kSparseTensors = 23;
}
namespace tensor {
// The other tensor fields appear as plain numbers in walkTensor: 2 is the element type, 9 the raw
// bytes, and 4, 5, 6, 7, 10 and 11 the typed lists.
constexpr uint32_t kDims = 1, kSegment = 3, kName = 8, kExternalData = 13, kDataLocation = 14;
}
namespace function {
constexpr uint32_t kNode = 7, kDomain = 10, kAttributeProto = 11, kValueInfo = 12;
}

// Types nested in types (sequences of maps of ...) deeper than this are no
// network's.
constexpr int kMaxTypeDepth = 8;

// Checks the messages below the top level. Each walk method returns false as soon as something is
// refused, and its callers pass that straight up. One Walker must serve the whole model, since
// nodes and values are totals over its graphs, subgraphs and functions, and domains must be filled
// before the first node is walked.
class Walker {
public:
    std::set<std::string> domains; // imported by the model, or of its own functions
    int64_t nodes = 0;
    int64_t values = 0;
    std::string reason;

    // Keeps only the first text, the one closest to the cause, and returns false so that a check
    // can fail and return in one statement.
    bool fail(std::string text)
    {
        if (reason.empty())
            reason = std::move(text);
        return false;
    }

    // True when the walk did not break, the opposite sense of Fields::malformed(), so that a
    // method can end by returning it. It belongs after the loop, because next() gives false for
    // broken bytes too.
    bool malformed(const Fields& fields) { return !fields.malformed() || fail("the bytes are no ONNX model"); }

    bool countValue()
    {
        // Counts before comparing, so exactly kMaxOnnxValues values pass and the next one fails.
        if (++values > kMaxOnnxValues)
            return fail("more than " + std::to_string(kMaxOnnxValues) + " values (weights, constants, attributes)");
        return true;
    }

    bool checkDims(int64_t count, const char* what)
    {
        if (count > kMaxOnnxShapeDims)
            return fail(std::string(what) + " of more than " + std::to_string(kMaxOnnxShapeDims) + " dimensions");
        return true;
    }

    bool walkShape(const Field& shape)
    {
        Fields fields(shape);
        Field f;
        int64_t dims = 0;
        while (fields.next(f))
            if (f.number == 1 && !checkDims(++dims, "a shape"))
                return false;
        return malformed(fields);
    }

    // Recurses through sequences, maps and optionals, adding one to depth each time; this limit is
    // what bounds the recursion. Callers start at 0, so depth 8 is still read and depth 9 is
    // refused.
    bool walkType(const Field& type, int depth)
    {
        if (depth > kMaxTypeDepth)
            return fail("types nested too deep");
        Fields fields(type);
        Field f;
        while (fields.next(f)) {
            if (!f.bytes())
                continue;
            if (f.number == 8)
                return fail("a sparse tensor type, which the networks do not use");
            bool ok = true;
            if (f.number == 1 || f.number == 4 || f.number == 5 || f.number == 9) {
                // tensor (its shape: 2), sequence (1), map (value: 2), optional (1)
                Fields inner(f);
                Field g;
                // Testing ok first stops the loop at the first failure, and the malformed check
                // after it is then skipped too.
                while (ok && inner.next(g)) {
                    if (!g.bytes())
                        continue;
                    if (f.number == 1 && g.number == 2)
                        ok = walkShape(g);
                    else if ((f.number == 4 || f.number == 9) && g.number == 1)
                        ok = walkType(g, depth + 1);
                    else if (f.number == 5 && g.number == 2)
                        ok = walkType(g, depth + 1);
                }
                ok = ok && malformed(inner);
            }
            if (!ok)
                return false;
        }
        return malformed(fields);
    }

    bool walkValueInfo(const Field& info)
    {
        if (!countValue())
            return false;
        Fields fields(info);
        Field f;
        while (fields.next(f))
            if (f.number == 2 && f.bytes() && !walkType(f, 0))
                return false;
        return malformed(fields);
    }

    // A tensor's values lie in one place, as many as its shape says (the
    // readers copy what the shape says from what is there).
    bool walkTensor(const Field& t)
    {
        if (!countValue())
            return false;
        Fields fields(t);
        Field f;
        int64_t dims = 0;
        // Starts at 1 because a tensor without dimensions is a scalar with one element. A
        // dimension of 0 makes the product 0, and such a tensor must then hold no values.
        uint64_t elements = 1;
        bool tooMany = false;
        int type = 0;
        bool hasRaw = false;
        size_t rawBytes = 0;
        // Indexed directly by field number, the highest being 11, hence 12 slots. The slots of
        // other fields stay 0 and do not disturb the sum below.
        int64_t listed[12] = {}; // values per typed field number (4 5 6 7 10 11)
        while (fields.next(f)) {
            if (f.number == tensor::kDims) {
                int64_t n = 1;
                // Dimensions may come packed in one field or as one varint field each; both forms
                // add to the same count and product.
                if (f.bytes()) {
                    if (!countPacked(f, n))
                        return fail("the bytes are no ONNX model");
                    // A second read, since countPacked only counts. The multiply stands left of
                    // the || so that it runs for each dimension even after one has failed, while
                    // tooMany stays set once it is true.
                    const uint8_t* p = f.data;
                    uint64_t d = 0;
                    while (p < f.data + f.length && readVarint(p, f.data + f.length, d))
                        tooMany = !multiply(elements, d) || tooMany;
                } else if (f.wire == 0) {
                    tooMany = !multiply(elements, f.value) || tooMany;
                }
                dims += n;
                if (!checkDims(dims, "a tensor"))
                    return false;
            } else if (f.number == tensor::kExternalData || f.number == tensor::kSegment
                || (f.number == tensor::kDataLocation && f.wire == 0 && f.value != 0)) {
                return fail("a tensor keeps its data outside the model");
            } else if (f.number == 2 && f.wire == 0) {
                type = int(int32_t(f.value));
            } else if (f.number == 9 && f.bytes()) {
                // Noted apart from the length, because an empty raw field is still a raw field: it
                // is right for a tensor of 0 elements and wrong for any other.
                hasRaw = true;
                rawBytes = f.length;
            } else if (f.number == 4 || f.number == 5 || f.number == 6 || f.number == 7 || f.number == 10
                || f.number == 11) {
                int64_t n = 0;
                if (!listedValues(f, n))
                    return fail("the bytes are no ONNX model");
                listed[f.number] += n;
            }
        }
        if (!malformed(fields))
            return false;
        // Must come before the size arithmetic below: with elements under 2^31, the products with
        // at most 16 bytes or 2 entries per element stay far inside 64 bits.
        if (tooMany)
            return fail("a tensor declares a negative dimension or more than 2^31 elements");
        int64_t lists = 0;
        for (int64_t n : listed)
            lists += n;
        if (hasRaw && lists > 0)
            return fail("a tensor holds its values twice, as bytes and as a list");
        // Size 0 covers three cases that part ways below: strings, which are counted as a list,
        // the 4-bit types, which are counted in halves, and unknown types, which pass without a
        // count.
        const int size = elementSize(type);
        const bool packed = packedHalfByte(type);
        // An element type this check does not know (one of a newer format
        // version, or none) is left to the readers, which the trial runs.
        if (size == 0 && type != 8 && !packed)
            return true;
        // Rounded up, as an odd last element still takes a whole byte: 5 elements need (5 + 1) / 2
        // = 3 bytes.
        const uint64_t halves = (elements + 1) / 2;
        if (hasRaw) {
            // A float tensor of shape 2x3 has 6 elements and must have exactly 24 raw bytes.
            // Strings cannot be stored this way, so type 8 fails whatever the length.
            const uint64_t expected = packed ? halves : elements * uint64_t(size);
            if (type == 8 || uint64_t(rawBytes) != expected)
                return fail("a tensor holds " + std::to_string(rawBytes) + " bytes for " + std::to_string(elements)
                    + " elements");
            return true;
        }
        int perElement = 1;
        const int where = typedField(type, perElement);
        // A 4-bit list may have one entry per element or one per pair. All entries must also lie
        // in the type's own field: 6 values in field 4 suit a 2x3 float tensor, the same 6 in
        // field 7 do not. A tensor with elements but no data at all fails here with 0 values.
        const bool counted = uint64_t(lists) == elements * uint64_t(perElement)
            || (packed && uint64_t(lists) == halves);
        if (!counted || (lists > 0 && listed[where] != lists))
            return fail("a tensor holds " + std::to_string(lists) + " values for " + std::to_string(elements)
                + " elements");
        return true;
    }

    // The way from a node into tensors and subgraphs. depth is that of the graph the node lies in,
    // so a subgraph gets depth + 1 and walkGraph enforces the limit. A tensor attribute counts
    // twice towards the values, once here and once in walkTensor.
    bool walkAttribute(const Field& a, int depth)
    {
        if (!countValue())
            return false;
        Fields fields(a);
        Field f;
        while (fields.next(f)) {
            bool ok = true;
            switch (f.number) {
            case attribute::kT:
            case attribute::kTensors:
                ok = !f.bytes() || walkTensor(f);
                break;
            case attribute::kG:
            case attribute::kGraphs:
                ok = !f.bytes() || walkGraph(f, depth + 1);
                break;
            case attribute::kTp:
            case attribute::kTypeProtos:
                ok = !f.bytes() || walkType(f, 0);
                break;
            case attribute::kType:
                // The codes 11 and 12 declare a sparse tensor or a list of them, so the attribute
                // is refused even if the sparse field itself is absent.
                if (f.wire == 0 && (f.value == 11 || f.value == 12))
                    ok = fail("an attribute holds a sparse tensor, which the networks do not use");
                break;
            case attribute::kSparseTensor:
            case attribute::kSparseTensors:
                ok = fail("an attribute holds a sparse tensor, which the networks do not use");
                break;
            default:
                break;
            }
            if (!ok)
                return false;
        }
        return malformed(fields);
    }

    bool walkNode(const Field& n, int depth)
    {
        if (++nodes > kMaxOnnxNodes)
            return fail("more than " + std::to_string(kMaxOnnxNodes) + " nodes");
        Fields fields(n);
        Field f;
        // Only remembered during the loop and judged after it, since the fields of a node may lie
        // in any order; when one is repeated, the last counts.
        Field op, domain;
        while (fields.next(f)) {
            if (!f.bytes())
                continue;
            if (f.number == node::kOpType)
                op = f;
            else if (f.number == node::kDomain)
                domain = f;
            else if (f.number == node::kAttribute && !walkAttribute(f, depth))
                return false;
        }
        if (!malformed(fields))
            return false;
        // An absent domain, an empty one and "ai.onnx" all mean the standard operators, which need
        // no entry in domains. Any other name must have been gathered by the first pass of
        // checkOnnxModel.
        const bool standard = domain.length == 0 || domain.is("ai.onnx");
        if (!standard && !domains.count(domain.text()))
            return fail("a " + op.text() + " node of the domain \"" + domain.text()
                + "\", which the model does not import");
        // Loops run for as many turns as the model says, a run no reader
        // can end: the networks have none.
        if (standard && (op.is("Loop") || op.is("Scan")))
            return fail("a " + op.text() + " node, which the networks do not use");
        return true;
    }

    // Entered at depth 0 for the model's graph and again through walkAttribute for each subgraph.
    // Checking depth before reading anything bounds the recursion from graph to node to attribute
    // and back.
    bool walkGraph(const Field& g, int depth)
    {
        if (depth > kMaxOnnxGraphDepth)
            return fail("subgraphs nested more than " + std::to_string(kMaxOnnxGraphDepth) + " deep");
        Fields fields(g);
        Field f;
        while (fields.next(f)) {
            if (!f.bytes())
                continue;
            bool ok = true;
            switch (f.number) {
            case graph::kNode:
                ok = walkNode(f, depth);
                break;
            case graph::kInitializer:
                ok = walkTensor(f);
                break;
            case graph::kInput:
            case graph::kOutput:
            case graph::kValueInfo:
                ok = walkValueInfo(f);
                break;
            case graph::kSparseInitializer:
                ok = fail("a graph holds a sparse weight, which the networks do not use");
                break;
            default:
                break;
            }
            if (!ok)
                return false;
        }
        return malformed(fields);
    }

    // The nodes of a function are walked at depth 1, so a subgraph inside one starts at depth 2
    // and reaches the limit one level sooner than in the main graph. Nodes and values add to the
    // same totals as those of the graphs.
    bool walkFunction(const Field& fn)
    {
        Fields fields(fn);
        Field f;
        while (fields.next(f)) {
            if (!f.bytes())
                continue;
            bool ok = true;
            if (f.number == function::kNode)
                ok = walkNode(f, 1);
            else if (f.number == function::kAttributeProto)
                ok = walkAttribute(f, 1);
            else if (f.number == function::kValueInfo)
                ok = walkValueInfo(f);
            if (!ok)
                return false;
        }
        return malformed(fields);
    }
};

// The value of the last field `number` of a message, as bytes.
bool lastBytes(const Field& message, uint32_t number, Field& out)
{
    Fields fields(message);
    Field f;
    bool found = false;
    while (fields.next(f))
        if (f.number == number && f.bytes()) {
            out = f;
            found = true;
        }
    return found;
}

} // namespace

// On success reason is left empty; on failure it holds one text for the caller. The size limit is
// applied before any byte is read.
bool checkOnnxModel(const void* data, size_t size, std::string& reason)
{
    reason.clear();
    if (!data || size == 0) {
        reason = "the model is empty";
        return false;
    }
    if (size > kMaxOnnxModelBytes) {
        reason = "the model has " + std::to_string(size) + " bytes, more than the " + std::to_string(kMaxOnnxModelBytes)
            + " accepted";
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    // One instance for all graphs and functions of the file, so that the limits hold for their sum
    // and not for each of them.
    Walker walker;
    // First the domains the nodes may name: those the model imports and
    // those of its own functions, wherever they lie in the file.
    bool hasGraph = false;
    {
        Fields fields(bytes, size);
        Field f;
        while (fields.next(f)) {
            // Tested before the wire type, so a field with this number is refused in whatever form
            // it comes.
            if (f.number == model::kTrainingInfo) {
                reason = "the model holds training steps, which the networks do not use";
                return false;
            }
            if (!f.bytes())
                continue;
            Field domain;
            if (f.number == model::kGraph)
                hasGraph = true;
            else if (f.number == model::kOpsetImport && lastBytes(f, 1, domain))
                walker.domains.insert(domain.text());
            else if (f.number == model::kFunctions && lastBytes(f, function::kDomain, domain))
                walker.domains.insert(domain.text());
        }
        // Needed before hasGraph is looked at, as a file cut short may have lost its graph and
        // should be reported as malformed.
        if (fields.malformed()) {
            reason = "the bytes are no ONNX model";
            return false;
        }
    }
    if (!hasGraph) {
        reason = "the model has no graph";
        return false;
    }
    // This pass needs no malformed() test of its own: the first one already read the same
    // top-level fields to the end. The walker reports broken bytes in the messages it opens.
    Fields fields(bytes, size);
    Field f;
    while (fields.next(f)) {
        if (!f.bytes())
            continue;
        const bool ok = f.number == model::kGraph ? walker.walkGraph(f, 0)
            : f.number == model::kFunctions       ? walker.walkFunction(f)
                                                  : true;
        if (!ok) {
            reason = walker.reason;
            return false;
        }
    }
    return true;
}

// Returns name, element type and dimensions of each input the caller has to feed, in file order.
// It reports no errors: at broken bytes the reading of that message stops and what was found so
// far is kept.
std::vector<DeclaredInput> declaredInputs(const void* data, size_t size)
{
    std::vector<DeclaredInput> inputs;
    std::set<std::string> weights;
    Fields top(static_cast<const uint8_t*>(data), size);
    Field g;
    // The graph fields of a model are merged, as a parser does.
    while (top.next(g)) {
        if (g.number != model::kGraph || !g.bytes())
            continue;
        Fields fields(g);
        Field f;
        while (fields.next(f)) {
            if (!f.bytes())
                continue;
            Field name;
            // Only the names of the weights matter here; they are gathered to filter the inputs at
            // the end.
            if (f.number == graph::kInitializer) {
                if (lastBytes(f, tensor::kName, name))
                    weights.insert(name.text());
                continue;
            }
            if (f.number != graph::kInput)
                continue;
            DeclaredInput in;
            Fields info(f);
            Field v;
            while (info.next(v)) {
                if (v.number == 1 && v.bytes())
                    in.name = v.text();
                Field tensorType;
                if (v.number != 2 || !v.bytes() || !lastBytes(v, 1, tensorType))
                    continue;
                Fields t(tensorType);
                Field w;
                while (t.next(w)) {
                    if (w.number == 1 && w.wire == 0)
                        in.elementType = int(w.value);
                    if (w.number != 2 || !w.bytes())
                        continue;
                    // When a type carries its shape more than once, the last one replaces the
                    // earlier ones instead of being appended to them.
                    in.dims.clear();
                    Fields shape(w);
                    Field d;
                    while (shape.next(d)) {
                        if (d.number != 1 || !d.bytes())
                            continue;
                        Fields dim(d);
                        Field x;
                        // Stays -1 for a dimension without a number, such as one that only has a
                        // name: a shape of 1, 3 and a named dimension becomes {1, 3, -1}.
                        int64_t value = -1;
                        while (dim.next(x))
                            if (x.number == 1 && x.wire == 0)
                                value = int64_t(x.value);
                        in.dims.push_back(value);
                    }
                }
            }
            inputs.push_back(std::move(in));
        }
    }
    // A model may list its weights among the graph inputs too, and those need no feeding. The
    // filter runs last because a weight can lie after the input of the same name, or in a later
    // graph field.
    std::vector<DeclaredInput> out;
    for (DeclaredInput& in : inputs)
        if (!weights.count(in.name))
            out.push_back(std::move(in));
    return out;
}

} // namespace sotTracker
} // namespace velmor
