// The LUT library against a LUT folder built by the test: the scan order and
// filters, names back to paths, imports under free names (also when a name
// in between is taken), failed copies reported, large imports in two halves
// without name clashes, and the remembered import folder.

#include "app/setting/page/sourceInformation/titlecomboboxbasewidget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Makes the parent folders first, because opening a QFile for writing does not create them. The
// ASSERT returns from this helper alone, so after a failed open the calling test still runs on.
// The QFile destructor closes the file, which puts the body on disk before the caller scans.
void touch(const QString& path, const QByteArray& body = "LUT_3D_SIZE 2\n")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
}

class LutLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The library's folder and settings file inside the test's folder.
        library.lutsDirPath = home.path() + "/Luts/";
        library.configFilePath = home.path() + "/lutsConfig.ini";
        // These assignments come before any scan or import, so every path a test sees lies in its
        // temporary folder. Assigning them creates nothing on disk; the LUT folder appears with
        // the first touch() or import.
        library.lutOpenPath = library.lutsDirPath;
        luts = library.lutsDirPath;
    }
    QStringList namesInFolder() const
    {
        return QDir(luts).entryList(QDir::Files, QDir::Name);
    }

    // Members are destroyed in reverse order, so this folder outlives the library, which still
    // writes its settings file when it is destroyed.
    QTemporaryDir home;
    QTemporaryDir source;
    FindFileFunctionBase library;
    // Ends with a slash like lutsDirPath, so tests append file names directly.
    QString luts;
};

TEST_F(LutLibraryTest, ScanListsSubFoldersFirstAndSkipsTakenNames)
{
    // The two files in Cloud are listed first and take the names Warm and None, so the files of
    // those names directly in the LUT folder are dropped. Other suffixes, dot files, dot folders
    // and anything two levels down are left out, while the suffix .CUBE counts.
    touch(luts + "Cloud/Warm.cube");
    touch(luts + "Cloud/None.cube");
    touch(luts + "Warm.cube");
    touch(luts + "Cold.CUBE");
    touch(luts + "None.cube");
    touch(luts + "warm.day.cube");
    touch(luts + "notes.txt");
    touch(luts + "grade.3dl");
    touch(luts + ".hidden.cube");
    touch(luts + ".cache/Hidden.cube");
    touch(luts + "Cloud/deeper/Deep.cube");

    library.updateConfigFileLists();
    // The first "None" is the list's own entry and has no path; the second is Cloud/None.cube.
    // Names therefore run one ahead of paths: 5 names against 4 paths, with lutNames[i + 1]
    // belonging to lutPaths[i].
    EXPECT_EQ(library.lutNames, (QStringList { "None", "None", "Warm", "Cold", "warm.day" }));
    EXPECT_EQ(library.lutPaths,
        (QStringList { luts + "Cloud/None.cube", luts + "Cloud/Warm.cube", luts + "Cold.CUBE", luts + "warm.day.cube" }));

    QStringList names, paths;
    EXPECT_TRUE(library.getContentFromLutsPath(names, paths));
    EXPECT_EQ(names, (QStringList { "None", "Warm", "Cold", "warm.day" })) << "no \"None\" entry of its own";
}

TEST_F(LutLibraryTest, TwoSubFoldersMayListOneNameTwice)
{
    touch(luts + "A/Warm.cube");
    touch(luts + "B/Warm.cube");
    library.updateConfigFileLists();
    // A name is skipped when a sub folder has it and the file lies in the LUT folder itself; two
    // sub folders do not filter each other.
    EXPECT_EQ(library.lutNames, (QStringList { "None", "Warm", "Warm" }));
    EXPECT_EQ(library.lutPaths, (QStringList { luts + "A/Warm.cube", luts + "B/Warm.cube" }));
}

TEST_F(LutLibraryTest, MissingFolderGivesNothing)
{
    // Nothing has created the LUT folder at this point, and the scan then leaves out even the
    // "None" entry.
    library.updateConfigFileLists();
    EXPECT_TRUE(library.lutNames.isEmpty());
    QStringList names, paths;
    EXPECT_FALSE(library.getContentFromLutsPath(names, paths));
}

TEST_F(LutLibraryTest, NamesBackToPaths)
{
    touch(luts + "Cloud/Film.cube");
    touch(luts + "Film.cube");
    library.updateConfigFileLists();
    for (const char* none : { "None", "none", "NONE" }) {
        EXPECT_TRUE(library.specialTextCombined(none).isEmpty()) << none;
    }
    // Both files are called Film, but the one in the LUT folder was skipped by the scan, so the
    // name leads to the sub folder's file.
    EXPECT_EQ(library.specialTextCombined("Film"), luts + "Cloud/Film.cube");
    // A name that is not listed becomes the folder plus the text as given, with no suffix added
    // and no check that such a file exists.
    EXPECT_EQ(library.specialTextCombined("film"), luts + "film") << "names compare case-sensitively";
    EXPECT_EQ(library.specialTextCombined("Gone"), luts + "Gone");
    EXPECT_TRUE(library.specialTextCombined("../../etc/passwd").isEmpty());
    EXPECT_TRUE(library.specialTextCombined("..").isEmpty());
    EXPECT_EQ(FunctionBase::nameFromText(""), QString());
    EXPECT_EQ(FunctionBase::nameFromText("/x/warm.day.cube"), QStringLiteral("warm.day"));
}

TEST_F(LutLibraryTest, ListsAreTakenOnlyWhileEmpty)
{
    touch(luts + "Warm.cube");
    // Given paths are stored as they are, even for a file that does not exist, and lutNames stays
    // empty. From then on the list counts as filled, so the next call is refused and returns
    // false.
    EXPECT_TRUE(library.setCurrentFileListWithPath({ "/elsewhere/Film.cube" }));
    EXPECT_EQ(library.lutPaths, QStringList { "/elsewhere/Film.cube" });
    EXPECT_TRUE(library.lutNames.isEmpty());
    EXPECT_FALSE(library.setCurrentFileListWithPath({}));
    EXPECT_EQ(library.lutPaths, QStringList { "/elsewhere/Film.cube" });

    FindFileFunctionBase fresh;
    fresh.lutsDirPath = luts;
    fresh.configFilePath = library.configFilePath;
    // With nothing listed yet, an empty argument makes the library scan its folder, which finds
    // Warm.cube.
    EXPECT_TRUE(fresh.setCurrentFileListWithPath({}));
    EXPECT_EQ(fresh.lutNames, (QStringList { "None", "Warm" }));
}

TEST_F(LutLibraryTest, RepeatedImportsGetTheNextFreeName)
{
    touch(source.path() + "/Film.cube");
    QSignalSpy updated(&library, &FunctionBase::updateUI);
    QSignalSpy failed(&library, &FindFileFunctionBase::importFailed);
    for (int i = 0; i < 3; ++i) {
        library.importFiles({ source.path() + "/Film.cube" });
    }
    // Each import sees the copies made before it: Film.cube, then Film(1).cube, then Film(2).cube.
    // The expected order is by character code, where "(" comes before ".".
    EXPECT_EQ(namesInFolder(), (QStringList { "Film(1).cube", "Film(2).cube", "Film.cube" }));
    ASSERT_EQ(updated.count(), 3);
    // Listing order compares names in lower case: "(" sorts before ".".
    EXPECT_EQ(updated.last().at(0).toStringList(), (QStringList { "None", "Film(1)", "Film(2)", "Film" }));
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(library.lutOpenPath, source.path());
    EXPECT_EQ(QSettings(library.configFilePath, QSettings::IniFormat).value("lutOpenPath").toString(), source.path());
}

TEST_F(LutLibraryTest, ATakenNameInBetweenIsSkippedNotLost)
{
    touch(luts + "Film.cube");
    touch(luts + "Film(2).cube");
    touch(source.path() + "/Film.cube");
    // Film.cube and Film(2).cube are two matching files, and the number 2 is taken, so the copy
    // gets 3. The free number 1 is not filled.
    library.importFiles({ source.path() + "/Film.cube" });
    EXPECT_EQ(namesInFolder(), (QStringList { "Film(2).cube", "Film(3).cube", "Film.cube" }));
    // Other files matching the patterns count, whatever their case.
    touch(luts + "FILM(old).CUBE");
    EXPECT_EQ(FindFileFunctionBase::targetFileName(source.path() + "/Film.cube", luts), QStringLiteral("Film(4).cube"));
    EXPECT_EQ(FindFileFunctionBase::targetFileName(source.path() + "/Other.cube", luts), QStringLiteral("Other.cube"));
}

TEST_F(LutLibraryTest, AFailedCopyIsReported)
{
    touch(source.path() + "/Good.cube");
    const QString gone = source.path() + "/Gone.cube";
    QSignalSpy failed(&library, &FindFileFunctionBase::importFailed);
    // Gone.cube was never created, so its copy fails. The signal carries the source path, and the
    // good file is still copied and listed.
    library.importFiles({ source.path() + "/Good.cube", gone });
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toStringList(), QStringList { gone });
    EXPECT_EQ(library.lutNames, (QStringList { "None", "Good" }));
}

TEST_F(LutLibraryTest, FilesOfTheFirstListedFolderAreNotCopied)
{
    touch(luts + "Warm.cube");
    // Without this scan there would be no listed path whose folder the import could recognise.
    library.updateConfigFileLists();
    QSignalSpy updated(&library, &FunctionBase::updateUI);
    library.importFiles({ luts + "Warm.cube" });
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(namesInFolder(), QStringList { "Warm.cube" });
    // The import folder is remembered even when nothing is copied, and absolutePath() gives it
    // without the trailing slash.
    EXPECT_EQ(library.lutOpenPath, QFileInfo(luts + "Warm.cube").absolutePath());
}

TEST_F(LutLibraryTest, LargeImportCopiesEveryFileUnderItsOwnName)
{
    // 101 files of one name from as many folders: two tasks of 50 and 51
    // files pick names in the same folder at the same time.
    QStringList files;
    for (int i = 0; i < 101; ++i) {
        const QString path = source.path() + QStringLiteral("/%1/Same.cube").arg(i);
        touch(path, QByteArray::number(i));
        files << path;
    }
    EXPECT_TRUE(library.doCopyFileFromFileLists(files).isEmpty());
    const QStringList copied = namesInFolder();
    // One plain name plus the numbers 1 to 100 makes 101. A clash between the two tasks would
    // leave fewer files or report a failed copy.
    EXPECT_EQ(copied.size(), 101);
    EXPECT_TRUE(copied.contains("Same.cube"));
    EXPECT_TRUE(copied.contains("Same(100).cube"));
}

TEST(LutLibraryDefaults, FolderAndSettingsFileFollowTheDataLocation)
{
    QTemporaryDir dir;
    // Set before the library is constructed, because its default paths come from the data
    // location. The fixture is not used here, since its SetUp() would replace those defaults.
    qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    {
        // The inner scope ends the library's life before the settings file is read below: the
        // import folder is written on destruction, not on construction.
        FindFileFunctionBase library;
        EXPECT_EQ(library.lutsDirPath, data + "/Luts/");
        EXPECT_EQ(library.configFilePath, data + "/lutsConfig.ini");
        EXPECT_EQ(library.lutOpenPath, library.lutsDirPath) << "no settings file yet";
        EXPECT_TRUE(library.lutNames.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(library.lutsDirPath));
    }
    EXPECT_EQ(QSettings(data + "/lutsConfig.ini", QSettings::IniFormat).value("lutOpenPath").toString(), data + "/Luts/");
}

} // namespace
