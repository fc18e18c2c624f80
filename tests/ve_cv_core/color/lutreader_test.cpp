// LUT files and slots: the three readers on valid files, plain and scrambled,
// their documented faults with their log lines, hostile sizes and contents,
// the slots of the grading grid and the .bin writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "camerafile/camerafile.h"
#include "lut/lutfixtures.h"
#include "support/log_capture.h"
#include "ve_common/std_utils/scrambler.h"
#include "ve_cv_core/color/coloradjust.h"
#include "ve_cv_core/color/lutreader.h"

using velmor::ColorAdjust;

namespace {

// Builds the path only. Nothing is created on disk, so tests also use it to name files that must
// be missing.
std::string file(const vetest::camerafile::TempDir& dir, const std::string& name)
{
    return dir.path() + "/" + name;
}

// Scrambles with the default key, the one the readers are expected to undo without being told that
// the content is scrambled.
std::string scrambled(const std::string& plain)
{
    std::string out;
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // cannot stand in a function that returns a string.
    EXPECT_TRUE(VEEncryptor::encryptString(plain, out, VEEncryptor::getDefaultKey()));
    return out;
}

// Searches the messages handed over by this one take(), so a step's log should be asked about
// once. Loops over cases call take() first and drop the result, which keeps a line from the
// previous case from satisfying the next one.
bool logged(LoggerCapture& capture, const std::string& needle)
{
    for (const auto& m : capture.take())
        if (m->text.find(needle) != std::string::npos)
            return true;
    return false;
}

// Builds the 18 bytes that precede the table in a .bin file: the 10-character magic, then type at
// offset 10 and size at offset 14, each as four bytes with the low byte first. The cast to
// unsigned gives negative sizes a defined bit pattern: -3 becomes FD FF FF FF.
std::string binHeader(int type, int size)
{
    std::string s = "Velmor_LUT";
    for (int v : { type, size })
        for (int b = 0; b < 4; ++b)
            s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * b)) & 0xFF));
    return s;
}

// Result of one parseLUT call. The fields start at values no valid file yields, so a test can tell
// an out-parameter the reader left alone from one it set to zero or emptied.
struct Parsed {
    bool ok = false;
    int type = -7, size = -7;
    std::vector<float> table { -7.0f };
};

Parsed parse(const std::string& path)
{
    Parsed p;
    p.ok = velmor::parseLUT(path, p.type, p.size, p.table);
    return p;
}

// Gives each test its own temporary directory and log capture, since GoogleTest constructs a new
// fixture object per test.
class LutFiles : public ::testing::Test {
protected:
    // Writes the bytes under the given name and returns the full path. Tests reuse a name such as
    // t.cube from case to case, so a second call has to replace the earlier content.
    std::string put(const std::string& name, const std::string& bytes)
    {
        const std::string path = file(dir, name);
        EXPECT_TRUE(vetest::camerafile::writeFile(path, bytes));
        return path;
    }
    vetest::camerafile::TempDir dir;
    LoggerCapture capture;
};

} // namespace

// Encodes known tables, writes them and compares what comes back. The upper-case names check that
// the extension is matched without regard to case, and the scrambled files must also log that they
// were decrypted.
TEST_F(LutFiles, ValidFilesOfEveryFormatReadBack)
{
    const std::vector<float> t3 = vetest::makeTestTable3D(5);
    const std::vector<float> t1 = vetest::makeTestTable1D(9);
    struct Case {
        std::string name;
        std::string bytes;
        int type, size;
        const std::vector<float>* table;
        std::string info;
    };
    // The cases point at t3 and t1 instead of copying them, so both tables must outlive this list.
    // In type2.bin the header says type 2, and the reader is expected to report it as type 3.
    const std::vector<Case> cases = {
        { "a.cube", velmor::encodeCubeLUT(3, 5, t3, "five"), 3, 5, &t3, "" },
        { "LUT.CUBE", velmor::encodeCubeLUT(3, 5, t3), 3, 5, &t3, "" },
        { "one.cube", velmor::encodeCubeLUT(1, 9, t1), 1, 9, &t1, "" },
        { "s.cube", scrambled(velmor::encodeCubeLUT(3, 5, t3)), 3, 5, &t3, ".cube LUT decrypted valid." },
        { "a.look", velmor::encodeLookLUT(5, t3), 3, 5, &t3, "" },
        { "a.bin", velmor::encodeVelmorLUT(3, 5, t3), 3, 5, &t3, "" },
        { "one.BIN", velmor::encodeVelmorLUT(1, 9, t1), 1, 9, &t1, "" },
        { "s.bin", scrambled(velmor::encodeVelmorLUT(3, 5, t3)), 3, 5, &t3, ".bin LUT decrypted valid." },
        { "type2.bin", velmor::encodeVelmorLUT(2, 5, t3), 3, 5, &t3, "" },
    };
    for (const Case& c : cases) {
        capture.take();
        const Parsed p = parse(put(c.name, c.bytes));
        ASSERT_TRUE(p.ok) << c.name;
        EXPECT_EQ(p.type, c.type) << c.name;
        EXPECT_EQ(p.size, c.size) << c.name;
        // Must stop the test on a mismatch, as the loop below indexes both tables by the size of
        // the parsed one.
        ASSERT_EQ(p.table.size(), c.table->size()) << c.name;
        // The tolerance allows for .cube values, which pass through decimal text. The .look and
        // .bin tests further down compare exactly.
        for (size_t i = 0; i < p.table.size(); ++i)
            ASSERT_NEAR(p.table[i], (*c.table)[i], 1e-7f) << c.name << " value " << i;
        if (!c.info.empty()) {
            EXPECT_TRUE(logged(capture, c.info)) << c.name;
        }
    }
}

TEST_F(LutFiles, CubeTextForms)
{
    // The corners of a size 2 cube, 2 x 2 x 2 = 8 entries with red changing fastest. Each line is
    // 6 characters long, so substr(6) drops the first entry and leaves seven.
    const std::string eight = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    struct Case {
        std::string name;
        std::string text;
        bool ok;
        std::vector<float> firstValues;
        std::string message;
    };
    // Entries are rescaled by the domain: with a maximum of 2 4 8, the entry 1 1 1 becomes 1/2,
    // 1/4, 1/8. Of two input ranges only the one for the table's own kind counts, so the 1-D table
    // is divided by 4 and not by 2. Equal minimum and maximum in one channel would mean dividing
    // by zero, hence the refusal. Sizes out of range must fail as a wrong length, not as a wrong
    // entry count, so the size is judged before the entries are counted.
    const std::vector<Case> cases = {
        { "size 2, eight entries", "LUT_3D_SIZE 2\n" + eight, true, { 0, 0, 0, 1, 0, 0 }, "" },
        { "lower-case keyword, CRLF, comments", "# c\r\nlut_3d_size 2\r\n" + eight, true, { 0, 0, 0, 1 }, "" },
        { "seven entries", "LUT_3D_SIZE 2\n" + eight.substr(6), false, {}, "incorrect number of LUT entries." },
        { "nine entries", "LUT_3D_SIZE 2\n" + eight + "1 1 1\n", false, {}, "incorrect number of LUT entries." },
        { "size after the first entry", "0 0 0\nLUT_3D_SIZE 2\n" + eight.substr(6), false, {},
            "could not recognize LUT type." },
        { "1-D size 4", "LUT_1D_SIZE 4\n0 0 0\n0.25 0.5 1\n0.5 0.75 1\n1 1 1\n", true, { 0, 0, 0, 0.25f, 0.5f, 1 },
            "" },
        { "domain", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 4 8\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n", true,
            { 0, 0, 0, 0.5f, 0.25f, 0.125f }, "" },
        { "input range of the table's kind",
            "LUT_3D_INPUT_RANGE 0 2\nLUT_1D_INPUT_RANGE 0 4\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n", true,
            { 0, 0, 0, 0.25f, 0.25f, 0.25f }, "" },
        { "zero-width domain", "DOMAIN_MIN 0 0.5 0\nDOMAIN_MAX 1 0.5 1\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n", false, {},
            "empty domain" },
        { "size 1", "LUT_3D_SIZE 1\n0 0 0\n", false, {}, "wrong LUT length." },
        { "negative size", "LUT_3D_SIZE -4\n0 0 0\n", false, {}, "wrong LUT length." },
        { "size 895 with few entries", "LUT_3D_SIZE 895\n" + eight, false, {}, "wrong LUT length." },
        { "size 257", "LUT_3D_SIZE 257\n" + eight, false, {}, "wrong LUT length." },
        { "1-D size 65537", "LUT_1D_SIZE 65537\n0 0 0\n", false, {}, "wrong LUT length." },
        { "size beyond 32 bits", "LUT_3D_SIZE 99999999999\n0 0 0\n", false, {}, "wrong LUT length." },
        { "trailing comment and fourth number, two-number lines skipped",
            "LUT_1D_SIZE 2\n0 0 0 # first\n0.5 0.5\n1 1 1 7\n", true, { 0, 0, 0, 1, 1, 1 }, "" },
        { "no entries", "LUT_3D_SIZE 2\n", false, {}, "incorrect number of LUT entries." },
        { "not a number", "LUT_1D_SIZE 2\n0 0 0\n1 nan 1\n", false, {}, "value out of range." },
        { "keyword without size", "TITLE \"x\"\n0 0 0\n", false, {}, "could not recognize LUT type." },
        { "scrambled garbage", scrambled(std::string(300, '\x11')), false, {}, "could not recognize LUT type." },
        { "empty file", "", false, {}, "could not recognize LUT type." },
    };
    for (const Case& c : cases) {
        capture.take();
        const Parsed p = parse(put("t.cube", c.text));
        EXPECT_EQ(p.ok, c.ok) << c.name;
        if (c.ok) {
            // firstValues may list just the start of the table, so the parsed table has to be at
            // least that long before it is indexed.
            ASSERT_GE(p.table.size(), c.firstValues.size()) << c.name;
            for (size_t i = 0; i < c.firstValues.size(); ++i)
                EXPECT_FLOAT_EQ(p.table[i], c.firstValues[i]) << c.name << " value " << i;
        } else {
            EXPECT_TRUE(logged(capture, c.message)) << c.name;
            EXPECT_EQ(p.type, -7) << c.name; // out-parameters untouched
            // One element is the initial content of Parsed::table, so the reader did not clear or
            // partly fill the caller's vector.
            EXPECT_EQ(p.table.size(), 1u) << c.name;
        }
    }
}

// Derives each faulty file from one valid text by a single edit, so that the expected message can
// be traced to that edit.
TEST_F(LutFiles, LookForms)
{
    const std::vector<float> t = vetest::makeTestTable3D(2);
    const std::string valid = velmor::encodeLookLUT(2, t);
    // Edits a copy, leaving the valid text intact for the next case, and changes the first match
    // only. The EXPECT reports a pattern that no longer occurs in the encoder's output, which
    // would otherwise leave the case testing nothing.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = valid;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    // All data on one line of far more than 1,023 characters.
    std::string oneShort = valid;
    // The searched text is 8 characters long, so the erasure starts 6 characters into the data.
    // Removing 8 digits, one value's worth, keeps the count a multiple of 8, and the file fails on
    // the number of entries instead of on the digit count.
    oneShort.erase(oneShort.find("<data>\"\n") + 8 + 6, 8);
    std::vector<float> nanTable = t;
    // NaN is written as ordinary hex digits, so it passes the character and count checks and is
    // caught only when the value itself is examined.
    nanTable[4] = std::nanf("");
    struct Case {
        std::string name;
        std::string text;
        std::string message; // empty: reads
    };
    // The table holds 2 x 2 x 2 x 3 = 24 values, or 192 digits. Twelve more make 204, which 8 does
    // not divide, while eight more make a well-formed 25th value and fail on the entry count. The
    // LUT tag placed inside the shaders section must not be taken for the real one.
    const std::vector<Case> cases = {
        { "valid", valid, "" },
        { "shaders section skipped", replaced("<look>\n", "<look>\n<shaders>\n<LUT>\n</shaders>\n"), "" },
        { "no root", replaced("<look>", "<lok>"), "missing root element 'look'" },
        { "unclosed shaders", replaced("<look>\n", "<look>\n<shaders>\n"), "wrong xml format." },
        { "no LUT section", replaced("<LUT>", "<lut>"), "missing 'LUT' section." },
        { "size without quotes", replaced("<size>\"2\"", "<size>2"), "wrong 'size'." },
        { "size 300", replaced("<size>\"2\"", "<size>\"300\""), "wrong 'size'." },
        { "size 99999999999999", replaced("<size>\"2\"", "<size>\"99999999999999\""), "wrong 'size'." },
        { "no data block", replaced("<data>", "<dada>"), "missing 'data' block." },
        { "twelve characters", replaced("</data>", "0000803F0000\n</data>"),
            "number of characters in 'data' must be multiple of 8." },
        { "non-hex", replaced("0000", "g000"), "non-hex character found in 'data' block." },
        { "one value too many", replaced("\"</data>", "0000803F\n\"</data>"), "incorrect number of LUT entries." },
        { "one value short", oneShort, "incorrect number of LUT entries." },
        { "not a number", velmor::encodeLookLUT(2, nanTable), "value out of range." },
    };
    for (const Case& c : cases) {
        capture.take();
        const Parsed p = parse(put("t.look", c.text));
        EXPECT_EQ(p.ok, c.message.empty()) << c.name;
        if (c.message.empty()) {
            ASSERT_EQ(p.table.size(), t.size()) << c.name;
            // Exact comparison is right here, because the hex digits carry the bits of each float
            // without rounding.
            for (size_t i = 0; i < t.size(); ++i)
                EXPECT_EQ(p.table[i], t[i]) << c.name << " value " << i;
        } else {
            EXPECT_TRUE(logged(capture, c.message)) << c.name << ": expected \"" << c.message << "\"";
        }
    }
}

// Writes the whole table as one unbroken word, so a reader working through a fixed line buffer
// would lose or split values. 4 x 4 x 4 x 3 = 192 floats at 8 digits each give the 1,536
// characters.
TEST_F(LutFiles, LookLongLinesAreNotCut)
{
    const std::vector<float> t4 = vetest::makeTestTable3D(4);
    std::string text = "<look>\n<LUT>\n<size>\"4\"</size>\n<data>\"\n";
    for (float v : t4) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        char hex[9];
        // Low byte first, as the reader expects: 1.0f has the bits 3F800000 and is written
        // 0000803F. The ninth character of the buffer holds the terminating zero.
        std::snprintf(hex, sizeof(hex), "%02X%02X%02X%02X", u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF, u >> 24);
        text += hex; // one word of 1,536 characters
    }
    text += "\n\"</data>\n</LUT>\n</look>\n";
    const Parsed p = parse(put("long.look", text));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.size, 4);
    EXPECT_EQ(p.table, t4);
}

// Checks that the binary reader refuses a bad header or table with the matching message and leaves
// the caller's size untouched.
TEST_F(LutFiles, BinFaultsAreBoundedAndLogged)
{
    const std::vector<float> t = vetest::makeTestTable3D(3);
    const std::string valid = velmor::encodeVelmorLUT(3, 3, t);
    std::vector<float> nanTable = t;
    nanTable[5] = std::nanf("");
    struct Case {
        std::string name;
        std::string bytes;
        std::string message;
    };
    // The valid file has 18 header bytes and 27 x 3 x 4 = 324 table bytes. Cutting it to 15 bytes
    // ends inside the size field. The cases built with substr(18) keep the real table behind a
    // forged header, so the size alone is at fault. For 895, 3 x 895^3 is 2,150,752,125, just
    // above the largest signed 32-bit value, 2,147,483,647.
    const std::vector<Case> cases = {
        { "truncated table", valid.substr(0, valid.size() - 1), "table cut short" },
        { "header only", binHeader(3, 3), "table cut short" },
        { "header cut", valid.substr(0, 15), "header cut short" },
        { "magic only", "Velmor_LUT", "header cut short" },
        { "empty", "", "could not recognize Velmor header." },
        { "negative size", binHeader(3, -3) + valid.substr(18), "wrong LUT size" },
        { "size 895 (overflowing 3 x N^3 in 32 bits)", binHeader(3, 895) + valid.substr(18), "wrong LUT size" },
        { "size 2^31-1", binHeader(3, 0x7FFFFFFF) + valid.substr(18), "wrong LUT size" },
        { "1-D size 65537", binHeader(1, 65537) + valid.substr(18), "wrong LUT size" },
        { "size 1", binHeader(1, 1) + valid.substr(18), "wrong LUT size" },
        { "not a number", velmor::encodeVelmorLUT(3, 3, nanTable), "value out of range." },
        { "scrambled garbage", scrambled(std::string(100, 'x')), "could not recognize Velmor header." },
        { "garbage", std::string(64, '\x7f'), "could not recognize Velmor header." },
    };
    for (const Case& c : cases) {
        capture.take();
        const Parsed p = parse(put("t.bin", c.bytes));
        EXPECT_FALSE(p.ok) << c.name;
        EXPECT_EQ(p.size, -7) << c.name;
        EXPECT_TRUE(logged(capture, c.message)) << c.name << ": expected \"" << c.message << "\"";
    }
    // Extra bytes after the table are not part of it.
    const Parsed longer = parse(put("t.bin", valid + "tail"));
    // The four added bytes are as long as one more float, and still neither cause a refusal nor
    // enter the table.
    EXPECT_TRUE(longer.ok);
    EXPECT_EQ(longer.table, t);
}

// The reader is chosen by the file's extension and not by its content: the same valid cube text is
// refused under a name with no extension or with an unknown one.
TEST_F(LutFiles, DispatchAndFileFaults)
{
    const std::string cube = velmor::encodeCubeLUT(1, 2, { 0, 0, 0, 1, 1, 1 });
    struct Case {
        std::string path;
        std::string message;
    };
    // The put() calls run while this list is being built, so both files exist before the loop
    // starts. The three missing names are never written, and each known extension must report the
    // failed opening.
    const std::vector<Case> cases = {
        { put("LUT", cube), "Import LUT failed: wrong file format." },
        { put("a.txt", cube), "Import LUT failed: wrong file format." },
        { file(dir, "missing.cube"), "cannot be opened" },
        { file(dir, "missing.bin"), "cannot be opened" },
        { file(dir, "missing.look"), "cannot be opened" },
    };
    for (const Case& c : cases) {
        capture.take();
        EXPECT_FALSE(parse(c.path).ok) << c.path;
        EXPECT_TRUE(logged(capture, c.message)) << c.path;
    }
    // A dot in a folder name is no extension.
    const std::string sub = file(dir, "x.cube");
    // Makes a folder whose name ends in a known extension, so that the last dot of the full path
    // lies before the last slash.
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    EXPECT_FALSE(parse(sub + "/lut").ok);
}

TEST_F(LutFiles, WholeFileHelpersHonourTheirLimits)
{
    const std::string path = put("f.bin", std::string(1000, 'a'));
    std::string out = "kept";
    // The limit is inclusive: 1,000 bytes are refused at 999 and read at 1,000. A refusal returns
    // -1 and must not touch the caller's string.
    EXPECT_EQ(velmor::readFileToBuffer(path, out, 999), -1);
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(logged(capture, "more than the 999 allowed"));
    EXPECT_EQ(velmor::readFileToBuffer(path, out, 1000), 1000);
    EXPECT_EQ(out.size(), 1000u);
    EXPECT_EQ(velmor::readFileToBuffer(file(dir, "none"), out), -1);

    // The last argument chooses between appending and starting over: false replaces what the file
    // held, true adds to its end. That gives abcde after the second call and x after the third.
    EXPECT_TRUE(velmor::writeBufferToFile(file(dir, "w"), "abc", 3, false));
    EXPECT_TRUE(velmor::writeBufferToFile(file(dir, "w"), "de", 2, true));
    EXPECT_EQ(readAll(file(dir, "w")), "abcde");
    EXPECT_TRUE(velmor::writeBufferToFile(file(dir, "w"), "x", 1, false));
    EXPECT_EQ(readAll(file(dir, "w")), "x");
    EXPECT_FALSE(velmor::writeBufferToFile(file(dir, "no/such/folder"), "x", 1, false));
    EXPECT_TRUE(logged(capture, "File error!"));
}

// Eight hex digits are read as four bytes, low byte first: 000000BF becomes the bits BF000000,
// which is -0.5. Either letter case is accepted. A bad digit or a seven-digit text returns false
// and leaves the output at its earlier value, 42.
TEST(LutHex, EightDigitsMakeOneFloat)
{
    struct Case {
        const char* text;
        bool ok;
        float value;
    };
    const Case cases[] = { { "0000803F", true, 1.0f }, { "0000803f", true, 1.0f }, { "00000000", true, 0.0f },
        { "000000BF", true, -0.5f }, { "0000G03F", false, 0 }, { "0000803", false, 0 }, { "x000803F", false, 0 } };
    for (const Case& c : cases) {
        float out = 42.0f;
        EXPECT_EQ(velmor::hexasciitofloat(out, c.text), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 42.0f) << c.text;
    }
}

// ---- slots -------------------------------------------------------------------

class LutSlots : public LutFiles {
protected:
    // Initialises the grid before each test body, so both slots start out empty.
    void SetUp() override { grid.init(false); }
    ColorAdjust grid;
};

// setLUT only checks and records the path and raises the slot's changed flag; processLUT does the
// reading. A rejected call must leave the flag down, or the next processLUT would act on it.
TEST_F(LutSlots, PathChecks)
{
    const std::string cube = put("a.cube", velmor::encodeCubeLUT(3, 2, vetest::makeTestTable3D(2)));
    grid.setLUT(cube, static_cast<ColorAdjust::importlut_type>(2));
    EXPECT_TRUE(logged(capture, "Import LUT failed: wrong type."));
    grid.setLUT("", ColorAdjust::LUT_TECH);
    EXPECT_TRUE(logged(capture, "Import LUT failed: null file path."));
    EXPECT_FALSE(grid.lut_tech_changed);

    std::string longPath = dir.path() + "/";
    // Fills the name with letters so that folder, slash and the 5 characters of .cube add up to
    // exactly 1,023, the longest path accepted here. One more character is refused. No such file
    // is created, which shows that setLUT does not open it.
    longPath += std::string(1023 - longPath.size() - 5, 'l') + ".cube";
    ASSERT_EQ(longPath.size(), 1023u);
    grid.setLUT(longPath, ColorAdjust::LUT_TECH);
    EXPECT_TRUE(grid.lut_tech_changed);
    EXPECT_EQ(grid.lut_tech_path, longPath);
    grid.setLUT(longPath + "x", ColorAdjust::LUT_CREATE);
    EXPECT_TRUE(logged(capture, "Import LUT failed: file path too long."));
    EXPECT_FALSE(grid.lut_create_changed);
}

// Follows a slot from selection through loading to emptying. processLUT also stores the strength
// it is given, and loading the technical slot must leave the creative one at type 0.
TEST_F(LutSlots, LoadsOnceAndEmptiesOnNone)
{
    const std::vector<float> t = vetest::makeTestTable3D(2);
    const std::string path = put("a.cube", velmor::encodeCubeLUT(3, 2, t));
    grid.setLUT(path, ColorAdjust::LUT_TECH);
    EXPECT_TRUE(grid.processLUT(0.7f));
    EXPECT_FLOAT_EQ(grid.lut_strength, 0.7f);
    EXPECT_EQ(grid.lut_tech_type, 3);
    EXPECT_EQ(grid.lut_tech_size, 2);
    EXPECT_EQ(grid.lut_tech_table, t);
    EXPECT_EQ(grid.lut_create_type, 0);

    // The same path again: not read again (the file changed on disk meanwhile).
    put("a.cube", velmor::encodeCubeLUT(1, 2, { 0, 0, 0, 1, 1, 1 }));
    grid.setLUT(path, ColorAdjust::LUT_TECH);
    // The flag stays down for a path the slot already holds, so the type remains 3 although the
    // file on disk is now 1-D.
    EXPECT_FALSE(grid.lut_tech_changed);
    EXPECT_TRUE(grid.processLUT(1.0f));
    EXPECT_EQ(grid.lut_tech_type, 3);

    for (const char* none : { "None", "reset" }) {
        // Selected and processed again ahead of each word, since None leaves the slot empty and
        // reset would otherwise be tried on a slot with nothing in it.
        grid.setLUT(path, ColorAdjust::LUT_TECH);
        grid.processLUT(1.0f);
        grid.setLUT(none, ColorAdjust::LUT_TECH);
        EXPECT_TRUE(grid.processLUT(1.0f)) << none;
        EXPECT_EQ(grid.lut_tech_type, 0) << none;
        EXPECT_EQ(grid.lut_tech_size, 0) << none;
        EXPECT_TRUE(grid.lut_tech_table.empty()) << none;
    }
}

TEST_F(LutSlots, FailedReadEmptiesTheSlotAndReportsFailure)
{
    const std::string good = put("good.cube", velmor::encodeCubeLUT(3, 2, vetest::makeTestTable3D(2)));
    grid.setLUT(good, ColorAdjust::LUT_TECH);
    ASSERT_TRUE(grid.processLUT(1.0f));

    // A missing file: the slot must not keep the old table under the new path.
    grid.setLUT(file(dir, "missing.cube"), ColorAdjust::LUT_TECH);
    EXPECT_FALSE(grid.processLUT(1.0f));
    EXPECT_EQ(grid.lut_tech_type, 0);
    EXPECT_TRUE(grid.lut_tech_table.empty());
    // Clearing the path matters as much as clearing the table: a path still held would count as
    // already loaded, and selecting the repaired file later would not read it.
    EXPECT_TRUE(grid.lut_tech_path.empty());
    EXPECT_TRUE(logged(capture, "technical LUT slot emptied"));

    // Technical fails, creative reads: the call still reports the failure.
    const std::string bad = put("bad.cube", "LUT_3D_SIZE 2\n0 0 0\n");
    grid.setLUT(bad, ColorAdjust::LUT_TECH);
    grid.setLUT(good, ColorAdjust::LUT_CREATE);
    // One call handles both slots. A failure in the technical slot must neither keep the creative
    // one from loading nor be hidden by its success.
    EXPECT_FALSE(grid.processLUT(1.0f));
    EXPECT_EQ(grid.lut_create_type, 3);
    EXPECT_EQ(grid.lut_tech_type, 0);

    // Once the file is repaired, selecting the same path reads it.
    put("bad.cube", velmor::encodeCubeLUT(1, 2, { 0, 0, 0, 1, 1, 1 }));
    grid.setLUT(bad, ColorAdjust::LUT_TECH);
    EXPECT_TRUE(grid.processLUT(1.0f));
    EXPECT_EQ(grid.lut_tech_type, 1);
}

// Saves a loaded slot in plain and scrambled form and reads both back. An empty slot has nothing
// to write and must be refused with a log line.
TEST_F(LutSlots, SaveBinaryRoundTrips)
{
    EXPECT_FALSE(grid.saveLUTBinary(file(dir, "none.bin"), ColorAdjust::LUT_TECH, false));
    EXPECT_TRUE(logged(capture, "saveLUTBinary failed"));

    const std::vector<float> t = vetest::makeTestTable3D(4);
    // A .look source keeps the exact bits of the table, so the saved files can be compared with t
    // without a tolerance.
    grid.setLUT(put("a.look", velmor::encodeLookLUT(4, t)), ColorAdjust::LUT_CREATE);
    ASSERT_TRUE(grid.processLUT(1.0f));
    for (bool scramble : { false, true }) {
        const std::string out = file(dir, scramble ? "s.bin" : "p.bin");
        ASSERT_TRUE(grid.saveLUTBinary(out, ColorAdjust::LUT_CREATE, scramble));
        const std::string bytes = readAll(out);
        // 18 header bytes plus 192 floats of 4 bytes make 786, in both forms: scrambling must not
        // change the length.
        EXPECT_EQ(bytes.size(), 18 + 4 * t.size());
        // The magic must be readable in the plain file and must not be in the scrambled one, which
        // proves that the flag took effect.
        EXPECT_EQ(bytes.compare(0, 10, "Velmor_LUT") == 0, !scramble);
        const Parsed p = parse(out);
        ASSERT_TRUE(p.ok) << scramble;
        EXPECT_EQ(p.type, 3);
        EXPECT_EQ(p.size, 4);
        EXPECT_EQ(p.table, t);
    }
}
