/*
 * Checks Rig with its cameras: saving to XML and to text lines, reading both back, refusing broken
 * input, and posing the cameras with setRsTs and rectify. File tests work in a temporary directory
 * and often reuse one path, so a write has to be closed before the next load. Several failure
 * tests begin with a filled rig, which shows whether a failed read keeps the old cameras, clears
 * them or leaves those read so far. A rig needs num_cams to agree with cams, so tests that fill
 * cams by hand set the count themselves.
 */
#include "ve_cv_core/camera/rig.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <QTemporaryDir>

#include <fstream>
#include <iterator>
#include <sstream>

using velmor::opencv::Camera;
using velmor::opencv::Rig;

namespace {

// Builds a camera turned by yawDeg about the y axis; at 180 R is diag(-1, 1, -1) up to rounding. K
// has more digits than a float holds and the coefficients go down to 1e-13, so a writer that
// prints too few digits fails the exact comparisons.
Camera lens(double yawDeg, double tx, Camera::LensFlip flip)
{
    Camera c;
    c.width = 2880;
    c.height = 2880;
    c.skew = 0.0;
    c.set_KD(cv::Matx33d(801.123456789, 0.25, 1440.0625, 0, 799.987654321, 1441.1, 0, 0, 1),
        cv::Vec4d(1e-5, -3.25e-7, 1.5e-9, -7e-12), cv::Vec4d(-1e-5, 3e-7, -2e-9, 1e-13));
    const double a = yawDeg * M_PI / 180;
    c.set_RT(
        cv::Matx33d(std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)), cv::Vec3d(tx, 0.001, -0.0025));
    c.fov = 201.5;
    c.lens_flip = flip;
    c.distortion_type = Camera::NO_DISTORTION;
    return c;
}

Rig twoLensRig()
{
    Rig r;
    // The two lenses face opposite ways and differ in flip and lens type, so settings that are
    // swapped or shared between cameras show up.
    r.cams = { lens(0, 0.015, Camera::NO_FLIP), lens(180, -0.015, Camera::AROUND_Y) };
    r.cams[1].lens_type = Camera::RECTILINEAR;
    r.num_cams = 2;
    // The markup characters have to be escaped on saving and restored on loading, or the XML would
    // no longer parse.
    r.info = "dual fisheye <test> & co";
    return r;
}

// Intrinsics, sizes and choices must match to the last bit. R, T and C get a tolerance, since a
// pose may pick up rounding when the rig has a rotation.
void expectNear(const Camera& a, const Camera& b, double tol)
{
    EXPECT_EQ(a.fx, b.fx);
    EXPECT_EQ(a.fy, b.fy);
    EXPECT_EQ(a.cx, b.cx);
    EXPECT_EQ(a.cy, b.cy);
    EXPECT_EQ(a.fov, b.fov);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.lens_type, b.lens_type);
    EXPECT_EQ(a.lens_flip, b.lens_flip);
    EXPECT_EQ(a.distortion_type, b.distortion_type);
    EXPECT_EQ(a.K, b.K);
    EXPECT_EQ(a.D, b.D); // small coefficients keep every digit
    EXPECT_EQ(a.Dinv, b.Dinv);
    EXPECT_LE(cv::norm(a.R - b.R, cv::NORM_INF), tol);
    EXPECT_LE(cv::norm(a.T - b.T, cv::NORM_INF), tol);
    EXPECT_LE(cv::norm(a.C - b.C, cv::NORM_INF), tol);
}

TEST(RigXml, SaveThenLoadGivesTheSameRig)
{
    QTemporaryDir dir;
    // Once without and once with a rotation about all three axes. The file carries rig_rotation
    // next to the cameras, and loading has to return both the angles and the poses from before the
    // save.
    for (const cv::Vec3d& rot : { cv::Vec3d(0, 0, 0), cv::Vec3d(10, -20.5, 33) }) {
        Rig r = twoLensRig();
        r.rig_rotation = rot;
        const std::string path = dir.filePath("rig.xml").toStdString();
        ASSERT_TRUE(r.save(path));
        Rig back;
        ASSERT_TRUE(back.load(path));
        ASSERT_EQ(back.num_cams, 2);
        EXPECT_EQ(back.info, r.info);
        EXPECT_EQ(back.rig_rotation, rot);
        for (int i = 0; i < 2; ++i)
            expectNear(back.cams[i], r.cams[i], 1e-12);
        // Saving and loading again does not rotate the cameras once more.
        ASSERT_TRUE(back.save(path));
        // Compared with the first rig r and not with back, so the errors of both passes together
        // must stay within 1e-12.
        Rig again;
        ASSERT_TRUE(again.load(path));
        for (int i = 0; i < 2; ++i)
            expectNear(again.cams[i], r.cams[i], 1e-12);
    }
}

TEST(RigXml, WrittenLayout)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("rig.xml").toStdString();
    ASSERT_TRUE(twoLensRig().save(path));
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // With 0 as start position rfind can match only at the very beginning, so nothing may come
    // before the declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
    EXPECT_NE(text.find("\n\t<info>"), std::string::npos);
    EXPECT_NE(text.find("\n\t\t<camera type=\"opencv-fisheye\" fx="), std::string::npos);
    EXPECT_NE(text.find("flip=\"y\" distortion=\"no\""), std::string::npos);
    EXPECT_LT(text.find("<info>"), text.find("<rig_rotation>"));
    EXPECT_LT(text.find("<rig_rotation>"), text.find("<cameras>"));
    EXPECT_LT(text.find("<Dinv>"), text.find("<R>"));
    EXPECT_LT(text.find("<t>"), text.find("<c>"));

    Rig empty;
    ASSERT_TRUE(empty.save(path));
    Rig back;
    EXPECT_FALSE(back.load(path)); // no cameras element
}

std::string writeFile(const QTemporaryDir& dir, const char* name, const std::string& text)
{
    const std::string p = dir.filePath(name).toStdString();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so the returned path can be loaded at once. An existing file of that name is replaced.
    std::ofstream(p) << text;
    return p;
}

TEST(RigXml, DefaultsAndChoices)
{
    QTemporaryDir dir;
    // The first camera has the bare minimum, the second another element name and unusable optional
    // values, the third an empty c. All give the intrinsics, skew and K, because load fails on a
    // camera without skew or K, as BrokenFilesFailCleanly shows.
    const std::string p = writeFile(dir, "min.xml",
        "<rig><cameras>"
        "<camera type=\"OpenCV-Fisheye\" fx=\" 500 \" fy=\"500\" cx=\"1\" cy=\"2\" skew=\"0\">"
        "<K>500, 0, 1, 0, 500, 2, 0, 0, 1</K></camera>"
        "<lens type=\"opencv-fisheye\" fx=\"1\" fy=\"1\" cx=\"1\" cy=\"1\" skew=\"0\" "
        "fov=\"abc\" w=\"1.5\"><K>1</K><t>1, 2, 3</t><c>4, 5, 6, 7</c></lens>"
        "<camera fx=\"1\" fy=\"1\" cx=\"1\" cy=\"1\" skew=\"0\"><K>1</K><t>1, 2, 3</t><c></c>"
        "</camera></cameras></rig>");
    Rig r;
    ASSERT_TRUE(r.load(p));
    ASSERT_EQ(r.num_cams, 3);
    const Camera& a = r.cams[0];
    EXPECT_EQ(a.lens_type, Camera::RECTILINEAR); // type differs in letter case
    // Blanks around a number are accepted, while trailing letters, as in fx="1x", make the load
    // fail. An optional value such as fov="abc" only falls back to its default.
    EXPECT_EQ(a.fx, 500);
    EXPECT_EQ(a.fov, 180);
    EXPECT_EQ(a.width, -1);
    EXPECT_EQ(a.height, -1);
    EXPECT_EQ(a.lens_flip, Camera::NO_FLIP);
    EXPECT_EQ(a.distortion_type, Camera::THETA_DISTORTION);
    EXPECT_EQ(a.D, cv::Vec4d(0, 0, 0, 0));
    EXPECT_EQ(a.R, cv::Matx33d::eye());
    EXPECT_EQ(a.T, cv::Vec3d(0, 0, 0));
    EXPECT_EQ(a.C, cv::Vec3d(0, 0, 0));
    // Any child name is a camera; c wins over t; bad fov and w take defaults.
    EXPECT_EQ(r.cams[1].lens_type, Camera::FTHETA);
    EXPECT_EQ(r.cams[1].fov, 180);
    EXPECT_EQ(r.cams[1].width, -1);
    EXPECT_EQ(r.cams[1].C, cv::Vec3d(4, 5, 6));
    // T is -(R * C), with R the identity because the element has none. The fourth entry of c, 7,
    // is dropped.
    EXPECT_EQ(r.cams[1].T, cv::Vec3d(-4, -5, -6));
    EXPECT_EQ(r.cams[1].K(0, 0), 1);
    EXPECT_EQ(r.cams[1].K(1, 1), 0); // missing list entries are 0
    // An empty c falls back to t.
    EXPECT_EQ(r.cams[2].T, cv::Vec3d(1, 2, 3));
    EXPECT_EQ(r.cams[2].C, cv::Vec3d(-1, -2, -3));
}

TEST(RigXml, BrokenFilesFailCleanly)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        const char* text;
        // Cameras left when load fails after finding the rig element: the old ones are gone and
        // those read before the fault stay, such as 1 for nok.xml, whose second camera has no K.
        // The first two cases fail earlier and do not use this value.
        int camsAfter;
    } cases[] = {
        { "malformed.xml", "<rig><cameras><camera", 0 },
        { "norig.xml", "<other/>", 0 },
        { "nocameras.xml", "<rig><info>x</info></rig>", 0 },
        { "nok.xml",
            "<rig><cameras><camera fx=\"1\" fy=\"1\" cx=\"1\" cy=\"1\" skew=\"0\"><K>1</K></camera>"
            "<camera fx=\"1\" fy=\"1\" cx=\"1\" cy=\"1\" skew=\"0\"/></cameras></rig>",
            1 },
        { "badnumber.xml",
            "<rig><cameras><camera fx=\"1x\" fy=\"1\" cx=\"1\" cy=\"1\" skew=\"0\"><K>1</K></camera>"
            "</cameras></rig>",
            0 },
        { "noattr.xml", "<rig><cameras><camera fx=\"1\" fy=\"1\" cx=\"1\" cy=\"1\"><K>1</K></camera></cameras></rig>",
            0 },
    };
    for (const auto& tc : cases) {
        Rig r = twoLensRig();
        EXPECT_FALSE(r.load(writeFile(dir, tc.name, tc.text))) << tc.name;
        // Must hold even after a failure, or a loop up to num_cams would run past the end of cams.
        EXPECT_EQ(r.num_cams, static_cast<int>(r.cams.size())) << tc.name;
        if (std::string(tc.name) == "malformed.xml" || std::string(tc.name) == "norig.xml")
            EXPECT_EQ(r.num_cams, 2) << tc.name; // nothing read, nothing changed
        else
            EXPECT_EQ(r.num_cams, tc.camsAfter) << tc.name;
    }
    // Deep nesting is refused before the recursive parser sees it.
    std::string deep = "<rig>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    Rig d = twoLensRig();
    EXPECT_FALSE(d.load(writeFile(dir, "deep.xml", deep)));
    EXPECT_EQ(d.num_cams, 2);
    // Nesting hidden from a naive count: tags that look self-closing through a
    // quoted "/>", and end tags inside a comment or CDATA that look like closing.
    const int levels = 200000;
    std::string quoted = "<rig>";
    std::string commented = "<rig><!--";
    std::string cdata = "<rig><a><![CDATA[";
    for (int i = 0; i < levels; ++i) {
        quoted += "<a x=\"/>\">";
        commented += "</a>";
        cdata += "</a>";
    }
    commented += "-->";
    cdata += "]]></a>";
    for (int i = 0; i < levels; ++i) {
        commented += "<a>";
        cdata += "<a>";
    }
    // The pairs hold references, so these strings of more than a megabyte are not copied. The
    // strings outlive the loop.
    for (const auto& [name, text] : { std::pair<const char*, const std::string&> { "quoted.xml", quoted },
             { "commented.xml", commented }, { "cdata.xml", cdata } }) {
        Rig hidden = twoLensRig();
        EXPECT_FALSE(hidden.load(writeFile(dir, name, text))) << name;
        EXPECT_EQ(hidden.num_cams, 2) << name;
    }
    // Quoted '>' and comments in an ordinary rig file do not disturb the count.
    Rig saved = twoLensRig();
    const std::string path = dir.filePath("roundtrip.xml").toStdString();
    ASSERT_TRUE(saved.save(path));
    std::string text;
    {
        std::ifstream in(path);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The first "<rig" is the root, as <rig_rotation> comes inside it. The note goes right before
    // the root because nothing may precede the XML declaration. Counting its two </rig> would
    // start the depth at -2.
    const size_t rigTag = text.find("<rig");
    ASSERT_NE(rigTag, std::string::npos);
    text.insert(rigTag, "<!-- </rig></rig> a note with > and < -->");
    Rig annotated;
    EXPECT_TRUE(annotated.load(writeFile(dir, "annotated.xml", text)));
    EXPECT_EQ(annotated.num_cams, 2);

    Rig r;
    EXPECT_FALSE(r.load(dir.filePath("missing.xml").toStdString()));
    // save does not create missing directories, so it has to report the failure.
    EXPECT_FALSE(r.save(dir.filePath("no/such/dir/rig.xml").toStdString()));
}

TEST(RigText, RoundTripAndDamagedLines)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("rig.txt").toStdString();
    Rig r = twoLensRig();
    ASSERT_TRUE(r.saveTxt(path));
    std::ifstream in(path);
    std::string l1, l2, l3;
    std::getline(in, l1);
    std::getline(in, l2);
    // Two cameras give exactly two lines, so a third read must fail.
    EXPECT_FALSE(std::getline(in, l3));
    EXPECT_EQ(l1[0], '1');
    EXPECT_EQ(l2[0], '2');
    // 1 index digit, 264 hex digits and 2 check digits.
    EXPECT_EQ(l1.size(), 267u);
    Rig back;
    ASSERT_TRUE(back.loadTxt(path));
    EXPECT_EQ(back.num_cams, 2);
    EXPECT_EQ(back.cams[1].lens_flip, Camera::AROUND_Y);
    EXPECT_EQ(back.cams[0].width, 2880);

    // A damaged line is reported; the other camera is still read.
    std::string bad = l2;
    // 'g' is not a hex digit, and character 40 lies inside the record, which spans 1 to 264. The
    // intact first line is written with a CRLF end, so that is covered as well.
    bad[40] = 'g';
    std::ofstream(path) << l1 << "\r\n" << bad << "\n";
    Rig damaged;
    EXPECT_FALSE(damaged.loadTxt(path));
    // The damaged line keeps its slot, so a camera's position in cams still matches its line.
    EXPECT_EQ(damaged.num_cams, 2);
    EXPECT_EQ(damaged.cams[0].width, 2880);

    // A file past the XML rig's size limit is refused before it is read,
    // even when its first lines are a good rig (blank lines pad it out).
    {
        // Has to be alive when loadTxt runs in order to catch the message, which ties the failure
        // to the refusal of the whole file.
        LoggerCapture log;
        const std::string padded = dir.filePath("padded.txt").toStdString();
        {
            // Binary mode keeps each '\n' at one byte, so 65 blocks of 1 << 20 add 65 MiB. The
            // inner scope closes the stream, so the full size is on disk before loadTxt looks at
            // the file.
            std::ofstream out(padded, std::ios::binary);
            out << l1 << '\n' << l2 << '\n';
            const std::string blank(1 << 20, '\n');
            for (int i = 0; i < 65; ++i)
                out << blank;
        }
        Rig oversized = twoLensRig();
        EXPECT_FALSE(oversized.loadTxt(padded));
        // Unlike load on malformed XML, loadTxt drops the old cameras when it refuses a file.
        EXPECT_EQ(oversized.num_cams, 0);
        EXPECT_TRUE(log.saw("is not a rig file"));
    }

    Rig none;
    EXPECT_FALSE(none.loadTxt(dir.filePath("missing.txt").toStdString()));
    EXPECT_EQ(none.num_cams, 0);
    // No lines at all is a valid empty rig. One unreadable line gives false but still counts as a
    // camera.
    EXPECT_TRUE(none.fromString({}));
    EXPECT_FALSE(none.fromString({ "1abc" }));
    EXPECT_EQ(none.num_cams, 1);
}

TEST(RigGeometry, SetRsTsRecentres)
{
    Rig r;
    r.cams.resize(2);
    r.num_cams = 2;
    // The single pose places camera 1 relative to camera 0. The centres are then 0 and -0.1 in x
    // with a mean of -0.05; subtracting it gives 0.05 and -0.05, and T is -C because R is the
    // identity.
    r.setRsTs({ cv::Matx33d::eye() }, { cv::Vec3d(0.1, 0, 0) });
    EXPECT_EQ(r.cams[0].R, cv::Matx33d::eye());
    EXPECT_NEAR(r.cams[0].T[0], -0.05, 1e-15);
    EXPECT_NEAR(r.cams[1].T[0], 0.05, 1e-15);
    EXPECT_NEAR(r.cams[0].C[0], 0.05, 1e-15);
    EXPECT_NEAR(r.cams[1].C[0], -0.05, 1e-15);
    EXPECT_NEAR(cv::norm(r.rig_center()), 0, 1e-15);

    // Base rotation +90° about z for camera 0.
    r.base_rotation = 1;
    // Setting the field moves nothing by itself; setRsTs applies it, so the poses have to be given
    // again.
    r.setRsTs({ cv::Matx33d::eye() }, { cv::Vec3d(0.1, 0, 0) });
    EXPECT_NEAR(r.cams[0].R(0, 1), -1, 1e-7);
    EXPECT_NEAR(r.cams[0].R(1, 0), 1, 1e-7);

    // Too few relative poses: refused, nothing changes.
    Rig three = r;
    three.cams.resize(3);
    // Three cameras need two relative poses, one for each camera after the first. The count must
    // be raised before the copy below, as copying a rig takes only the first num_cams cameras.
    three.num_cams = 3;
    const Rig before = three;
    three.setRsTs({ cv::Matx33d::eye() }, { cv::Vec3d(0.1, 0, 0) });
    EXPECT_TRUE(three == before);
    three.setKsDs({}, {}, {});
    EXPECT_TRUE(three == before);
}

TEST(RigGeometry, RectifyAndCentres)
{
    Rig single;
    single.cams = { lens(10, 0.1, Camera::NO_FLIP) };
    single.num_cams = 1;
    const Rig s0 = single;
    // A single camera has no second centre to align with, so rectify leaves it exactly as it was.
    single.rectify(true);
    EXPECT_TRUE(single == s0);
    EXPECT_EQ(Rig().rig_center(), cv::Vec3d(0, 0, 0));

    // Back-to-back pair slightly tilted: after rectify camera 0 looks along
    // its old axis, the centres stay and all rotations stay orthonormal.
    Rig r = twoLensRig();
    const std::vector<cv::Vec3d> c0 = r.centers();
    // R maps rig to camera coordinates, so its third row is the camera's viewing axis expressed in
    // the rig.
    const cv::Vec3d z0(r.cams[0].R(2, 0), r.cams[0].R(2, 1), r.cams[0].R(2, 2));
    r.rectify(true);
    const std::vector<cv::Vec3d> c1 = r.centers();
    for (int i = 0; i < 2; ++i) {
        // rectify may turn cameras but not move them, so T has to follow the new R as -(R * C). A
        // stale T would shift the centre.
        EXPECT_LT(cv::norm(c0[i] - c1[i]), 1e-12);
        EXPECT_LT(cv::norm(r.cams[i].R * r.cams[i].R.t() - cv::Matx33d::eye(), cv::NORM_INF), 1e-9);
    }
    const cv::Vec3d z1(r.cams[0].R(2, 0), r.cams[0].R(2, 1), r.cams[0].R(2, 2));
    EXPECT_LT(cv::norm(z0 - z1), 1e-9);

    // All centres on one line through P: no normal, nothing changes.
    Rig line;
    // All three have the same pose, so their centres fall on one point, (0, -0.001, 0.0025), and
    // span no plane.
    line.cams = { lens(0, 0, Camera::NO_FLIP), lens(0, 0, Camera::NO_FLIP), lens(0, 0, Camera::NO_FLIP) };
    line.num_cams = 3;
    const Rig l0 = line;
    line.rectify(false);
    EXPECT_TRUE(line == l0);
}

TEST(RigValue, CopyAndEquality)
{
    Rig a = twoLensRig();
    a.params[3] = 7;
    a.Rs = { cv::Matx33d::eye() };
    Rig b = a;
    EXPECT_TRUE(a == b);
    b.info = "other"; // not compared
    // Ts is left out of == just like info, whereas flag below takes part.
    b.Ts = { cv::Vec3d(1, 1, 1) };
    EXPECT_TRUE(a == b);
    b.flag = true;
    EXPECT_TRUE(a != b);
    // Only the first num_cams cameras are copied and compared.
    Rig c = a;
    // This third camera lies past num_cams, which is still 2: == skips it and the copy d drops it.
    // Adding to cams without raising the count therefore loses the camera on the next copy.
    c.cams.push_back(lens(90, 0, Camera::NO_FLIP));
    EXPECT_TRUE(c == a);
    Rig d = c;
    EXPECT_EQ(d.cams.size(), 2u);
}

} // namespace
