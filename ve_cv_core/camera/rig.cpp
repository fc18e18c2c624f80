/*
 * Holds the poses and intrinsics of a set of lenses together and moves them to and from record
 * text and XML. A pose is kept redundantly as R, T and the centre C = -Rᵀ·T, so the code that sets
 * poses here writes T and C as a pair. Most per-camera loops ask camsInUse how many entries count,
 * while centers and rig_center take the whole vector. Both loaders check the size before reading;
 * load also checks the nesting before the XML parser sees the text. The rotations save writes have
 * the rig rotation taken out, because load multiplies it in again.
 */
#include "ve_cv_core/camera/rig.h"

#include "base/velog.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_cv_core/utils/geometry_helpers.h"

#include <cstring>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <opencv2/core.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace velmor {
namespace opencv {
namespace {

constexpr const char* kModule = "velmor::opencv::Rig";
using boost::property_tree::ptree;

// Reads m through at<float>, so it must be a 3x3 matrix of 32-bit floats; another element type
// would be misread. The index runs row by row: i = 5 is row 1, column 2.
cv::Matx33d toMatx(const cv::Mat& m)
{
    cv::Matx33d out;
    for (int i = 0; i < 9; ++i)
        out.val[i] = static_cast<double>(m.at<float>(i / 3, i % 3));
    return out;
}

// Numbers are written with 17 significant digits so that every double reads
// back exactly; small coefficients such as 1e-5 keep all their digits.
std::string numberText(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The blank after each comma does no harm on the way back, since strtod in readList skips leading
// blanks.
std::string listText(const double* v, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i)
            s += ", ";
        s += numberText(v[i]);
    }
    return s;
}

// Splits at commas and converts each piece with strtod; missing pieces give
// 0 and surplus pieces are ignored.
void readList(const std::string& text, double* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = 0;
    std::stringstream ss(text);
    std::string piece;
    // A piece that is no number also gives 0, because strtod then converts nothing. With n = 3,
    // the text "1, x" gives 1, 0, 0.
    for (int i = 0; i < n && std::getline(ss, piece, ','); ++i)
        out[i] = std::strtod(piece.c_str(), nullptr);
}

// The whole text must be one number; blanks around it are allowed.
bool parseWhole(const std::string& text, double& out)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    const double v = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE)
        return false;
    // strtod skips blanks in front by itself; those behind are stepped over here, so that "12 "
    // passes and "12px" stops at 'p' and is refused. out is written only on success.
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
        ++end;
    if (*end != '\0')
        return false;
    out = v;
    return true;
}

bool parseWholeInt(const std::string& text, int& out)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    // long has 64 bits on some platforms, where 2147483648 converts without ERANGE, so the 32-bit
    // range is tested separately before the cast.
    if (end == begin || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
        ++end;
    if (*end != '\0')
        return false;
    out = static_cast<int>(v);
    return true;
}

// A missing attribute makes get throw and a malformed one throws here; Rig::load catches both and
// gives up the file.
double requiredNumber(const ptree& node, const char* name)
{
    const std::string path = std::string("<xmlattr>.") + name;
    double v = 0;
    if (!parseWhole(node.get<std::string>(path), v))
        throw std::runtime_error(std::string("camera attribute ") + name + " is not a number");
    return v;
}

// A missing attribute reads as "", from which parseWhole converts nothing, so absent and malformed
// values both end quietly in the fallback.
double optionalNumber(const ptree& node, const char* name, double fallback)
{
    double v = fallback;
    if (!parseWhole(node.get<std::string>(std::string("<xmlattr>.") + name, ""), v))
        return fallback;
    return v;
}

int optionalInt(const ptree& node, const char* name, int fallback)
{
    int v = fallback;
    if (!parseWholeInt(node.get<std::string>(std::string("<xmlattr>.") + name, ""), v))
        return fallback;
    return v;
}

// The XML layer parses elements recursively: refuse documents nested deeper
// than any rig file is before they reach it.
constexpr int kMaxXmlDepth = 64;
// 64 << 20 is 67108864 bytes, or 64 MiB. The bound is inclusive: a file of exactly this size is
// accepted.
constexpr std::streamoff kMaxRigFileBytes = 64 << 20;

// The size of an opened rig file, or -1 (logged) when it cannot be sized or
// is larger than any rig file: such a file is not read at all.
std::streamoff rigFileSize(std::istream& in, const std::string& path, const char* function)
{
    // Measures by seeking to the end, then returns to the start so that the caller reads from the
    // first byte. tellg gives -1 on a failed stream, which the test below refuses along with
    // oversized files.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || size > kMaxRigFileBytes) {
        logE(kModule, function, __LINE__, "%s is not a rig file (size %lld)", path.c_str(),
            static_cast<long long>(size));
        return -1;
    }
    return size;
}

// Counts element nesting the way the XML layer reads the text: comments,
// CDATA sections, processing instructions and declarations open no element,
// and a start tag ends at the first '>' outside its quoted attribute values.
bool nestingWithin(const std::string& text, int limit)
{
    const size_t n = text.size();
    // Gives the position just behind the next end mark, or n when there is none, which ends the
    // scan.
    auto skipPast = [&](size_t from, const char* end) {
        const size_t at = text.find(end, from);
        return at == std::string::npos ? n : at + std::strlen(end);
    };
    int depth = 0;
    size_t i = 0;
    while (i < n && (i = text.find('<', i)) != std::string::npos) {
        if (text.compare(i, 4, "<!--") == 0) {
            i = skipPast(i + 4, "-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            i = skipPast(i + 9, "]]>");
        } else if (text.compare(i, 2, "<?") == 0) {
            i = skipPast(i + 2, "?>");
        } else if (text.compare(i, 2, "<!") == 0) {
            // A declaration, with an internal subset in brackets.
            int brackets = 0;
            // A '>' inside the brackets belongs to an inner declaration and does not close the
            // outer one, so only a '>' at bracket level 0 ends the search. If none is found, i
            // becomes n + 1 and the loop condition stops before find is called.
            size_t j = i + 2;
            for (; j < n; ++j) {
                if (text[j] == '[')
                    ++brackets;
                else if (text[j] == ']')
                    --brackets;
                else if (text[j] == '>' && brackets <= 0)
                    break;
            }
            i = j + 1;
        } else if (text.compare(i, 2, "</") == 0) {
            // Stray end tags must not push the depth below 0, or later start tags could nest
            // deeper than the limit before being noticed.
            depth = std::max(0, depth - 1);
            i = skipPast(i + 2, ">");
        } else {
            // Tracks the open quote character, so a '>' or a quote of the other kind inside an
            // attribute value is plain text. In a="x>y" the tag goes on past the '>'.
            char quote = 0;
            size_t j = i + 1;
            for (; j < n; ++j) {
                const char c = text[j];
                if (quote != 0) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= n)
                break; // an unfinished tag: the parser refuses it
            // A tag closed by "/>" holds no children and leaves the depth alone. With limit 2,
            // "<a><b><c/>" passes, while "<a><b><c>" reaches depth 3 and is refused.
            if (text[j - 1] != '/' && ++depth > limit)
                return false;
            i = j + 1;
        }
    }
    return true;
}

bool finite3x3(const cv::Matx33d& m)
{
    for (double v : m.val)
        if (!std::isfinite(v))
            return false;
    return true;
}

} // namespace

// Only the cameras in use are copied: a source with num_cams 2 and three entries yields two. Each
// goes through Camera's assignment, not its copy constructor, and so is rebuilt by the setters.
// The copy constructor of Rig comes through here as well.
Rig& Rig::operator=(const Rig& other)
{
    // Without this test, cams.clear() below would empty the source before it is copied.
    if (this == &other)
        return *this;
    num_cams = other.num_cams;
    params = other.params;
    flag = other.flag;
    base_rotation = other.base_rotation;
    const size_t n = other.camsInUse();
    cams.clear();
    cams.resize(n);
    for (size_t i = 0; i < n; ++i)
        cams[i] = other.cams[i];
    Rs = other.Rs;
    Ts = other.Ts;
    info = other.info;
    rig_rotation = other.rig_rotation;
    return *this;
}

// num_cams is a public field and may disagree with the vector. The smaller count wins, so 4
// claimed with 3 held gives 3, and a negative claim gives 0 before it could turn into a huge
// size_t.
size_t Rig::camsInUse() const
{
    return num_cams <= 0 ? 0 : std::min(cams.size(), static_cast<size_t>(num_cams));
}

// Rs, Ts and info take no part in the comparison, nor do entries of cams past the ones in use.
bool Rig::operator==(const Rig& o) const
{
    if (num_cams != o.num_cams || params != o.params || flag != o.flag || base_rotation != o.base_rotation
        || !(rig_rotation == o.rig_rotation))
        return false;
    const size_t n = camsInUse();
    if (n != o.camsInUse())
        return false;
    for (size_t i = 0; i < n; ++i)
        if (!(cams[i] == o.cams[i]))
            return false;
    return true;
}

// The angle is a quarter turn in radians as a float. Any base_rotation other than 1 and -1 gives
// the identity.
cv::Matx33d Rig::rbase() const
{
    const float a = 1.5707964f;
    if (base_rotation == 1)
        return toMatx(rotationAngleToMatrix(a, 0, 0));
    if (base_rotation == -1)
        return toMatx(rotationAngleToMatrix(-a, 0, 0));
    return cv::Matx33d::eye();
}

void Rig::setKsDs(
    const std::vector<cv::Matx33d>& Ks, const std::vector<cv::Vec4d>& Ds, const std::vector<cv::Vec4d>& Dinvs)
{
    const size_t n = camsInUse();
    // All three lengths are tested before the first camera is touched, so the rig is never left
    // half updated. Surplus entries are ignored.
    if (Ks.size() < n || Ds.size() < n || Dinvs.size() < n) {
        logE(kModule, __FUNCTION__, __LINE__, "%zu cameras but %zu K, %zu D, %zu Dinv", n, Ks.size(), Ds.size(),
            Dinvs.size());
        return;
    }
    for (size_t i = 0; i < n; ++i)
        cams[i].set_KD(Ks[i], Ds[i], Dinvs[i]);
}

// Camera 0 takes the base orientation and sits at the origin; the others are placed relative to
// it. The whole rig is then shifted so that the mean of its centres is the origin. With identity
// rotations and ts = {(-2, 0, 0)}, the centres start at 0 and 2 on x, the mean is 1, and they end
// at -1 and 1 with T of (1, 0, 0) and (-1, 0, 0).
void Rig::setRsTs(const std::vector<cv::Matx33d>& rs, const std::vector<cv::Vec3d>& ts)
{
    const size_t n = camsInUse();
    if (n == 0)
        return;
    // Camera 0 has no entry of its own, so n - 1 entries suffice. The 1 is added on the left to
    // keep the unsigned arithmetic from wrapping.
    if (rs.size() + 1 < n || ts.size() + 1 < n) {
        logE(kModule, __FUNCTION__, __LINE__, "%zu cameras but %zu relative rotations, %zu translations", n, rs.size(),
            ts.size());
        return;
    }
    Rs = rs;
    Ts = ts;
    const cv::Matx33d base = rbase();
    std::vector<cv::Matx33d> R(n);
    std::vector<cv::Vec3d> T(n), C(n);
    cv::Vec3d mean(0, 0, 0);
    for (size_t i = 0; i < n; ++i) {
        R[i] = i == 0 ? base : rs[i - 1] * base;
        T[i] = i == 0 ? cv::Vec3d(0, 0, 0) : ts[i - 1];
        C[i] = -(R[i].t() * T[i]);
        mean += C[i];
    }
    mean *= 1.0 / static_cast<double>(n);
    for (size_t i = 0; i < n; ++i) {
        const cv::Vec3d c = C[i] - mean;
        cams[i].R = R[i];
        // T has to be derived again from the shifted centre; the T gathered above still belongs to
        // the rig before the shift.
        cams[i].T = -(R[i] * c);
        cams[i].C = c;
    }
}

void Rig::rectify(bool normalFromAB)
{
    const size_t n = camsInUse();
    if (n < 2)
        return;
    const cv::Matx33d R0 = cams[0].R;
    // The third row of R0 is the viewing axis of camera 0 expressed in rig coordinates.
    const cv::Vec3d z(R0(2, 0), R0(2, 1), R0(2, 2));
    std::vector<cv::Vec3d> C = centers();
    // centers covers every entry of cams; the surplus is cut off so that the mean counts only
    // cameras in use.
    C.resize(n);
    cv::Vec3d mean(0, 0, 0);
    for (const auto& c : C)
        mean += c;
    mean *= 1.0 / static_cast<double>(n);
    // With two cameras the mean lies midway between them, so A and B would be opposite and their
    // cross product zero. Moving the point back along the viewing axis opens a triangle: centres
    // (-1, 0, 0) and (1, 0, 0) with z = (0, 0, 1) give A = (-1, 0, 1), B = (1, 0, 1) and A x B =
    // (0, 2, 0).
    const cv::Vec3d P = n == 2 ? mean - z : mean;
    const cv::Vec3d A = C[0] - P, B = C[1] - P;
    cv::Vec3d nrm = normalFromAB ? A.cross(B) : B.cross(A);
    const double len = cv::norm(nrm);
    const cv::Vec3d v = len > 0 ? (nrm * (1.0 / len)).cross(z) : cv::Vec3d();
    // Written as negated comparisons so that a NaN length is caught too. A tiny v means that the
    // normal runs along the viewing axis and fixes no sideways direction.
    if (!(len > 0) || !(cv::norm(v) > 1e-12)) {
        logW(kModule, __FUNCTION__, __LINE__, "rig geometry has no usable normal; cameras left as they are");
        return;
    }
    nrm *= 1.0 / len;
    const cv::Vec3d w = z.cross(v);
    // The rows are the new x, y and z axes, z staying the viewing axis of camera 0. In the
    // two-camera example v = (1, 0, 0) and w = (0, 1, 0), so G is the identity.
    const cv::Matx33d G(v[0], v[1], v[2], w[0], w[1], w[2], z[0], z[1], z[2]);
    const cv::Matx33d Q = rbase() * G;
    const cv::Matx33d QR0t = Q * R0.t();
    // Tested before the loop, so a NaN or infinity leaves every camera untouched.
    if (!finite3x3(QR0t)) {
        logW(kModule, __FUNCTION__, __LINE__, "rig rotation is not finite; cameras left as they are");
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const cv::Matx33d Ri = QR0t * cams[i].R;
        cams[i].R = Ri;
        // The centres stay where they were and only the orientations turn, which is why T is
        // recomputed from C[i].
        cams[i].T = -(Ri * C[i]);
        cams[i].C = C[i];
    }
}

// Computes the centres from R and T and does not read the stored C. The transpose stands for the
// inverse, so R must be a rotation.
std::vector<cv::Vec3d> Rig::centers() const
{
    std::vector<cv::Vec3d> out;
    out.reserve(cams.size());
    for (const auto& c : cams)
        out.push_back(-(c.R.t() * c.T));
    return out;
}

// An empty rig gives the origin, which also avoids dividing by zero.
cv::Vec3d Rig::rig_center() const
{
    const std::vector<cv::Vec3d> c = centers();
    cv::Vec3d m(0, 0, 0);
    if (c.empty())
        return m;
    for (const auto& p : c)
        m += p;
    return m * (1.0 / static_cast<double>(c.size()));
}

std::vector<std::string> Rig::toString() const
{
    std::vector<std::string> out;
    const size_t n = camsInUse();
    for (size_t i = 0; i < n; ++i)
        out.push_back(cams[i].toString(static_cast<int8_t>(i), true));
    return out;
}

// A refused text still adds a camera with default values, so that the cameras behind it keep their
// positions and num_cams matches the number of texts. Reading goes on to the end, and each bad
// record is logged.
bool Rig::fromString(const std::vector<std::string>& texts)
{
    cams.clear();
    num_cams = static_cast<int32_t>(texts.size());
    bool ok = true;
    for (size_t i = 0; i < texts.size(); ++i) {
        Camera c;
        if (!c.fromString(texts[i], true)) {
            logW(kModule, __FUNCTION__, __LINE__, "camera %zu of the rig text is not a readable record", i);
            ok = false;
        }
        cams.push_back(c);
    }
    return ok;
}

bool Rig::saveTxt(const std::string& path) const
{
    auto out = FileStream::getOutputFileStream(path);
    if (!out) {
        logE(kModule, __FUNCTION__, __LINE__, "cannot open %s for writing", path.c_str());
        return false;
    }
    for (const std::string& line : toString())
        *out << line << '\n';
    std::string why;
    // The loop above does not test the stream, so the result of finish decides whether the save
    // succeeded.
    if (!FileStream::finish(out, &why)) {
        logE(kModule, __FUNCTION__, __LINE__, "writing %s failed: %s", path.c_str(), why.c_str());
        return false;
    }
    return true;
}

bool Rig::loadTxt(const std::string& path)
{
    // The cameras are dropped before the file is opened, so a failed open or an oversized file
    // leaves the rig without cameras. The other fields keep their values.
    cams.clear();
    num_cams = 0;
    auto in = FileStream::getInputFileStream(path);
    if (!in) {
        logE(kModule, __FUNCTION__, __LINE__, "cannot open %s", path.c_str());
        return false;
    }
    // The same limit as the XML rig: a rig is a few lines, and a file of any
    // size is not read into memory line by line. What is read is counted too,
    // so a file that grows meanwhile stops at the limit.
    if (rigFileSize(*in, path, __FUNCTION__) < 0) {
        return false;
    }
    std::vector<std::string> lines;
    std::string line;
    std::streamoff read = 0;
    while (std::getline(*in, line)) {
        // getline removes the newline, hence the 1 added to each line.
        read += static_cast<std::streamoff>(line.size()) + 1;
        if (read > kMaxRigFileBytes) {
            logE(kModule, __FUNCTION__, __LINE__, "%s grew past %lld bytes while read: not a rig file", path.c_str(),
                static_cast<long long>(kMaxRigFileBytes));
            return false;
        }
        // Files with CR LF line ends leave a '\r' on each line, which is not part of the record.
        // Lines that are then empty are skipped and do not count as cameras.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    const bool ok = fromString(lines);
    if (!ok)
        logE(kModule, __FUNCTION__, __LINE__, "%s holds camera records that cannot be read", path.c_str());
    return ok;
}

bool Rig::save(const std::string& path) const
{
    ptree rigNode;
    rigNode.put("info", info);
    rigNode.put("rig_rotation", listText(rig_rotation.val, 3));
    // load applies the rig rotation to what it reads (R = R(file)·Qᵀ); write
    // the rotations with that step undone so the file loads back to this rig.
    const cv::Matx33d Q = toMatx(rotationAngleToMatrix(static_cast<float>(rig_rotation[0] * M_PI / 180),
        static_cast<float>(rig_rotation[1] * M_PI / 180), static_cast<float>(rig_rotation[2] * M_PI / 180)));
    // load multiplies by Qᵀ, so its inverse is applied here. Q is built from floats and is only
    // nearly orthonormal, which makes the true inverse a closer undo than Q itself.
    const cv::Matx33d undo = Q.t().inv();
    const size_t n = camsInUse();
    if (n > 0) {
        ptree& camerasNode = rigNode.add_child("cameras", ptree());
        for (size_t i = 0; i < n; ++i) {
            const Camera& c = cams[i];
            ptree cam;
            cam.put("<xmlattr>.type", c.lens_type != Camera::FTHETA ? "rectilinear" : "opencv-fisheye");
            cam.put("<xmlattr>.fx", numberText(c.fx));
            cam.put("<xmlattr>.fy", numberText(c.fy));
            cam.put("<xmlattr>.cx", numberText(c.cx));
            cam.put("<xmlattr>.cy", numberText(c.cy));
            cam.put("<xmlattr>.skew", numberText(c.skew));
            cam.put("<xmlattr>.fov", numberText(c.fov));
            cam.put("<xmlattr>.w", std::to_string(c.width));
            cam.put("<xmlattr>.h", std::to_string(c.height));
            cam.put("<xmlattr>.flip", c.lens_flip_str());
            cam.put("<xmlattr>.distortion", c.distortion_type_str());
            const cv::Matx33d fileR = c.R * undo;
            cam.put("K", listText(c.K.val, 9));
            cam.put("D", listText(c.D.val, 4));
            cam.put("Dinv", listText(c.Dinv.val, 4));
            cam.put("R", listText(fileR.val, 9));
            cam.put("t", listText(c.T.val, 3));
            cam.put("c", listText(c.C.val, 3));
            // add_child appends, so the equal "camera" keys stand side by side in rig order.
            camerasNode.add_child("camera", cam);
        }
    }
    ptree doc;
    doc.add_child("rig", rigNode);

    auto out = FileStream::getOutputFileStream(path);
    if (!out) {
        logE(kModule, __FUNCTION__, __LINE__, "cannot open %s for writing", path.c_str());
        return false;
    }
    try {
        boost::property_tree::write_xml(
            *out, doc, boost::property_tree::xml_writer_make_settings<std::string>('\t', 1, "utf-8"));
    } catch (const std::exception& e) {
        logE(kModule, __FUNCTION__, __LINE__, "writing %s failed: %s", path.c_str(), e.what());
        FileStream::abandon(out);
        return false;
    }
    std::string why;
    if (!FileStream::finish(out, &why)) {
        logE(kModule, __FUNCTION__, __LINE__, "writing %s failed: %s", path.c_str(), why.c_str());
        return false;
    }
    return true;
}

// Nothing in the rig changes until the text has been parsed and a "rig" element found. After that
// the old cameras are gone, and a failure leaves those read before it.
bool Rig::load(const std::string& path)
{
    auto in = FileStream::getInputFileStream(path);
    if (!in) {
        logE(kModule, __FUNCTION__, __LINE__, "cannot open %s", path.c_str());
        return false;
    }
    const std::streamoff size = rigFileSize(*in, path, __FUNCTION__);
    if (size < 0) {
        return false;
    }
    // The file is held as one string so that the nesting check and the parser work on the same
    // bytes.
    std::string text(static_cast<size_t>(size), '\0');
    if (!in->read(&text[0], size)) {
        logE(kModule, __FUNCTION__, __LINE__, "cannot read %s", path.c_str());
        return false;
    }
    if (!nestingWithin(text, kMaxXmlDepth)) {
        std::printf("%s: elements nested deeper than %d\n", path.c_str(), kMaxXmlDepth);
        logE(kModule, __FUNCTION__, __LINE__, "%s nests elements deeper than %d", path.c_str(), kMaxXmlDepth);
        return false;
    }
    bool started = false;
    try {
        ptree doc;
        std::istringstream textStream(text);
        boost::property_tree::read_xml(textStream, doc);
        const ptree& rigNode = doc.get_child("rig");
        // From here on the rig is being overwritten, and the handler below has to bring num_cams
        // into line with cams.
        started = true;
        cams.clear();
        num_cams = 0;
        info = rigNode.get<std::string>("info", "");
        readList(rigNode.get<std::string>("rig_rotation", ""), rig_rotation.val, 3);
        // Must be the same computation as in save, or the undo factor written into the rotations
        // would not cancel.
        const cv::Matx33d Q = toMatx(rotationAngleToMatrix(static_cast<float>(rig_rotation[0] * M_PI / 180),
            static_cast<float>(rig_rotation[1] * M_PI / 180), static_cast<float>(rig_rotation[2] * M_PI / 180)));
        for (const auto& child : rigNode.get_child("cameras")) {
            // The property tree lists attributes and comments as children under these names. Every
            // other child is read as a camera, whatever its tag.
            if (child.first == "<xmlattr>" || child.first == "<xmlcomment>")
                continue;
            const ptree& node = child.second;
            Camera c;
            c.K = cv::Matx33d::zeros();
            c.fov = 180;
            c.lens_type = node.get<std::string>("<xmlattr>.type", "opencv-fisheye") == "opencv-fisheye"
                ? Camera::FTHETA
                : Camera::RECTILINEAR;
            c.fx = requiredNumber(node, "fx");
            c.fy = requiredNumber(node, "fy");
            c.cx = requiredNumber(node, "cx");
            c.cy = requiredNumber(node, "cy");
            c.skew = requiredNumber(node, "skew");
            c.fov = optionalNumber(node, "fov", 180.0);
            c.width = optionalInt(node, "w", -1);
            c.height = optionalInt(node, "h", -1);
            c.set_lens_flip(node.get<std::string>("<xmlattr>.flip", "no"));
            c.set_distortion_type(node.get<std::string>("<xmlattr>.distortion", "theta"));
            // K has no default: get throws when it is missing. It is read independently of the fx,
            // fy, cx and cy attributes.
            readList(node.get<std::string>("K"), c.K.val, 9);
            readList(node.get<std::string>("D", "0, 0, 0, 0"), c.D.val, 4);
            readList(node.get<std::string>("Dinv", "0, 0, 0, 0"), c.Dinv.val, 4);
            cv::Matx33d fileR;
            readList(node.get<std::string>("R", "1, 0, 0, 0, 1, 0, 0, 0, 1"), fileR.val, 9);
            c.R = fileR * Q.t();
            const std::string cText = node.get<std::string>("c", "");
            // The centre takes precedence when the file has both, and T is derived from it: with R
            // the identity, c = "1, 2, 3" gives T = (-1, -2, -3). Without it the centre comes from
            // t.
            if (!cText.empty()) {
                readList(cText, c.C.val, 3);
                c.T = -(c.R * c.C);
            } else {
                readList(node.get<std::string>("t", "0, 0, 0"), c.T.val, 3);
                c.C = -(c.R.t() * c.T);
            }
            cams.push_back(c);
            num_cams = static_cast<int32_t>(cams.size());
        }
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        logE(kModule, __FUNCTION__, __LINE__, "cannot load rig %s: %s", path.c_str(), e.what());
        if (started)
            num_cams = static_cast<int32_t>(cams.size());
        return false;
    }
    num_cams = static_cast<int32_t>(cams.size());
    return true;
}

} // namespace opencv
} // namespace velmor
