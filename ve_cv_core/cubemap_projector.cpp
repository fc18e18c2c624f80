/*
 * Maps between 3-D directions and pixels of an image made of six cube faces. CubemapProjector
 * reads the description, asks CubemapFactory for the Cubemap of the requested layout and hands it
 * the image size; after that it adds the pose and leaves the face arithmetic to that object. Both
 * mappings read the same per-layout table of x, y and z for each grid cell, so a changed entry
 * moves a face in both directions at once. initProjectorScale has to run before either mapping,
 * and makeProjector does that. Creators sit in one process-wide table that is filled on lookup.
 */
#include "ve_cv_core/cubemap_projector.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velmor {

using projection::padded;

namespace {

using Cell = Cubemap::Cell;
constexpr Cubemap::Term kOne { '1', 1 }, kMinusOne { '1', -1 }, kA { 'A', 1 }, kMinusA { 'A', -1 }, kB { 'B', 1 },
    kMinusB { 'B', -1 };

// Each row holds grid column, grid row, then x, y and z. A grows rightwards in the cell and B
// downwards, from -1 to 1 between the face's edges; y points down. The right edge of up (A = 1) is
// (B, -1, -1), exactly what back gives at its left edge (A = -1), so the picture continues across
// that seam. Exactly one term per row is constant, and project2Pixel finds the face by it.
const Cell kVelmor3x2[6] = {
    { 0, 0, { kB, kMinusOne, kMinusA } }, // up
    { 1, 0, { kB, kA, kMinusOne } }, // back
    { 2, 0, { kB, kOne, kA } }, // down
    { 0, 1, { kMinusOne, kB, kA } }, // left
    { 1, 1, { kA, kB, kOne } }, // front
    { 2, 1, { kOne, kB, kMinusA } }, // right
};

// Front has y = -A here, so its picture lies on its side: moving right in the cell moves up in the
// scene. Left, front and right join down the first column; up, back and down join down the second.
const Cell kVelmor2x3[6] = {
    { 0, 0, { kMinusOne, kMinusA, kB } }, // left
    { 0, 1, { kB, kMinusA, kOne } }, // front
    { 0, 2, { kOne, kMinusA, kMinusB } }, // right
    { 1, 0, { kMinusA, kMinusOne, kMinusB } }, // up
    { 1, 1, { kMinusA, kB, kMinusOne } }, // back
    { 1, 2, { kMinusA, kOne, kB } }, // down
};

// The four side faces stand upright (y = B), and adjacent cells need not meet in the scene: the
// first cell ends at (1, B, -1) while the second starts at (-1, B, -1).
const Cell kFacebook3x2[6] = {
    { 0, 0, { kOne, kB, kMinusA } }, // right
    { 1, 0, { kMinusOne, kB, kA } }, // left
    { 2, 0, { kA, kMinusOne, kB } }, // up
    { 0, 1, { kA, kOne, kMinusB } }, // down
    { 1, 1, { kA, kB, kOne } }, // front
    { 2, 1, { kMinusA, kB, kMinusOne } }, // back
};

// Faces tried by the forward mapping, as (axis, sign): up, back, down, left,
// front, right. A direction on an edge goes to the face tried first.
const int kFaceOrder[6][2] = { { 1, -1 }, { 2, -1 }, { 1, 1 }, { 0, -1 }, { 2, 1 }, { 0, 1 } };

} // namespace

Cubemap::Cubemap(int cols, int rows, bool equiAngular, const Cell (&cells)[6])
    : cols_(cols)
    , rows_(rows)
    , eac_(equiAngular)
{
    std::copy(std::begin(cells), std::end(cells), cells_);
}

void Cubemap::initProjectorScale(float w, float h, float expand, float& sx, float& sy)
{
    width = w;
    height = h;
    expandCoef = expand;
    faceWidth = width / static_cast<float>(cols_);
    faceHeight = height / static_cast<float>(rows_);
    // A face reaches only 1 / expand of the way to its cell's border; the rest is margin. With a
    // 512 pixel cell and expand 1.01 the scale is about 253.5, which leaves roughly 2.5 pixels on
    // each side.
    scaleX = faceWidth / expand * 0.5f;
    scaleY = faceHeight / expand * 0.5f;
    sx = scaleX;
    sy = scaleY;
}

bool Cubemap::reproject2Point(float u, float v, float& x, float& y, float& z) const
{
    // The comparisons are negated so that NaN fails too. A face size of 0, as before
    // initProjectorScale, is also refused here.
    if (!(faceWidth > 0) || !(faceHeight > 0) || !(u >= 0) || !(v >= 0))
        return false;
    const int c = static_cast<int>(std::floor(u / faceWidth));
    const int r = static_cast<int>(std::floor(v / faceHeight));
    // Cells follow the real face boundaries: correct a rounding of u / faceWidth.
    int col = c, row = r;
    if (col * faceWidth > u)
        --col;
    else if ((col + 1) * faceWidth <= u)
        ++col;
    if (row * faceHeight > v)
        --row;
    else if ((row + 1) * faceHeight <= v)
        ++row;
    // The far borders are exclusive: in an image 1536 wide with three columns, u = 1536 gives
    // column 3 and fails.
    if (col < 0 || row < 0 || col >= cols_ || row >= rows_)
        return false;
    const Cell* cell = nullptr;
    for (const Cell& cl : cells_)
        if (cl.col == col && cl.row == row)
            cell = &cl;
    if (!cell)
        return false;
    const float cu = (col + 0.5f) * faceWidth, cv = (row + 0.5f) * faceHeight;
    // The 0.5 makes whole numbers pixel centres: in a 512 wide first cell, u = 255.5 is the middle
    // and gives a = 0. At the cell border a reaches expandCoef, not 1.
    const float a = (u - cu + 0.5f) / scaleX, b = (v - cv + 0.5f) / scaleY;
    float A = a, B = b;
    const float e = expandCoef;
    if (eac_) {
        // Equal pixel steps become equal angles. At the cell border a = e, so the tangent is that
        // of 45 degrees and A = e, the same reach as on a linear face.
        A = e * std::tan(static_cast<float>(static_cast<double>(a) * M_PI / 4 / e));
        B = e * std::tan(static_cast<float>(static_cast<double>(b) * M_PI / 4 / e));
    }
    float d[3];
    for (int i = 0; i < 3; ++i) {
        const Term& t = cell->t[i];
        d[i] = t.sign * (t.kind == '1' ? 1.f : t.kind == 'A' ? A : B);
    }
    // One component is a constant ±1, so the length is at least 1 and the division needs no check.
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    x = d[0] / len;
    y = d[1] / len;
    z = d[2] / len;
    return true;
}

bool Cubemap::project2Pixel(float x, float y, float z, float& u, float& v) const
{
    const float len = std::sqrt(x * x + y * y + z * z);
    if (!(len > 0) || !std::isfinite(len))
        return false;
    const float p[3] = { x / len, y / len, z / len };
    // A face takes a direction whose own component along the face's axis, as
    // given (not normalised), is at least 0.1 towards it.
    const float raw[3] = { x, y, z };
    for (const auto& face : kFaceOrder) {
        const int axis = face[0];
        const float sign = static_cast<float>(face[1]);
        // Because the raw component is tested, the length of the input matters: (0.05, 0.05, 0.05)
        // matches no face and the method returns false, while a unit vector has at least one
        // component above 0.57.
        if (!(sign < 0 ? static_cast<double>(raw[axis]) <= -0.1 : static_cast<double>(raw[axis]) >= 0.1))
            continue;
        const Cell* cell = nullptr;
        for (const Cell& cl : cells_)
            if (cl.t[axis].kind == '1' && cl.t[axis].sign == sign)
                cell = &cl;
        if (!cell)
            continue;
        // Scale the direction onto the face plane (axis component = ±1) and
        // read A and B back from the cell's arrangement.
        const float k = sign / p[axis];
        // Multiplying by the term's sign undoes it, since ±1 is its own reciprocal. For (0, -1, 1)
        // the up face is tried first and gives A = -1, B = 0, so this edge belongs to up and not
        // to front.
        float A = 0, B = 0;
        for (int i = 0; i < 3; ++i) {
            if (cell->t[i].kind == 'A')
                A = cell->t[i].sign * p[i] * k;
            else if (cell->t[i].kind == 'B')
                B = cell->t[i].sign * p[i] * k;
        }
        // The limit is 1, not expandCoef: margin pixels are read back by reproject2Point but are
        // not a target here. A direction taken from the margin therefore lands on the neighbouring
        // face.
        if (!(std::fabs(A) <= 1.f) || !(std::fabs(B) <= 1.f))
            continue;
        const float e = expandCoef;
        float a = A, b = B;
        if (eac_) {
            // Exact inverse of the tangent step in reproject2Point; the two formulas must change
            // together.
            a = static_cast<float>(std::atan(A / e) * 4.0 * e / M_PI);
            b = static_cast<float>(std::atan(B / e) * 4.0 * e / M_PI);
        }
        const float cu = (cell->col + 0.5f) * faceWidth, cv = (cell->row + 0.5f) * faceHeight;
        u = cu + a * scaleX - 0.5f;
        v = cv + b * scaleY - 0.5f;
        return true;
    }
    return false;
}

Cubemap_Velmor_3x2::Cubemap_Velmor_3x2()
    : Cubemap(3, 2, false, kVelmor3x2)
{
}
Cubemap_Velmor_2x3::Cubemap_Velmor_2x3()
    : Cubemap(2, 3, false, kVelmor2x3)
{
}
EAC_Velmor_3x2::EAC_Velmor_3x2()
    : Cubemap(3, 2, true, kVelmor3x2)
{
}
EAC_Velmor_2x3::EAC_Velmor_2x3()
    : Cubemap(2, 3, true, kVelmor2x3)
{
}
Cubemap_Facebook_3x2::Cubemap_Facebook_3x2()
    : Cubemap(3, 2, false, kFacebook3x2)
{
}

// ---------------------------------------------------------------------------

namespace {

// Being local to the function, the table is constructed on first use, so a creator that registers
// during static initialisation finds it ready.
CubemapFactory::Table& rawTable()
{
    static CubemapFactory::Table table;
    return table;
}

// Held by getTable while the built-in creators register themselves. registerImpl must not lock it
// as well, because a std::mutex is not recursive and that thread would deadlock.
std::mutex& tableMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

CubemapCreator::CubemapCreator(CubemapParameter_CubemapType type)
{
    // Only the pointer is kept and nothing removes it, so a creator has to outlive every lookup;
    // the built-in ones are static for that reason.
    CubemapFactory::registerImpl(type, this);
}

void CubemapFactory::registerImpl(CubemapParameter_CubemapType type, CubemapCreator* creator)
{
    // A second creator for the same type replaces the first.
    rawTable()[type] = creator;
}

CubemapFactory::Table& CubemapFactory::getTable(bool skipBuiltIns)
{
    if (!skipBuiltIns) {
        std::lock_guard<std::mutex> lock(tableMutex());
        static bool builtIns = false;
        // Built-ins are added only to an empty table, and at most once: they register in the
        // constructors of static objects, which would not run a second time.
        if (!builtIns && rawTable().empty()) {
            builtIns = true;
            static CubemapCreatorImpl<Cubemap_Velmor_2x3> c1(CubemapParameter::VELMOR_2x3);
            static CubemapCreatorImpl<Cubemap_Velmor_3x2> c0(CubemapParameter::VELMOR_3x2);
            static CubemapCreatorImpl<EAC_Velmor_2x3> c3(CubemapParameter::EAC_VELMOR_2x3);
            static CubemapCreatorImpl<EAC_Velmor_3x2> c2(CubemapParameter::EAC_VELMOR_3x2);
            static CubemapCreatorImpl<Cubemap_Facebook_3x2> c10(CubemapParameter::FACEBOOK_3x2);
        }
    }
    return rawTable();
}

std::shared_ptr<Cubemap> CubemapFactory::makeCubemap(CubemapParameter_CubemapType type)
{
    Table& t = getTable(false);
    auto it = t.find(type);
    if (it == t.end() || it->second == nullptr)
        return nullptr;
    // create() returns a new object, owned from here on by the shared_ptr, so projectors do not
    // share scales.
    return std::shared_ptr<Cubemap>(it->second->create());
}

// ---------------------------------------------------------------------------

bool CubemapProjector::initFromProto(const ObservationParameter& param)
{
    if (param.observation_type() != ObservationParameter::CUBEMAP)
        return false;
    return initFromProto(param.cubemap_parameter());
}

bool CubemapProjector::initFromProto(const CubemapParameter& p)
{
    parameter.set_observation_type(ObservationParameter::CUBEMAP);
    parameter.mutable_cubemap_parameter()->CopyFrom(p);
    const int w = static_cast<int>(p.width()), h = static_cast<int>(p.height());
    extrinsics.rotation = padded(p.rotation(), { 1, 0, 0, 0, 1, 0, 0, 0, 1 });
    extrinsics.translation = padded(p.translation(), { 0, 0, 0 });
    // A coefficient that is missing (0) or below 1.01 is raised to 1.01; makeProjector called
    // directly takes its value as given. The message is copied before this call because
    // makeProjector writes the final size and coefficient over the copy.
    return makeProjector(w, h, p.cubemap_type(), std::max(1.01f, p.expand_coef()));
}

bool CubemapProjector::makeProjector(int w, int h, CubemapParameter_CubemapType type, float expand)
{
    if (w <= 0 && h <= 0)
        return false;
    width = w;
    height = h;
    cubemapType = type;
    expandCoef = expand;
    cubemap = CubemapFactory::makeCubemap(type);
    if (!cubemap)
        return false;
    // focalX and focalY receive the pixels per unit of A and B, and reproject2Point tests them
    // before it uses the cubemap.
    cubemap->initProjectorScale(static_cast<float>(w), static_cast<float>(h), expand, focalX, focalY);
    CubemapParameter* cp = parameter.mutable_cubemap_parameter();
    cp->set_width(static_cast<float>(w));
    cp->set_height(static_cast<float>(h));
    cp->set_expand_coef(expand);
    roi = { 0, 0, w, h };
    fullRange = { 0, 0, 0, 0 };
    return true;
}

bool CubemapProjector::project2Pixel(float x, float y, float z, float& u, float& v) const
{
    if ((x == 0 && y == 0 && z == 0) || !cubemap)
        return false;
    return cubemap->project2Pixel(x, y, z, u, v);
}

bool CubemapProjector::reproject2Point(float u, float v, float& x, float& y, float& z) const
{
    if (!(focalX > 0) || !(focalY > 0) || !cubemap)
        return false;
    return cubemap->reproject2Point(u, v, x, y, z);
}

bool CubemapProjector::forward2Pixel(float x, float y, float z, float& u, float& v) const
{
    // The pose comes first, so the 0.1 threshold of the face search applies to the transformed
    // vector.
    extrinsics.forwardRT(x, y, z);
    return project2Pixel(x, y, z, u, v);
}

bool CubemapProjector::backward2Point(float u, float v, float& x, float& y, float& z) const
{
    if (!reproject2Point(u, v, x, y, z))
        return false;
    // By now x, y and z already hold the direction before the pose is undone, so a failure here
    // does not leave them untouched.
    return extrinsics.backwardRT(x, y, z);
}

} // namespace velmor
