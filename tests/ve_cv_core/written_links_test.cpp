// The files the studio makes under a name in a folder of the user's (rig and
// calibration files, LUT exports, stills, whatever goes through the shared
// stream and fopen helpers) are written beside the name and renamed over it:
// a symbolic link at the name is replaced, never written through. Each
// writer meets each link attack; the file at the name reads back whole, and
// what the link named is as it was.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/log_capture.h"
#include "support/rigs/two_lens_rig.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_common/std_utils/regularfile.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/color/lutreader.h"
#include "ve_cv_core/utils/files.h"
#include "ve_cv_core/utils/match_drawing.h"

namespace {

using namespace velmor;

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

mode_t kindAt(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The names in `folder` but "." and "..".
int entriesIn(const std::string& folder)
{
    int n = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
        ::closedir(dir);
    }
    return n;
}

using vetest::twoLensRig;

cv::Mat picture()
{
    cv::Mat image(12, 20, CV_8UC3);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(9 * x), uchar(17 * y), uchar(5 * (x + y)));
    return image;
}

const std::string kPayload = std::string("LUT_3D_SIZE 2\n\0binary\xff tail", 27) + std::string(70000, 'q');

struct Writer {
    const char* name;
    const char* fileName;
    std::function<bool(const std::string&)> write;
    // Whether the file at the name holds the whole of what was written.
    std::function<bool(const std::string&)> readsBack;
};

bool holdsPayload(const std::string& p)
{
    return contentOf(p) == kPayload;
}

const Writer kWriters[] = {
    { "output stream", "a.bin",
        [](const std::string& p) {
            const auto out = FileStream::getOutputFileStream(p);
            if (!out)
                return false;
            out->write(kPayload.data(), std::streamsize(kPayload.size()));
            return FileStream::finish(out);
        },
        holdsPayload },
    { "output stream released", "b.bin",
        [](const std::string& p) {
            const auto out = FileStream::getOutputFileStreamStr(p);
            out->write(kPayload.data(), std::streamsize(kPayload.size()));
            return out->good();
        },
        holdsPayload },
    { "output stream closed by its writer", "e.bin",
        [](const std::string& p) {
            const auto out = FileStream::getOutputFileStream(p);
            if (!out)
                return false;
            out->write(kPayload.data(), std::streamsize(kPayload.size()));
            out->close();
            return !out->fail();
        },
        holdsPayload },
    { "fopen for writing", "c.bin",
        [](const std::string& p) {
            FILE* f = nullptr;
            fopenwb(&f, p);
            if (!f)
                return false;
            const bool put = std::fwrite(kPayload.data(), 1, kPayload.size(), f) == kPayload.size();
            return std::fclose(f) == 0 && put;
        },
        holdsPayload },
    { "whole-file write", "d.bin",
        [](const std::string& p) { return writeBytesToFile(p, kPayload.data(), kPayload.size(), false); },
        holdsPayload },
    { "LUT export", "grade.cube",
        [](const std::string& p) { return writeBufferToFile(p, kPayload.data(), int64_t(kPayload.size()), false); },
        holdsPayload },
    { "text rig", "rig.txt", [](const std::string& p) { return twoLensRig().saveTxt(p); },
        [](const std::string& p) {
            opencv::Rig rig;
            return rig.loadTxt(p) && rig.num_cams == 2 && rig.cams[1].fx == 802.5;
        } },
    { "XML rig", "refined.xml", [](const std::string& p) { return twoLensRig().save(p); },
        [](const std::string& p) {
            opencv::Rig rig;
            return rig.load(p) && rig.num_cams == 2 && rig.cams[1].fx == 802.5;
        } },
    { "flow field", "flow.flo",
        [](const std::string& p) {
            cv::Mat_<cv::Point2f> flow(3, 5);
            for (int y = 0; y < flow.rows; ++y)
                for (int x = 0; x < flow.cols; ++x)
                    flow(y, x) = cv::Point2f(0.25f * x, -1.5f * y);
            return opencv::writeFlow(flow, p);
        },
        [](const std::string& p) {
            cv::Mat_<cv::Point2f> flow;
            return opencv::readFlow(flow, p) && flow.rows == 3 && flow.cols == 5 && flow(2, 4) == cv::Point2f(1, -3);
        } },
    { "still", "shot.png", [](const std::string& p) { return opencv::writeImage(p, picture()); },
        [](const std::string& p) {
            const cv::Mat back = opencv::readImage(p, cv::IMREAD_COLOR);
            return back.size() == picture().size() && cv::norm(back, picture(), cv::NORM_INF) == 0;
        } },
};

struct Attack {
    const char* name;
    // Puts the link at `at`; what it names is made in `outside`.
    std::function<void(const std::string& at, const std::string& outside)> plant;
    // Whether what the link named is as it was.
    std::function<bool(const std::string& outside)> untouched;
};

const std::string kUsersText = "the user's own notes\n";

const Attack kAttacks[] = {
    { "link to a file outside",
        [](const std::string& at, const std::string& outside) {
            writeText(outside + "/notes.txt", kUsersText);
            ASSERT_EQ(::symlink((outside + "/notes.txt").c_str(), at.c_str()), 0);
        },
        [](const std::string& outside) { return contentOf(outside + "/notes.txt") == kUsersText; } },
    { "dangling link",
        [](const std::string& at, const std::string& outside) {
            ASSERT_EQ(::symlink((outside + "/made.txt").c_str(), at.c_str()), 0);
        },
        [](const std::string& outside) { return kindAt(outside + "/made.txt") == 0; } },
    { "link to a full device",
        [](const std::string& at, const std::string&) { ASSERT_EQ(::symlink("/dev/full", at.c_str()), 0); },
        [](const std::string&) { return kindAt("/dev/full") == S_IFCHR; } },
    { "link to a named pipe",
        [](const std::string& at, const std::string& outside) {
            ASSERT_EQ(::mkfifo((outside + "/pipe").c_str(), 0600), 0);
            ASSERT_EQ(::symlink((outside + "/pipe").c_str(), at.c_str()), 0);
        },
        [](const std::string& outside) { return kindAt(outside + "/pipe") == S_IFIFO; } },
};

TEST(WrittenBesideTheName, NoWriterWritesThroughALinkAtItsName)
{
    LoggerCapture log;
    for (const Attack& attack : kAttacks) {
        for (const Writer& writer : kWriters) {
            SCOPED_TRACE(std::string(writer.name) + ", " + attack.name);
            QTemporaryDir folder, outside;
            ASSERT_TRUE(folder.isValid() && outside.isValid());
            const std::string path = folder.path().toStdString() + "/" + writer.fileName;
            const std::string away = outside.path().toStdString();
            attack.plant(path, away);
            ASSERT_EQ(kindAt(path), S_IFLNK);
            EXPECT_TRUE(writer.write(path));
            EXPECT_TRUE(attack.untouched(away)) << "written through the link";
            // Read back only once known a file: a link to a device would be read for good.
            ASSERT_EQ(kindAt(path), S_IFREG) << "the link was not replaced by the file";
            EXPECT_TRUE(writer.readsBack(path));
            // Nothing else is left beside the name: the file's own folder went.
            EXPECT_EQ(entriesIn(folder.path().toStdString()), 1);
        }
    }
}

// A folder that is itself a link the user chose is written into: the file
// lands in the folder it names, and an existing file there is replaced whole.
TEST(WrittenBesideTheName, AFolderThatIsALinkKeepsWorking)
{
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        QTemporaryDir real, links;
        ASSERT_TRUE(real.isValid() && links.isValid());
        const std::string linked = links.path().toStdString() + "/exports";
        ASSERT_EQ(::symlink(real.path().toStdString().c_str(), linked.c_str()), 0);
        const std::string inReal = real.path().toStdString() + "/" + writer.fileName;
        writeText(inReal, std::string(200000, 'o')); // longer than anything written
        ASSERT_TRUE(writer.write(linked + "/" + writer.fileName));
        EXPECT_EQ(kindAt(inReal), S_IFREG);
        EXPECT_TRUE(writer.readsBack(inReal));
        EXPECT_EQ(entriesIn(real.path().toStdString()), 1);
    }
}

// A write that fails, or one given up, never takes the name: the file there
// keeps what it held, and nothing is left beside it.
TEST(WrittenBesideTheName, AFailedOrAbandonedWriteKeepsTheOldFile)
{
    LoggerCapture log;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.path().toStdString() + "/refined.xml";
    const std::string old = "the calibration that was there";
    const std::function<bool(const std::shared_ptr<std::ofstream>&)> ends[] = {
        [](const std::shared_ptr<std::ofstream>& out) {
            FileStream::abandon(out);
            return FileStream::finish(out);
        },
        [](const std::shared_ptr<std::ofstream>& out) {
            out->setstate(std::ios::badbit); // as a failed write leaves it
            return FileStream::finish(out);
        },
        [](const std::shared_ptr<std::ofstream>& out) {
            out->setstate(std::ios::badbit);
            return false; // released without finish()
        },
    };
    for (size_t i = 0; i < std::size(ends); ++i) {
        SCOPED_TRACE(i);
        writeText(path, old);
        {
            const auto out = FileStream::getOutputFileStream(path);
            ASSERT_TRUE(out);
            *out << "half a file";
            EXPECT_FALSE(ends[i](out));
        }
        EXPECT_EQ(contentOf(path), old);
        EXPECT_EQ(entriesIn(folder.path().toStdString()), 1);
    }
}

// What is opened in place (an append, a stream the caller owns) is never
// opened through a link at its name: the open is refused, what the link
// names is as it was, and a dangling link's target is not made.
TEST(WrittenBesideTheName, OpensInPlaceRefuseALinkAtTheName)
{
    LoggerCapture log;
    const std::function<bool(const std::string&)> opens[] = {
        [](const std::string& p) { return writeBytesToFile(p, "more", 4, true); },
        [](const std::string& p) {
            FILE* f = nullptr;
            fopenab(&f, p);
            return f && std::fclose(f) == 0;
        },
        [](const std::string& p) {
            std::ofstream out;
            return openFileStream(out, p);
        },
        [](const std::string& p) { return bool(UniqueFd(openCheckedFile(p.c_str(), "wb"))); }, // codec writers
        [](const std::string& p) { return bool(UniqueFd(openCheckedFile(p.c_str(), "w+"))); }, // the TIFF writer
        [](const std::string& p) {
            std::ofstream out;
            return openFileStream(out, p, std::ios::out | std::ios::app | std::ios::binary);
        },
    };
    for (size_t i = 0; i < std::size(opens); ++i) {
        SCOPED_TRACE(i);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const std::string base = folder.path().toStdString();
        writeText(base + "/notes.txt", kUsersText);
        ASSERT_EQ(::symlink((base + "/notes.txt").c_str(), (base + "/log.txt").c_str()), 0);
        ASSERT_EQ(::symlink((base + "/made.txt").c_str(), (base + "/dangling.txt").c_str()), 0);
        EXPECT_FALSE(opens[i](base + "/log.txt"));
        EXPECT_EQ(contentOf(base + "/notes.txt"), kUsersText);
        EXPECT_FALSE(opens[i](base + "/dangling.txt"));
        EXPECT_EQ(kindAt(base + "/made.txt"), 0u);
        // A name without a link opens as before.
        EXPECT_TRUE(opens[i](base + "/plain.txt"));
    }
}

} // namespace
