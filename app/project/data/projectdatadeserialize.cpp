/*
 * Reads project files and item files from disk into ProjectData and RenderConfig. parseFile opens
 * the file, and GuardedReadBuffer feeds it in chunks to the JSON parser, whose events TreeBuilder
 * turns into a QJsonObject. The frame arrays of an item file bypass that tree and go into a
 * Capture, which readRenderConfigFile puts back where the tree holds empty arrays. The deserial
 * methods then map the tree to the records, with a fallback for a scalar that is missing or
 * mistyped. Limits are checked while reading, but a shared ProjectBudget is charged after a file
 * was read whole. The error text and flags describe the latest read.
 */
#include "app/project/data/projectdatadeserialize.h"

#include "app/project/data/projectdataserialize.h"
#include "external/qt_module/qt_utils/regularqfile.h"
#include "ve_common/std_utils/wholenumber.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <optional>
#include <streambuf>
#include <vector>

namespace {

QString joinPath(const QString& dir, const QString& fileName)
{
    QString folder = dir;
    // The size check keeps a lone "/" from being emptied. Folder "/p//" with name "a.json" gives
    // "/p/a.json".
    while (folder.size() > 1 && folder.endsWith('/')) {
        folder.chop(1);
    }
    return folder + "/" + fileName;
}

// Value rules: the value is taken only when it has the expected type.
void readBool(const QJsonObject& o, const char* key, bool& out, bool fallback)
{
    // value() gives an undefined value for a missing key, which is no bool either, so a missing
    // and a mistyped key both end at the fallback. A number 1 does not count as true.
    const QJsonValue v = o.value(key);
    out = v.isBool() ? v.toBool() : fallback;
}

bool wholeNumber(const QJsonValue& v, int32_t& out)
{
    // A text such as "5" is refused here; which numbers fit an int32_t is left to wholeInt32.
    if (!v.isDouble()) {
        return false;
    }
    return velmor::wholeInt32(v.toDouble(), out);
}

void readInt(const QJsonObject& o, const char* key, int32_t& out, int32_t fallback)
{
    // The fallback is written after the refusal, so neither the earlier value of out nor anything
    // a failed conversion left there survives.
    if (!wholeNumber(o.value(key), out)) {
        out = fallback;
    }
}

void readFloat(const QJsonObject& o, const char* key, float& out, float fallback)
{
    const QJsonValue v = o.value(key);
    out = v.isDouble() ? static_cast<float>(v.toDouble()) : fallback;
}

void readDouble(const QJsonObject& o, const char* key, double& out, double fallback)
{
    const QJsonValue v = o.value(key);
    out = v.isDouble() ? v.toDouble() : fallback;
}

QString readString(const QJsonObject& o, const char* key, const QString& fallback)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : fallback;
}

QUuid readUuid(const QJsonObject& o, const char* key)
{
    // A missing key, a mistyped one and a malformed text all give the null QUuid rather than an
    // error.
    return QUuid(readString(o, key, QString()));
}

void readSlot(const QJsonObject& params, const QString& name, OutputParams& p)
{
    const QJsonValue v = params.value(name);
    if (!v.isObject() || v.toObject().isEmpty()) {
        return; // an empty or mistyped slot stays unset
    }
    const QJsonObject s = v.toObject();
    // The slot and its list of keys come from the serializer, so reading and writing share one
    // table. A key added there is read here without a change to this function.
    OutputParamSlot& slot = ProjectDataSerialize::outputSlot(p, name);
    // Set before the fields are read: a slot object with none of the listed keys still counts as
    // set. A listed key that is missing becomes 0 or false, not the default OutputInfo gives that
    // field.
    slot.isSet = true;
    for (const QString& key : ProjectDataSerialize::outputSlotKeys(name)) {
        const ProjectDataSerialize::SlotField f = ProjectDataSerialize::outputSlotField(slot, key);
        // A SlotField points into the slot itself, at a number or at a flag; the branch reads the
        // value through whichever pointer applies.
        if (f.number) {
            readInt(s, key.toLatin1().constData(), *f.number, 0);
        } else {
            readBool(s, key.toLatin1().constData(), *f.flag, false);
        }
    }
}

// Reads two characters as one hexadecimal byte: "#ff8000" from position 3 gives "80", which is
// 128. Characters that are no hexadecimal digits give 0, so one bad pair does not lose the whole
// colour.
int hexPair(const QString& text, int from)
{
    bool ok = false;
    const int v = text.mid(from, 2).toInt(&ok, 16);
    return ok ? v : 0;
}

// Guards the two test overrides below. They are global to the process, so a read on one thread may
// meet a test's change made on another.
QMutex g_seamMutex;
ProjectDataDeserialize::OpenHook g_openHook;
std::optional<ProjectDataDeserialize::ProjectBudget> g_budget;

ProjectDataDeserialize::OpenHook currentOpenHook()
{
    // Returns a copy, so the caller runs the hook after the lock is released. A hook that sets
    // another hook would otherwise wait on this mutex for good.
    QMutexLocker lock(&g_seamMutex);
    return g_openHook;
}

} // namespace

// ---------------------------------------------------------------- parsing

// The frame arrays of an item file, read straight into records: the last
// "keyframes" and "keyframes_equi" that were arrays, and the "trackframes" of
// each object of the last "track_segments" array, in order. An entry is
// empty when its key's last value was no array (the tree reader then keeps
// the record's default as well).
struct ProjectDataDeserialize::Capture {
    std::optional<std::vector<RenderConfig::KeyFrame>> keyframes;
    std::optional<std::vector<RenderConfig::KeyFrame>> keyframesEqui;
    std::vector<std::optional<std::vector<RenderConfig::TrackingFrame>>> segmentFrames;
    // Frames finished so far over all the arrays of the file. Frames dropped later because of a
    // duplicate key stay counted, so repeating a key does not get round the limit.
    qint64 frames = 0;
};

namespace {

using Json = nlohmann::json;

QString tooManyValues()
{
    return QStringLiteral("holds too many values (more than %1 MiB of them once read)")
        .arg(ProjectDataDeserialize::kMaxTreeBytes / (1024 * 1024));
}

// Why the project's item files do not fit its budget together.
QString projectTooLarge()
{
    return QStringLiteral("the project's item files are larger than %1 MiB together")
        .arg(ProjectDataDeserialize::kMaxProjectItemBytes / (1024 * 1024));
}

QString projectTooManyFrames()
{
    return QStringLiteral("the project's item files hold more than %1 tracked and key frames together")
        .arg(ProjectDataDeserialize::kMaxProjectViewFrames);
}

QString projectTooManyValues()
{
    return QStringLiteral("the project's item files hold too many values together (more than %1 MiB of them once read)")
        .arg(ProjectDataDeserialize::kMaxProjectTreeBytes / (1024 * 1024));
}

// Reads a device in chunks for the parser, up to a cap, and stops at a text,
// number or word longer than kMaxTokenBytes (the parser would buffer it
// whole, twice over). The parser's lexer also keeps every byte from the
// start of the last text or number to the next one: a run of spaces between
// two values is handed on cut to its first kMaxSpaceRun bytes (what follows
// is the same JSON, and a file the studio wrote reads as it is), so that
// what it keeps of the bytes between values stays within the counts of the
// brackets, commas and words there, which the tree and frame budgets bound
// (a few bytes each: some 16 MiB at most).
class GuardedReadBuffer : public std::streambuf {
public:
    // Why reading ended early; None also covers the normal end of the file. The first reason
    // stays, since underflow does nothing more once one is set.
    enum Stop { None, TooLarge, OverBudget, TokenTooLong, ReadFailed };
    static constexpr qint64 kMaxSpaceRun = 4096;

    // Reads up to `cap` bytes, and stops at `left` (what the project's
    // budget has left) when that is less.
    GuardedReadBuffer(QIODevice& device, qint64 cap, qint64 left)
        : m_device(device)
        , m_cap(cap)
        , m_left(left)
        , m_chunk(64 * 1024)
    {
    }
    Stop stop() const { return m_stop; }
    int readErrno() const { return m_errno; }
    qint64 total() const { return m_total; }

protected:
    // Called when the parser has used up the chunk handed to it. A limit is reported to the parser
    // as a plain end of input, which it may take for cut-off JSON; parseFile therefore asks stop()
    // for the real reason.
    int_type underflow() override
    {
        for (;;) {
            if (m_stop != None) {
                return traits_type::eof();
            }
            const qint64 got = m_device.read(m_chunk.data(), static_cast<qint64>(m_chunk.size()));
            if (got < 0) {
                // Taken at once, before another call can change errno; parseFile uses it to tell a
                // passing failure from a lasting one.
                m_errno = errno;
                m_stop = ReadFailed;
                return traits_type::eof();
            }
            if (got == 0) {
                return traits_type::eof();
            }
            // The file's size was compared before the read began; this catches a file that grows
            // meanwhile. The cap comes before the budget, so a file beyond both is reported as too
            // large in itself, not as a project that is full.
            if (m_total + got > m_cap) {
                m_stop = TooLarge;
                return traits_type::eof();
            }
            if (m_total + got > m_left) {
                m_stop = OverBudget;
                return traits_type::eof();
            }
            // Counts the bytes as read, before long runs of spaces are cut, so dropped spaces
            // still use up the cap and the budget.
            m_total += got;
            const qint64 kept = scanTokens(m_chunk.data(), got);
            if (kept < 0) {
                m_stop = TokenTooLong;
                return traits_type::eof();
            }
            if (kept > 0) { // else the chunk was spaces past the run's cut: read on
                setg(m_chunk.data(), m_chunk.data(), m_chunk.data() + kept);
                // to_int_type goes through unsigned char. A byte 0xFF returned as a plain char
                // could become -1, which is the value of eof.
                return traits_type::to_int_type(m_chunk[0]);
            }
        }
    }

private:
    // What a byte outside a text does to the run of the token it is in.
    enum ByteClass : unsigned char { Token, Delimiter, Quote, Space };
    static const std::array<unsigned char, 256>& byteClasses()
    {
        // Token is 0, so the value-initialised table classes every byte not set below as part of a
        // number or word, bytes above 127 included. It is built once, on first use.
        static const std::array<unsigned char, 256> classes = [] {
            std::array<unsigned char, 256> t {};
            for (const char c : { ',', ':', '[', ']', '{', '}' }) {
                t[static_cast<unsigned char>(c)] = Delimiter;
            }
            for (const char c : { ' ', '\t', '\n', '\r' }) {
                t[static_cast<unsigned char>(c)] = Space;
            }
            t[static_cast<unsigned char>('"')] = Quote;
            return t;
        }();
        return classes;
    }
    // Checks the `n` bytes at `p` and moves those handed on to its front:
    // their count, or -1 at a token past the limit.
    qint64 scanTokens(char* p, qint64 n)
    {
        constexpr qint64 kMax = ProjectDataDeserialize::kMaxTokenBytes;
        static_assert(
            kMax >= 64 * 1024, "a run past the limit spans chunks, so it is seen where it ends or at a chunk's end");
        // The current run (a text's characters, escapes included, or a
        // number's or word's) began at `start`, before this chunk when
        // negative; it is measured where it ends and at the chunk's end.
        const std::array<unsigned char, 256>& classes = byteClasses();
        // A run left open by the last chunk starts at a negative position: with 100 bytes carried
        // over, start is -100, and if the run ends at i = 5 its length is 5 - (-100) = 105.
        qint64 start = -m_run;
        // Bytes are compacted in place. kept never passes i, because one pass of the loop writes
        // at most one byte, so no unread byte is overwritten.
        qint64 kept = 0;
        for (qint64 i = 0; i < n; ++i) {
            const char c = p[i];
            if (m_inText) {
                p[kept++] = c;
                // The byte after a backslash is passed over, so \" does not end the text, while in
                // \\" the second backslash is the escaped one and the quote does end it. The flag
                // is a member because a chunk may end between the two bytes.
                if (m_escaped) {
                    m_escaped = false;
                } else if (c == '\\') {
                    m_escaped = true;
                } else if (c == '"') {
                    // i is the closing quote and start the first character after the opening one,
                    // so the difference is the length of the text without its quotes.
                    if (i - start > kMax) {
                        return -1;
                    }
                    m_inText = false;
                    start = i + 1;
                }
                continue;
            }
            const unsigned char kind = classes[static_cast<unsigned char>(c)];
            if (kind == Space) {
                // Counted over chunk borders and set back by the next byte that is no space. Of
                // 5000 spaces between two values the parser gets 4096.
                if (m_spaces++ < kMaxSpaceRun) {
                    p[kept++] = c;
                }
            } else {
                m_spaces = 0;
                p[kept++] = c;
            }
            // A delimiter, a space or an opening quote ends the run of a number or word. The next
            // run starts one byte later, so two delimiters side by side give a run of length 0.
            if (kind != Token) {
                if (i - start > kMax) {
                    return -1;
                }
                m_inText = kind == Quote;
                start = i + 1;
            }
        }
        // The unfinished run is carried into the next chunk. Checking it here as well stops a
        // token that goes on for many chunks without waiting for its end.
        m_run = n - start;
        return m_run <= kMax ? kept : -1;
    }

    QIODevice& m_device;
    const qint64 m_cap;
    const qint64 m_left;
    std::vector<char> m_chunk;
    qint64 m_total = 0;
    Stop m_stop = None;
    int m_errno = 0;
    // Together with m_escaped, m_run and m_spaces this is the scanner's state from one chunk to
    // the next; the other variables of the scan start anew each time.
    bool m_inText = false;
    bool m_escaped = false;
    qint64 m_run = 0;
    qint64 m_spaces = 0; // of the run of spaces outside a text going on
};

// The fields of a key frame or tracked view, and of its view.
enum class FrameField { None, MainView, FrameIndex, SmoothMode, TrackingFlag };
enum class ViewField { None, Roll, Pitch, Yaw, Fov, CenterPos, ProjectionWeight, SmoothParam };

FrameField frameField(const std::string& key, bool keyFrames)
{
    if (key == "main_view") {
        return FrameField::MainView;
    }
    if (key == "frm_idx") {
        return FrameField::FrameIndex;
    }
    // smooth_mode and is_tracking_frame exist in key frames alone. In a tracked frame they come
    // out as None, and their values are passed over like those of an unknown key.
    if (keyFrames && key == "smooth_mode") {
        return FrameField::SmoothMode;
    }
    if (keyFrames && key == "is_tracking_frame") {
        return FrameField::TrackingFlag;
    }
    return FrameField::None;
}

ViewField viewField(const std::string& key)
{
    static const std::pair<const char*, ViewField> fields[]
        = { { "roll", ViewField::Roll }, { "pitch", ViewField::Pitch }, { "yaw", ViewField::Yaw },
              { "fov", ViewField::Fov }, { "center_pos", ViewField::CenterPos },
              { "projection_weight", ViewField::ProjectionWeight }, { "smooth_param", ViewField::SmoothParam } };
    for (const auto& f : fields) {
        if (key == f.first) {
            return f.second;
        }
    }
    // The value of an unknown key is read past without touching the view.
    return ViewField::None;
}

// A scalar as the tree reader's value rules see it.
struct Scalar {
    // With neither isNumber nor isBool set, the scalar stands for a null, a text or a container,
    // and the field it is meant for gets its fallback.
    bool isNumber = false;
    double number = 0;
    bool isBool = false;
    bool flag = false;
};

// Builds the JSON tree of a file from the parser's events, within the
// limits, and hands the frame arrays of an item file (when `capture` is
// given) straight to their records. The frames follow the value rules of
// deserialKeyFrame and deserialTrackingFrame: a later duplicate key wins, a
// value of the wrong type gives the fallback, an element that is no object
// is skipped.
class TreeBuilder {
public:
    // Within the item limits, and within `budget` (what the project's
    // budget has left) when that is less.
    TreeBuilder(ProjectDataDeserialize::Capture* capture, const ProjectDataDeserialize::ProjectBudget& budget)
        : m_capture(capture)
        , m_budget(budget)
    {
    }

    QString error() const { return m_error; }
    // Whether it stopped at the project's budget rather than at a limit of its own.
    bool overBudget() const { return m_overBudget; }
    // The estimated cost so far, which parseFile charges to the project's budget once the file has
    // been read.
    qint64 spent() const { return m_spent; }
    bool isObject() const { return m_root.isObject(); }
    QJsonObject object() const { return m_root.toObject(); }

    // ---- the parser's interface
    bool null() { return scalar(QJsonValue(QJsonValue::Null), Scalar {}); }
    bool boolean(bool v)
    {
        Scalar s;
        s.isBool = true;
        s.flag = v;
        return scalar(QJsonValue(v), s);
    }
    bool number_integer(Json::number_integer_t v)
    {
        return number(QJsonValue(static_cast<qint64>(v)), static_cast<double>(v));
    }
    bool number_unsigned(Json::number_unsigned_t v)
    {
        // A value above the qint64 range, such as 9223372036854775808, is kept as a double, since
        // the cast would turn it negative. The double is passed along in both cases because the
        // frame fields read that one.
        const double d = static_cast<double>(v);
        return v <= static_cast<Json::number_unsigned_t>(std::numeric_limits<qint64>::max())
            ? number(QJsonValue(static_cast<qint64>(v)), d)
            : number(QJsonValue(d), d);
    }
    bool number_float(Json::number_float_t v, const std::string&) { return number(QJsonValue(v), v); }
    bool string(std::string& v)
    {
        // No field of a frame is a text, so here it counts as a wrong type and is neither
        // converted nor charged.
        if (m_frames) {
            return frameScalar(Scalar {});
        }
        const QString text = QString::fromUtf8(v.data(), static_cast<int>(v.size()));
        // Charged before it is added: 32 plus two bytes for each UTF-16 unit, so "abc" costs 38.
        return spend(kValueCost + 2 * static_cast<qint64>(text.size())) && add(QJsonValue(text));
    }
    bool binary(Json::binary_t&) { return fail(QStringLiteral("not valid JSON: binary value")); }
    bool key(std::string& k)
    {
        if (m_frames) {
            frameKey(k);
            return true;
        }
        // The parser reports a key only inside an open object, so the stack cannot be empty here.
        Container& c = m_stack.back();
        c.key = QString::fromUtf8(k.data(), static_cast<int>(k.size()));
        if (!spend(kValueCost + 2 * static_cast<qint64>(c.key.size()))) {
            return false;
        }
        if (m_capture && m_stack.size() == 1) {
            // A later duplicate replaces what an earlier one gave.
            if (k == "keyframes") {
                // Dropped at the key, before its value is known. With "keyframes": [...] followed
                // by "keyframes": 5 the capture stays empty and the tree holds 5, so the record
                // keeps its default.
                m_capture->keyframes.reset();
            } else if (k == "keyframes_equi") {
                m_capture->keyframesEqui.reset();
            } else if (k == "track_segments") {
                m_capture->segmentFrames.clear();
            }
        } else if (c.segment && k == "trackframes") {
            m_capture->segmentFrames.back().reset();
        }
        return true;
    }
    bool start_object(std::size_t)
    {
        if (m_frames) {
            return frameOpen(true);
        }
        // The depth is tested before the cost, and both before anything is pushed, so a refused
        // object leaves the stack as it was.
        if (!deeper() || !spend(kContainerCost)) {
            return false;
        }
        Container c;
        c.object = true;
        c.segment = m_capture && m_stack.size() == 2 && m_stack.back().segments;
        if (c.segment) {
            // One entry for each object of the array, whether or not it has frames.
            // deserialRenderConfig makes its segments by the same rule, and readRenderConfigFile
            // relies on both lists having the same order.
            m_capture->segmentFrames.emplace_back();
        }
        m_stack.push_back(std::move(c));
        return true;
    }
    bool end_object() { return m_frames ? frameClose() : close(); }
    bool start_array(std::size_t)
    {
        if (m_frames) {
            return frameOpen(false);
        }
        // A frame array gets no Container: later events go to the frame methods until it closes,
        // and its cost is charged there. An array as the outermost value has no parent key to look
        // at, hence the test for an empty stack.
        if (m_capture && !m_stack.empty() && startsFrames()) {
            return true;
        }
        if (!deeper() || !spend(kContainerCost)) {
            return false;
        }
        Container c;
        c.segments = m_capture && m_stack.size() == 1 && m_stack.back().key == QLatin1String("track_segments");
        m_stack.push_back(std::move(c));
        return true;
    }
    bool end_array() { return m_frames ? frameClose() : close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e)
    {
        // A reason recorded by fail() stays; the parser's own message is used when nothing else
        // stopped the read.
        if (m_error.isEmpty()) {
            // The parser's text names the place ("parse error at line 3,
            // column 7: ...") and quotes the token it stopped at, which may
            // be long: the user is shown its start only.
            QString what = QString::fromUtf8(e.what());
            const int cut = what.indexOf(QLatin1String("parse error"));
            what = cut >= 0 ? what.mid(cut) : what;
            if (what.size() > 200) {
                what = what.left(200) + QStringLiteral("...");
            }
            m_error = QStringLiteral("not valid JSON: ") + what;
        }
        return false;
    }

private:
    // Estimates of memory, not sizes in the file. {"a":1} costs 128 for the object, 34 for the key
    // and 32 for the number, 194 in all. treeCost repeats these numbers, so change them together.
    static constexpr qint64 kValueCost = 32;
    static constexpr qint64 kContainerCost = 128;

    struct Container {
        bool object = false;
        bool segments = false; // the top level's "track_segments" array
        bool segment = false; // an object of that array
        QString key; // the member whose value comes next
        // Holds the members in file order, duplicates included; close() sorts them and picks the
        // winners.
        std::vector<std::pair<QString, QJsonValue>> members;
        QJsonArray elements;
    };

    bool fail(const QString& why)
    {
        // The first reason wins. The false returned here is passed up through the event methods
        // and makes the parser stop.
        if (m_error.isEmpty()) {
            m_error = why;
        }
        return false;
    }
    bool spend(qint64 bytes)
    {
        m_spent += bytes;
        // The file's own limit is tested before the project's share, so a file too costly in
        // itself is not blamed on the files read before it.
        if (m_spent > ProjectDataDeserialize::kMaxTreeBytes) {
            return fail(tooManyValues());
        }
        if (m_spent > m_budget.tree) {
            return failOverBudget(projectTooManyValues());
        }
        return true;
    }
    bool failOverBudget(const QString& why)
    {
        // Set together with the first error alone, so the flag always belongs to the message
        // error() returns.
        if (m_error.isEmpty()) {
            m_overBudget = true;
        }
        return fail(why);
    }
    bool deeper()
    {
        // The stack holds the containers now open, and the one about to open counts too: kMaxDepth
        // levels pass, one more is refused.
        if (m_stack.size() + 1 > static_cast<size_t>(ProjectDataDeserialize::kMaxDepth)) {
            return fail(QStringLiteral("nested deeper than %1 levels").arg(ProjectDataDeserialize::kMaxDepth));
        }
        return true;
    }
    bool number(const QJsonValue& v, double d)
    {
        Scalar s;
        s.isNumber = true;
        s.number = d;
        return scalar(v, s);
    }
    bool scalar(const QJsonValue& v, const Scalar& s)
    {
        if (m_frames) {
            return frameScalar(s);
        }
        return spend(kValueCost) && add(v);
    }
    bool add(const QJsonValue& v)
    {
        // No container is open, so this is the outermost value. It may be a plain number;
        // parseFile refuses whatever is no object.
        if (m_stack.empty()) {
            m_root = v;
            return true;
        }
        Container& c = m_stack.back();
        if (c.object) {
            c.members.emplace_back(std::move(c.key), v);
            // A moved-from QString holds an unspecified value, so the key is cleared before the
            // next one arrives.
            c.key = QString();
        } else {
            c.elements.append(v);
        }
        return true;
    }
    bool close()
    {
        // Taken off the stack before it is added, so that add() finds the parent on top.
        Container c = std::move(m_stack.back());
        m_stack.pop_back();
        if (!c.object) {
            return add(c.elements);
        }
        // A later duplicate key wins, as in Qt's own parser.
        std::stable_sort(c.members.begin(), c.members.end(),
            [](const std::pair<QString, QJsonValue>& a, const std::pair<QString, QJsonValue>& b) {
                return a.first < b.first;
            });
        QJsonObject o;
        for (size_t i = 0; i < c.members.size(); ++i) {
            // Equal keys are now neighbours in file order, and all but the last are passed over:
            // a:1, b:2, a:3 sorts to a:1, a:3, b:2 and gives a = 3, b = 2. An unstable sort could
            // let a:1 win.
            if (i + 1 < c.members.size() && c.members[i + 1].first == c.members[i].first) {
                continue;
            }
            o.insert(c.members[i].first, c.members[i].second);
        }
        return add(o);
    }

    // ---- frame arrays

    // Whether the array starting now is one to read into records; if so its
    // reading begins.
    bool startsFrames()
    {
        // The parent's key is left in place, because the empty array added when the frames end is
        // stored under it.
        Container& c = m_stack.back();
        if (m_stack.size() == 1 && c.key == QLatin1String("keyframes")) {
            m_keyTarget = &m_capture->keyframes.emplace();
        } else if (m_stack.size() == 1 && c.key == QLatin1String("keyframes_equi")) {
            m_keyTarget = &m_capture->keyframesEqui.emplace();
        } else if (c.segment && c.key == QLatin1String("trackframes")) {
            // back() is the entry start_object made for this segment. The pointer stays good while
            // the frames are read, since objects inside the array go to frameOpen and add no
            // further entries.
            m_trackTarget = &m_capture->segmentFrames.back().emplace();
        } else {
            return false;
        }
        m_frames = true;
        m_level = 0;
        m_skip = 0;
        return true;
    }
    void frameKey(const std::string& k)
    {
        if (m_skip > 0) {
            return;
        }
        if (m_level == 1) {
            // The key target is set while key frames are read and null for tracked ones, which
            // decides the fields that are known.
            m_field = frameField(k, m_keyTarget != nullptr);
            if (m_field == FrameField::MainView) {
                m_frame.main_view = RenderConfig::MainViewParams(); // a later one replaces it
            }
        } else if (m_level == 2) {
            m_viewField = viewField(k);
        }
    }
    bool frameOpen(bool object)
    {
        if (m_skip > 0) {
            return skipDeeper();
        }
        if (m_level == 0 && object) {
            // One record serves all elements in turn, so it starts from the defaults here;
            // otherwise a field missing in this frame would keep the value of the frame before.
            m_frame = RenderConfig::KeyFrame();
            m_field = FrameField::None;
            m_level = 1;
            return true;
        }
        if (m_level == 1 && object && m_field == FrameField::MainView) {
            // A view object: what it lacks takes the reader's fallbacks.
            RenderConfig::MainViewParams& v = m_frame.main_view;
            v.roll = v.pitch = v.yaw = v.fov = v.center_pos = v.projection_weight = 0.0f;
            v.smooth_param = 20.0f;
            m_viewField = ViewField::None;
            m_level = 2;
            return true;
        }
        // An element that is no object, or a container where a scalar
        // belongs: skipped, the field at its fallback.
        if (m_level == 1) {
            applyFrameField(Scalar {});
        } else if (m_level == 2) {
            applyViewField(Scalar {});
        }
        return skipDeeper();
    }
    bool skipDeeper()
    {
        // The 2 stands for the frame array, which is not on m_stack, and the container opening
        // now. A list inside a key frame gives 1 + (1 + 2 + 0) = 4: the file's object, the array,
        // the frame and the list.
        if (m_stack.size() + static_cast<size_t>(m_level + 2 + m_skip)
            > static_cast<size_t>(ProjectDataDeserialize::kMaxDepth)) {
            return fail(QStringLiteral("nested deeper than %1 levels").arg(ProjectDataDeserialize::kMaxDepth));
        }
        ++m_skip;
        return true;
    }
    bool frameClose()
    {
        // Unwinds from the inside out: a skipped value, the view, the element, then the array
        // itself. Another order would take the end of a skipped container for the end of the
        // frame.
        if (m_skip > 0) {
            --m_skip;
            return true;
        }
        if (m_level == 2) {
            m_level = 1;
            return true;
        }
        if (m_level == 1) {
            m_level = 0;
            // Counted before the frame is stored, so no more than kMaxViewFrames are held, over
            // all the arrays of the file together.
            if (++m_capture->frames > ProjectDataDeserialize::kMaxViewFrames) {
                return fail(QStringLiteral("holds more than %1 tracked and key frames")
                                .arg(ProjectDataDeserialize::kMaxViewFrames));
            }
            if (m_capture->frames > m_budget.frames) {
                return failOverBudget(projectTooManyFrames());
            }
            // Both kinds are read into a KeyFrame; a tracked frame takes over the view and the
            // frame index from it.
            if (m_keyTarget) {
                m_keyTarget->push_back(m_frame);
            } else {
                RenderConfig::TrackingFrame f;
                f.main_view = m_frame.main_view;
                f.frm_idx = m_frame.frm_idx;
                m_trackTarget->push_back(f);
            }
            return true;
        }
        // The array's end: the tree holds an empty array in its place, which
        // the tree reader takes as "an array was there".
        m_frames = false;
        m_keyTarget = nullptr;
        m_trackTarget = nullptr;
        // The array costs as much as an empty one, however many frames it had; those are bounded
        // by the frame count instead. The placeholder lands under the key its parent still holds.
        return spend(kContainerCost) && add(QJsonArray());
    }
    bool frameScalar(const Scalar& s)
    {
        if (m_skip > 0 || m_level == 0) {
            return true; // inside a skipped value, or an element that is no object
        }
        if (m_level == 1) {
            applyFrameField(s);
        } else {
            applyViewField(s);
        }
        return true;
    }
    void applyFrameField(const Scalar& s)
    {
        switch (m_field) {
        case FrameField::FrameIndex:
            // A refused number might have left something in the field, so the fallback is written
            // explicitly. The fallbacks here repeat those of deserialKeyFrame and have to stay
            // equal to them.
            if (!s.isNumber || !velmor::wholeInt32(s.number, m_frame.frm_idx)) {
                m_frame.frm_idx = 0;
            }
            break;
        case FrameField::SmoothMode:
            if (!s.isNumber || !velmor::wholeInt32(s.number, m_frame.smooth_mode)) {
                m_frame.smooth_mode = 4;
            }
            break;
        case FrameField::TrackingFlag:
            // As in readBool with fallback false, a number 1 is not taken for true.
            m_frame.is_tracking_frame = s.isBool && s.flag;
            break;
        case FrameField::MainView: // no object: the view stays as made
        case FrameField::None:
            break;
        }
    }
    void applyViewField(const Scalar& s)
    {
        RenderConfig::MainViewParams& v = m_frame.main_view;
        // The fallbacks used below are those of dserialMainViewParams, 0 for all but smooth_param
        // with 20. A change in one place needs the same change in the other and in frameOpen.
        const auto value = [&s](float fallback) { return s.isNumber ? static_cast<float>(s.number) : fallback; };
        switch (m_viewField) {
        case ViewField::Roll:
            v.roll = value(0.0f);
            break;
        case ViewField::Pitch:
            v.pitch = value(0.0f);
            break;
        case ViewField::Yaw:
            v.yaw = value(0.0f);
            break;
        case ViewField::Fov:
            v.fov = value(0.0f);
            break;
        case ViewField::CenterPos:
            v.center_pos = value(0.0f);
            break;
        case ViewField::ProjectionWeight:
            v.projection_weight = value(0.0f);
            break;
        case ViewField::SmoothParam:
            v.smooth_param = value(20.0f);
            break;
        case ViewField::None:
            break;
        }
    }

    ProjectDataDeserialize::Capture* m_capture;
    // A copy of what was left when the file was begun. It is compared against but not reduced, so
    // a file that fails takes nothing from the project.
    const ProjectDataDeserialize::ProjectBudget m_budget;
    std::vector<Container> m_stack;
    QJsonValue m_root;
    qint64 m_spent = 0;
    QString m_error;
    bool m_overBudget = false;

    bool m_frames = false; // inside a frame array
    std::vector<RenderConfig::KeyFrame>* m_keyTarget = nullptr;
    std::vector<RenderConfig::TrackingFrame>* m_trackTarget = nullptr;
    int m_level = 0; // 0 between elements, 1 in an element, 2 in its view
    int m_skip = 0; // depth inside a value that is passed over
    FrameField m_field = FrameField::None;
    ViewField m_viewField = ViewField::None;
    RenderConfig::KeyFrame m_frame;
};

} // namespace

void ProjectDataDeserialize::setOpenHookForTest(OpenHook hook)
{
    // The hook gets the path of each file about to be opened. A non-zero result is treated as the
    // errno of a failed open, 0 lets the real open go on, and an empty hook ends the override.
    QMutexLocker lock(&g_seamMutex);
    g_openHook = std::move(hook);
}

ProjectDataDeserialize::ProjectDataDeserialize(QObject* parent)
    : QObject(parent)
{
}

bool ProjectDataDeserialize::isPlainFileName(const QString& name)
{
    // The callers join the name to a folder or look it up in one, so separators of either kind and
    // the two dot names are refused. "..a" passes, ".." does not.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\')
        && !name.contains(QChar(0));
}

bool ProjectDataDeserialize::isSafeAbsolutePath(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.contains(QChar(0))) {
        return false;
    }
    // Compares whole components, so "/a/..b/c" passes and "/a/../b" is refused.
    for (const QString& part : path.split('/')) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

bool ProjectDataDeserialize::readJsonFromFile(QJsonObject& json, QString dir, QString fileName)
{
    // Without a capture, keys such as "keyframes" are kept as ordinary values of the tree, and
    // without a budget the file is measured against a full one of its own.
    return parseFile(json, dir, fileName, kMaxFileBytes, nullptr, nullptr);
}

QString ProjectDataDeserialize::ProjectBudget::spend(qint64 fileBytes, qint64 viewFrames, qint64 treeBytes)
{
    // All three amounts are tested before one is taken, so a refusal leaves the budget whole. With
    // 100 bytes left, a file of 60 leaves 40; a second one of 60 is refused and the 40 remain. An
    // exact fit passes.
    if (fileBytes > bytes) {
        return projectTooLarge();
    }
    if (viewFrames > frames) {
        return projectTooManyFrames();
    }
    if (treeBytes > tree) {
        return projectTooManyValues();
    }
    bytes -= fileBytes;
    frames -= viewFrames;
    tree -= treeBytes;
    return QString();
}

namespace {

// A vector that grew by doubling while it was read keeps only what it holds:
// an open keeps every item's frames at once.
template <typename T> void fitted(std::vector<T>& into, std::vector<T>& from)
{
    // Has to come before the move, which hands the buffer over with its spare capacity.
    from.shrink_to_fit();
    into = std::move(from);
}

} // namespace

ProjectDataDeserialize::ProjectBudget ProjectDataDeserialize::projectBudget()
{
    QMutexLocker lock(&g_seamMutex);
    // Gives a new copy each time, so spending from one does not shorten the next. The files of one
    // project have to share a single copy for their sum to be bounded.
    return g_budget.value_or(ProjectBudget());
}

void ProjectDataDeserialize::setProjectBudgetForTest(std::optional<ProjectBudget> budget)
{
    QMutexLocker lock(&g_seamMutex);
    // An empty optional brings the normal budget back.
    g_budget = budget;
}

// Parses the file, maps its tree to a record and then puts the captured frames in. config is
// assigned last, so a failed read leaves it unchanged. A null budget reads the file on its own.
bool ProjectDataDeserialize::readRenderConfigFile(
    RenderConfig& config, QString dir, QString fileName, ProjectBudget* budget)
{
    QJsonObject json;
    Capture capture;
    if (!parseFile(json, dir, fileName, kMaxItemFileBytes, &capture, budget)) {
        return false;
    }
    try {
        RenderConfig read;
        deserialRenderConfig(read, json);
        // The tree held an empty array where the frames were; the frames go
        // in its place, segment by segment as the tree reader took them.
        if (capture.keyframes) {
            fitted(read.keyframes, *capture.keyframes);
        }
        if (capture.keyframesEqui) {
            fitted(read.keyframes_equi, *capture.keyframesEqui);
        }
        // Both lists have one entry for each object of the array: [{}, 5, {}] gives two in each,
        // and the third element is index 1 in both. The minimum covers a record whose segments did
        // not come from the file.
        const size_t segments = std::min(read.track_segments.size(), capture.segmentFrames.size());
        for (size_t i = 0; i < segments; ++i) {
            if (capture.segmentFrames[i]) {
                fitted(read.track_segments[i].trackframes, *capture.segmentFrames[i]);
            }
        }
        config = std::move(read);
    } catch (const std::bad_alloc&) {
        // Here parseFile has already charged the file to the budget, while config still holds its
        // old value. The flag lets a caller tell lack of memory from a bad file.
        m_outOfMemory = true;
        m_errorString = outOfMemoryError();
        qWarning().noquote() << "read prj file faield. " + joinPath(dir, fileName) + " (" + m_errorString + ")";
        return false;
    }
    return true;
}

bool ProjectDataDeserialize::parseFile(
    QJsonObject& json, const QString& dir, const QString& fileName, qint64 cap, Capture* capture, ProjectBudget* budget)
{
    qInfo().noquote() << "readJsonFromFile. filePath:" + dir + ", fileName:" + fileName;
    const QString path = joinPath(dir, fileName);
    // Everything the last read left is cleared first, so that the flags and the text describe this
    // file alone.
    m_errorString.clear();
    m_fileMissing = false;
    m_passingFailure = false;
    m_overBudget = false;
    m_outOfMemory = false;
    // A file read alone has the budget of a whole project, which is more
    // than any one item file may take.
    ProjectBudget alone;
    // A reference, so that the charge at the end reaches the caller's budget and counts for the
    // project's next file.
    ProjectBudget& left = budget ? *budget : alone;
    const OpenHook hook = currentOpenHook();
    const int injected = hook ? hook(path) : 0;
    // Only a regular file, and never through a link: a named pipe (unpacked
    // with a project, or in a synced folder) would block the open, and with
    // it the scan, for good; a link would make another program's file the
    // project's.
    std::string why = injected != 0 ? std::strerror(injected) : std::string();
    QFile file;
    // An injected error skips the real open, and the code below then treats both kinds of failure
    // alike.
    const bool opened = injected == 0 && velmor::openOwnRegularQFile(file, path, &why);
    if (!opened) {
        // errno is EIO when QFile did not take the opened file: neither
        // missing nor passing.
        const int cause = injected != 0 ? injected : errno;
        m_fileMissing = cause == ENOENT;
        m_passingFailure = velmor::isPassingOpenError(cause);
        m_errorString = QString::fromStdString(why);
        qWarning().noquote() << "read prj file faield. " + path + " (" + m_errorString + ")";
        return false;
    }
    const QString tooLarge = QStringLiteral("larger than %1 MiB").arg(cap / (1024 * 1024));
    // Spares reading a file whose size already rules it out; the buffer repeats the test on the
    // bytes that really arrive.
    if (file.size() > cap) {
        m_errorString = tooLarge;
        qWarning().noquote() << "read prj file faield. " + path + " is " + tooLarge;
        return false;
    }
    // For a file refused because of what the project's other files used up, not for a fault of its
    // own; m_overBudget tells a caller the difference. It returns false so that it can stand in a
    // return statement.
    const auto stopAtBudget = [&](const QString& why) {
        m_overBudget = true;
        m_errorString = why;
        qWarning().noquote() << "read prj file stopped. " + path + ": " + why;
        return false;
    };
    if (file.size() > left.bytes) {
        return stopAtBudget(projectTooLarge());
    }
    // Parsed as it is read, in chunks: what it costs is the tree of its
    // values (and the frames an item file holds), within the limits, never
    // the file's text.
    GuardedReadBuffer buffer(file, cap, left.bytes);
    std::istream stream(&buffer);
    TreeBuilder tree(capture, left);
    bool parsed = false;
    try {
        // The parser also refuses anything but white space after the outermost value. A false
        // result without an exception means that an event method stopped it or the text was
        // malformed, and tree.error() tells which.
        parsed = Json::sax_parse(stream, &tree);
    } catch (const std::bad_alloc&) {
        // Not the file's fault: it may be sound, and is left as it is.
        m_outOfMemory = true;
        m_errorString = outOfMemoryError();
    } catch (const std::exception& e) {
        m_errorString = QStringLiteral("not valid JSON: ") + QString::fromUtf8(e.what());
    }
    // Asked before the parser's result, because an early end looks like cut-off JSON. If the stop
    // comes in the spaces after the closing brace, the parse may even have succeeded on a file
    // that is too large.
    switch (buffer.stop()) {
    case GuardedReadBuffer::TooLarge:
        // The limit is the cause even when memory ran out on the way, so the flag is taken back;
        // the other stops do the same.
        m_outOfMemory = false;
        m_errorString = tooLarge;
        qWarning().noquote() << "read prj file faield. " + path + " is " + tooLarge;
        return false;
    case GuardedReadBuffer::OverBudget:
        m_outOfMemory = false;
        return stopAtBudget(projectTooLarge());
    case GuardedReadBuffer::ReadFailed:
        m_outOfMemory = false;
        m_passingFailure = velmor::isPassingOpenError(buffer.readErrno());
        m_errorString = file.errorString();
        qWarning().noquote() << "read prj file faield. " + path + " (" + m_errorString + ")";
        return false;
    case GuardedReadBuffer::TokenTooLong:
        m_outOfMemory = false;
        m_errorString = QStringLiteral("holds a text or number longer than %1 MiB").arg(kMaxTokenBytes / (1024 * 1024));
        qWarning().noquote() << "read prj file faield. " + path + " " + m_errorString;
        return false;
    case GuardedReadBuffer::None:
        break;
    }
    if (!parsed || !m_errorString.isEmpty()) {
        // A text set by one of the catch blocks is kept; the builder's reason is fetched when
        // there was no exception.
        if (m_errorString.isEmpty()) {
            m_errorString = tree.error();
            if (tree.overBudget()) {
                return stopAtBudget(m_errorString);
            }
        }
        qWarning().noquote() << "readJsonFromFile. QJsonDocument::fromJson failed. " + path + ": " + m_errorString;
        return false;
    }
    // Texts such as [1] or 5 are valid JSON and get this far.
    if (!tree.isObject()) {
        m_errorString = QStringLiteral("not a JSON object");
        qWarning().noquote() << "readJsonFromFile. doc.isObject() failed. " + path;
        return false;
    }
    // Within what was left: the read stopped at each part of it otherwise.
    const QString beyond = left.spend(buffer.total(), capture ? capture->frames : 0, tree.spent());
    // The charge just made is the only one for this file. Each earlier return leaves the budget
    // untouched, so a file that could not be read does not reduce what the others may use.
    if (!beyond.isEmpty()) {
        return stopAtBudget(beyond);
    }
    // Assigned after the last test, so a failed read leaves the caller's object as it was.
    json = tree.object();
    return true;
}

bool ProjectDataDeserialize::deserialProjectData(ProjectData& data, QJsonObject json)
{
    // Logos and items are appended to the lists data already has, so pass a fresh record. The
    // fields are filled even when the limit check at the end returns false.
    data.uuid = readUuid(json, "uuid");
    data.product = readString(json, "product", QStringLiteral("unkown"));
    readInt(json, "productVersion", data.productVersion, 0);
    data.projectName = readString(json, "projectName", QStringLiteral("unkown"));
    // A missing or malformed time gives an invalid QDateTime, which is not treated as an error.
    data.createTime = QDateTime::fromString(readString(json, "createTime", QString()), kProjectTimeFormat);
    data.lastModifyTime = QDateTime::fromString(readString(json, "lastModifyTime", QString()), kProjectTimeFormat);
    // The icon is a thumbnail beside the project file: a plain name only.
    data.iconPath = readString(json, "iconPath", QString());
    if (!data.iconPath.isEmpty() && !isPlainFileName(data.iconPath)) {
        qWarning().noquote() << "project file: iconPath is not a plain file name, ignored: " + data.iconPath;
        data.iconPath.clear();
    }
    data.defaultItem = readUuid(json, "defaultItem");
    const QJsonValue logos = json.value("vecCustomLogo");
    if (logos.isArray()) {
        for (const QJsonValue& v : logos.toArray()) {
            const QString path = v.toString();
            if (!path.isEmpty() && !isSafeAbsolutePath(path)) {
                qWarning().noquote() << "project file: custom logo is not an absolute path, ignored: " + path;
                // An empty entry takes the place of a refused path, so the logos after it keep
                // their positions: the third one stays at index 2.
                data.vecCustomLogo.append(QString());
            } else {
                data.vecCustomLogo.append(path);
            }
        }
    }
    const QJsonValue items = json.value("vecItemData");
    if (items.isArray()) {
        for (const QJsonValue& v : items.toArray()) {
            // Elements that are no objects are dropped, so the items after them move up.
            if (v.isObject()) {
                ProjectItemData item;
                deserialProjectItemData(item, v.toObject());
                data.vecItemData.append(item);
            }
        }
    }
    if (json.contains("outputParams")) {
        // A value that is no object turns into an empty one, and the slots then stay as they were.
        deserialProjectOutputParams(data.outputParams, json.value("outputParams").toObject());
    }
    // Runs after everything was read, because the totals span items and logos. An empty text means
    // within the limits and makes the method return true.
    m_errorString = projectLimitError(data);
    return m_errorString.isEmpty();
}

namespace {

// What TreeBuilder spends on `v`, or -1 past a limit (with `why` set).
qint64 treeCost(const QJsonValue& v, int depth, QString* why)
{
    // A text is at most six bytes a character in the file (\uXXXX).
    const auto text = [why](const QString& s) -> qint64 {
        if (6 * qint64(s.size()) > ProjectDataDeserialize::kMaxTokenBytes) {
            *why = QStringLiteral("holds a text longer than %1 MiB")
                       .arg(ProjectDataDeserialize::kMaxTokenBytes / (1024 * 1024));
            return -1;
        }
        // The same charge as TreeBuilder::string and TreeBuilder::key, counted in UTF-16 units.
        return 32 + 2 * qint64(s.size());
    };
    if (!v.isObject() && !v.isArray()) {
        return v.isString() ? text(v.toString()) : 32;
    }
    // depth is the number of containers around this one, 0 for the outermost, so kMaxDepth levels
    // pass, as in TreeBuilder::deeper.
    if (depth >= ProjectDataDeserialize::kMaxDepth) {
        *why = QStringLiteral("nested deeper than %1 levels").arg(ProjectDataDeserialize::kMaxDepth);
        return -1;
    }
    qint64 cost = 128;
    const auto add = [&cost](qint64 c) {
        // A negative cost means that a limit was passed further down. It is not summed but handed
        // up at once, with why already set there.
        cost = c < 0 ? -1 : cost + c;
        return c >= 0;
    };
    if (v.isArray()) {
        for (const QJsonValue& e : v.toArray()) {
            if (!add(treeCost(e, depth + 1, why))) {
                return -1;
            }
        }
        return cost;
    }
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        // The key is measured first; when it is too long the value is not visited.
        if (!add(text(it.key())) || !add(treeCost(it.value(), depth + 1, why))) {
            return -1;
        }
    }
    return cost;
}

} // namespace

QString ProjectDataDeserialize::treeLimitError(const QJsonValue& json, qint64* spent)
{
    QString why;
    // Frames still present in the tree are counted value by value here, whereas TreeBuilder with a
    // capture charges 128 for a whole frame array.
    const qint64 cost = treeCost(json, 0, &why);
    if (spent) {
        *spent = cost;
    }
    if (cost < 0) {
        return why;
    }
    // Tested after the walk, so *spent holds the full cost even when it is too high. It is -1 when
    // a text was too long or the nesting too deep.
    if (cost > kMaxTreeBytes) {
        return tooManyValues();
    }
    return QString();
}

QString ProjectDataDeserialize::projectLimitError(const ProjectData& data)
{
    if (data.vecItemData.size() > kMaxProjectItems) {
        return QStringLiteral("lists more than %1 items").arg(kMaxProjectItems);
    }
    // Paths and characters are summed over the whole project, so many small items are bounded like
    // one large one. Groups of 2 and 3 files and one logo make 6 paths.
    qint64 paths = 0;
    qint64 chars = data.projectName.size();
    for (const ProjectItemData& item : data.vecItemData) {
        chars += item.displayName.size();
        for (const QStringList& group : item.vecFilePath) {
            paths += group.size();
            for (const QString& path : group) {
                chars += path.size();
            }
        }
    }
    for (const QString& logo : data.vecCustomLogo) {
        // A logo blanked by deserialProjectData still counts as a path, with 0 characters.
        ++paths;
        chars += logo.size();
    }
    if (paths > kMaxProjectPaths) {
        return QStringLiteral("lists more than %1 media paths").arg(kMaxProjectPaths);
    }
    if (chars > kMaxProjectPathChars) {
        return QStringLiteral("lists names and paths of more than %1 Mi characters")
            .arg(kMaxProjectPathChars / (1024 * 1024));
    }
    return QString();
}

bool ProjectDataDeserialize::deserialProjectItemData(ProjectItemData& item, QJsonObject json)
{
    item.uuid = readUuid(json, "uuid");
    item.displayName = readString(json, "displayName", QString());
    item.vecFilePath.clear();
    const QJsonValue groups = json.value("vecFilePath");
    if (groups.isArray()) {
        for (const QJsonValue& g : groups.toArray()) {
            if (!g.isArray()) {
                // A group that is no list is dropped, while an entry that is no text stays as an
                // empty string and keeps the places of the files after it.
                continue;
            }
            QStringList names;
            for (const QJsonValue& n : g.toArray()) {
                names.append(n.toString());
            }
            item.vecFilePath.append(names);
        }
    }
    return true;
}

bool ProjectDataDeserialize::deserialProjectOutputParams(OutputParams& p, QJsonObject json)
{
    // The names come from the serializer's list, so a slot added there is read as well. A slot
    // missing from the file is left untouched.
    for (const QString& name : ProjectDataSerialize::outputSlotNames()) {
        readSlot(json, name, p);
    }
    return true;
}

bool ProjectDataDeserialize::dserialMainViewParams(RenderConfig::MainViewParams& v, QJsonObject o)
{
    // Each field is written, so nothing of the earlier view remains. TreeBuilder reads the views
    // inside frame arrays by itself with these same fallbacks.
    readFloat(o, "roll", v.roll, 0.0f);
    readFloat(o, "pitch", v.pitch, 0.0f);
    readFloat(o, "yaw", v.yaw, 0.0f);
    readFloat(o, "fov", v.fov, 0.0f);
    readFloat(o, "center_pos", v.center_pos, 0.0f);
    readFloat(o, "projection_weight", v.projection_weight, 0.0f);
    readFloat(o, "smooth_param", v.smooth_param, 20.0f);
    return true;
}

bool ProjectDataDeserialize::deserialKeyFrame(RenderConfig::KeyFrame& f, QJsonObject o)
{
    const QJsonValue view = o.value("main_view");
    // Without a view object the record keeps the view it was made with; with an empty one the
    // fields take the fallbacks of dserialMainViewParams instead.
    if (view.isObject()) {
        dserialMainViewParams(f.main_view, view.toObject());
    }
    readInt(o, "smooth_mode", f.smooth_mode, 4);
    readInt(o, "frm_idx", f.frm_idx, 0);
    readBool(o, "is_tracking_frame", f.is_tracking_frame, false);
    return true;
}

bool ProjectDataDeserialize::deserialTrackingFrame(RenderConfig::TrackingFrame& f, QJsonObject o)
{
    const QJsonValue view = o.value("main_view");
    if (view.isObject()) {
        dserialMainViewParams(f.main_view, view.toObject());
    }
    readInt(o, "frm_idx", f.frm_idx, 0);
    return true;
}

bool ProjectDataDeserialize::deserialTrackingSegment(RenderConfig::TrackingSegment& s, QJsonObject o)
{
    s.trackframes.clear();
    const QJsonValue frames = o.value("trackframes");
    // For an item file read by readRenderConfigFile this array is the empty placeholder, and the
    // frames are put in afterwards. The loop serves trees that still hold their frames.
    if (frames.isArray()) {
        const QJsonArray a = frames.toArray();
        s.trackframes.reserve(static_cast<size_t>(a.size()));
        for (const QJsonValue& v : a) {
            if (v.isObject()) {
                RenderConfig::TrackingFrame f;
                deserialTrackingFrame(f, v.toObject());
                s.trackframes.push_back(f);
            }
        }
    }
    // The dot is part of the member's name; there is no nested bbox object. The spelling is the
    // file's and must stay, or the box would be read as zeros.
    readInt(o, "preprare_bbox.x", s.preprare_bbox.x, 0);
    readInt(o, "preprare_bbox.y", s.preprare_bbox.y, 0);
    readInt(o, "preprare_bbox.width", s.preprare_bbox.width, 0);
    readInt(o, "preprare_bbox.height", s.preprare_bbox.height, 0);
    readInt(o, "trk_stab_mode", s.trk_stab_mode, 0);
    readInt(o, "start_idx", s.start_idx, 0);
    readInt(o, "end_idx", s.end_idx, 0);
    readInt(o, "valid_start_idx", s.valid_start_idx, 0);
    readInt(o, "valid_end_idx", s.valid_end_idx, 0);
    return true;
}

bool ProjectDataDeserialize::deserialSpeedEffect(RenderConfig::SpeedEffect& e, QJsonObject o)
{
    readInt(o, "speed_mode", e.speed_mode, 0);
    readInt(o, "speed_ratio", e.speed_ratio, 1);
    readInt(o, "start_idx", e.start_idx, 0);
    readInt(o, "end_idx", e.end_idx, 0);
    return true;
}

bool ProjectDataDeserialize::deserialVRDisplayParams(RenderConfig::VRDisplayParams& p, QJsonObject o)
{
    readFloat(o, "pitch", p.pitch, 0.0f);
    readFloat(o, "yaw", p.yaw, 0.0f);
    readFloat(o, "h_fov", p.h_fov, 100.0f);
    return true;
}

bool ProjectDataDeserialize::deserialGpsCellInfo(RenderConfig::GpsCellInfo& c, QJsonObject o)
{
    readBool(o, "enable", c.enable, false);
    readFloat(o, "x", c.x, 0.0f);
    readFloat(o, "y", c.y, 0.0f);
    readFloat(o, "w", c.w, 0.0f);
    readInt(o, "alignHorz", c.alignHorz, 0);
    readInt(o, "alignVert", c.alignVert, 0);
    return true;
}

bool ProjectDataDeserialize::deserialGpsParams(RenderConfig::GpsSwitch& g, QJsonObject o)
{
    readBool(o, "is_enable", g.is_enable, false);
    const auto cell = [this, &o](const char* key, RenderConfig::GpsCellInfo& c) {
        const QJsonValue v = o.value(key);
        // A cell missing from the file keeps what the record has, while a cell object that lacks
        // some fields has those set to false or 0.
        if (v.isObject()) {
            deserialGpsCellInfo(c, v.toObject());
        }
    };
    // The key in the file differs from the field's name here; renaming the key would lose the cell
    // of existing files.
    cell("orvaneIcon", g.logoIcon);
    cell("date", g.date);
    cell("speedometer", g.speedometer);
    cell("timer", g.timer);
    cell("compass", g.compass);
    cell("gpsRoute", g.gpsRoute);
    cell("latAndLon", g.latAndLon);
    cell("distance", g.distance);
    cell("elevation", g.elevation);
    cell("slope", g.slope);
    return true;
}

bool ProjectDataDeserialize::deserialDefringeManualParams(std::vector<cv::Vec3b>& colors, QJsonArray json)
{
    for (const QJsonValue& v : json) {
        const QString text = v.toString();
        // An entry that is not a # followed by six characters is left out. One with wrong digits
        // is kept, with 0 for the bad pair.
        if (text.size() != 7 || !text.startsWith('#')) {
            continue;
        }
        // The bytes are stored in the order written: "#ff8000" becomes (255, 128, 0), and
        // "#zz8000" becomes (0, 128, 0). Colours are added to those already in the list.
        colors.emplace_back(static_cast<uchar>(hexPair(text, 1)), static_cast<uchar>(hexPair(text, 3)),
            static_cast<uchar>(hexPair(text, 5)));
    }
    return true;
}

bool ProjectDataDeserialize::deserialColorAdjustParams(std::vector<float>& values, QJsonArray json)
{
    // The record sets the length: surplus numbers are ignored, and entries the file lacks keep
    // their values. With three values and [0.5] in the file, the first one changes.
    const size_t n = std::min(values.size(), static_cast<size_t>(json.size()));
    for (size_t i = 0; i < n; ++i) {
        const QJsonValue v = json.at(static_cast<int>(i));
        values[i] = v.isDouble() ? static_cast<float>(v.toDouble()) : 0.0f;
    }
    return true;
}

bool ProjectDataDeserialize::deserialRenderConfig(RenderConfig& c, QJsonObject o)
{
    // Runs apply for a key that holds an object; otherwise the record's own value stays. Scalars
    // differ: when missing they take the fallback named below, so the result does not depend on
    // their defaults in RenderConfig.
    const auto object = [&o](const char* key, auto&& apply) {
        const QJsonValue v = o.value(key);
        if (v.isObject()) {
            apply(v.toObject());
        }
    };
    const auto keyFrames = [this, &o](const char* key, std::vector<RenderConfig::KeyFrame>& out) {
        const QJsonValue v = o.value(key);
        if (!v.isArray()) {
            return;
        }
        // Cleared after the array test, so a missing or mistyped key keeps the record's frames,
        // while an empty array really empties them.
        out.clear();
        for (const QJsonValue& e : v.toArray()) {
            if (e.isObject()) {
                RenderConfig::KeyFrame k;
                deserialKeyFrame(k, e.toObject());
                out.push_back(k);
            }
        }
    };
    // A name where a name is meant: rig and LUT files are looked up in their folders.
    const auto plainName = [&o](const char* key) {
        QString name = readString(o, key, QString());
        if (!name.isEmpty() && !isPlainFileName(name)) {
            qWarning().noquote() << QString("render configuration: %1 is not a plain file name, ignored: ").arg(key)
                    + name;
            // The empty name replaces the refused one, and reading goes on: one bad name does not
            // cost the user the other settings.
            name.clear();
        }
        return name;
    };

    c.rig_fn = plainName("rig_fn");
    keyFrames("keyframes_equi", c.keyframes_equi);
    object("mainview_params_equi", [&](const QJsonObject& v) { dserialMainViewParams(c.mainview_params_equi, v); });
    object("vrdisplay_params", [&](const QJsonObject& v) { deserialVRDisplayParams(c.vrdisplay_params, v); });
    object("gps_switch", [&](const QJsonObject& v) { deserialGpsParams(c.gps_switch, v); });
    keyFrames("keyframes", c.keyframes);
    object(
        "mainview_params_reframe", [&](const QJsonObject& v) { dserialMainViewParams(c.mainview_params_reframe, v); });
    // This switch and the three after it count as on when the file does not have them; most of
    // those further down count as off.
    readBool(o, "use_key_frames", c.use_key_frames, true);
    readBool(o, "gravity_correction", c.gravity_correction, true);
    readBool(o, "optical_flow_on", c.optical_flow_on, true);
    readBool(o, "with_optical_flow_on", c.with_optical_flow_on, true);
    readBool(o, "use_dynamic_stitch", c.use_dynamic_stitch, false);
    readBool(o, "with_dynamic_stitch", c.with_dynamic_stitch, false);
    readBool(o, "use_closeup_optimization", c.use_closeup_optimization, false);
    readBool(o, "use_mask", c.use_mask, false);
    readBool(o, "use_cylinder_projection_mode", c.use_cylinder_projection_mode, false);
    readInt(o, "lens_cover_mode", c.lens_cover_mode, -1);
    readInt(o, "lsc_mode", c.lsc_mode, -1);
    readBool(o, "use_advanced_stitch_options", c.use_advanced_stitch_options, false);
    readInt(o, "seam_width", c.seam_width, 0);
    readBool(o, "use_shell_optimization", c.use_shell_optimization, false);
    readBool(o, "do_flip", c.do_flip, false);
    readBool(o, "use_visual_stab", c.use_visual_stab, false);
    readBool(o, "deepisp_preview", c.deepisp_preview, false);
    readInt(o, "stereo_mode", c.stereo_mode, 2);
    readInt(o, "parallax_adjust", c.parallax_adjust, 0);
    readInt(o, "parallel_eye_translation", c.parallel_eye_translation, 0);
    readBool(o, "show_3Dpreview", c.show_3Dpreview, false);
    readBool(o, "do_rectification", c.do_rectification, false);
    // The fallback 0 puts a missing and a mistyped mode together with a stored 0, and all of them
    // go by the cylinder switch. That switch therefore has to be read before this line.
    readInt(o, "proj_mode", c.proj_mode, 0);
    if (c.proj_mode == 0) {
        // Files from before the projection modes: the cylinder switch decides.
        c.proj_mode
            = c.use_cylinder_projection_mode ? RenderConfig::PROJECTION_CYLINDRICAL : RenderConfig::PROJECTION_PLANAR;
    }
    readInt(o, "stab_mode", c.stab_mode, 0);
    readBool(o, "color_correction_on", c.color_correction_on, false);
    readBool(o, "defringe_on", c.defringe_on, false);
    readFloat(o, "aspect_ratio", c.aspect_ratio, 16.0f / 9.0f);
    readFloat(o, "aspect_ratio_equi", c.aspect_ratio_equi, 0.0f);
    readFloat(o, "aspect_ratio_reframe", c.aspect_ratio_reframe, 0.0f);
    readInt(o, "dst_width", c.dst_width, 0);
    readInt(o, "dst_height", c.dst_height, 0);
    readInt(o, "track_width", c.track_width, 1920);
    readInt(o, "track_height", c.track_height, 1080);
    readBool(o, "wind_noise_reduction", c.wind_noise_reduction, false);
    readInt(o, "noise_reduction_level", c.noise_reduction_level, 0);
    readDouble(o, "fps", c.fps, 30.0);
    readInt(o, "em_videoType", c.em_videoType, 0);
    {
        const QJsonValue v = o.value("speed_effects");
        // As with the key frames, the old list is cleared when the file holds an array, and
        // elements that are no objects are left out.
        if (v.isArray()) {
            c.speed_effects.clear();
            for (const QJsonValue& e : v.toArray()) {
                if (e.isObject()) {
                    RenderConfig::SpeedEffect s;
                    deserialSpeedEffect(s, e.toObject());
                    c.speed_effects.push_back(s);
                }
            }
        }
    }
    readInt(o, "cur_frm_idx", c.cur_frm_idx, 0);
    readInt(o, "start_frm_idx", c.start_frm_idx, 0);
    readInt(o, "end_frm_idx", c.end_frm_idx, 0);
    {
        const QJsonValue v = o.value("track_segments");
        if (v.isArray()) {
            c.track_segments.clear();
            for (const QJsonValue& e : v.toArray()) {
                // Skipping by this rule keeps the segments in step with the entries TreeBuilder
                // made; a different filter here would hand frames to the wrong segment.
                if (e.isObject()) {
                    RenderConfig::TrackingSegment s;
                    deserialTrackingSegment(s, e.toObject());
                    c.track_segments.push_back(std::move(s));
                }
            }
        }
    }
    readInt(o, "track_segment_idx", c.track_segment_idx, -1);
    // No key fills this list, so it is empty after a read.
    c.lut_files.clear();
    c.cur_LUT = plainName("cur_LUT");
    readInt(o, "output_color_space", c.output_color_space, 0);
    readInt(o, "refIdx", c.refIdx, 0);
    readBool(o, "defringe_manual_mode", c.defringe_manual_mode, false);
    readBool(o, "defringe_fill_color_neighbourhood", c.defringe_fill_color_neighbourhood, false);
    readBool(o, "defringe_use_chroma_similarity", c.defringe_use_chroma_similarity, false);
    // toArray() on a missing or mistyped value gives an empty array, so no colour is added; the
    // adjust values below are left alone in the same way.
    deserialDefringeManualParams(c.defringe_info.colors, o.value("defringe_manual_color_total").toArray());
    readBool(o, "use_lut", c.use_lut, false);
    readFloat(o, "lut_strength", c.lut_strength, 0.0f);
    readBool(o, "use_color_adjust", c.use_color_adjust, false);
    deserialColorAdjustParams(c.color_adjust_params, o.value("color_adjust_params").toArray());
    {
        QString logo = readString(o, "logo_path", QString());
        // Unlike the rig and the LUT, the logo is given by its full path, so it needs the absolute
        // path test instead of the plain name one. A refused path leaves the other logo settings
        // in force.
        if (!logo.isEmpty() && !isSafeAbsolutePath(logo)) {
            qWarning().noquote() << "render configuration: logo_path is not an absolute path, ignored: " + logo;
            logo.clear();
        }
        // Held as UTF-8 bytes in a std::string; convert it back with fromUtf8 so that names with
        // other than ASCII letters survive.
        c.logo_path = logo.toUtf8().toStdString();
    }
    readFloat(o, "logo_fov", c.logo_fov, 0.0f);
    readFloat(o, "logo_rotation", c.logo_rotation, 0.0f);
    readBool(o, "logo_is_top", c.logo_is_top, false);
    return true;
}
