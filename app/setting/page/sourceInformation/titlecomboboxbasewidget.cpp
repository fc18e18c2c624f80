/*
 * Keeps the LUT library behind the settings row: it scans a folder for cube files, turns a chosen
 * name back into a path and imports further files. A click on the function button opens a file
 * dialog, importFiles hands the choice to copy tasks on a private two-thread pool, and the lists
 * are then rebuilt from the folder and sent out through updateUI. updateConfigFileLists only
 * appends to the shared name and path lists, so they must be empty before it runs. The last import
 * folder persists in an ini file.
 */
#include "app/setting/page/sourceInformation/titlecomboboxbasewidget.h"

#include "base/stuckwork.h"
#include "base/velog.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "ve_common/std_utils/regularfile.h"
#include "external/qt_module/basewidget/widget/filedialogs.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

namespace {

const char* const kModule = "LutLibrary";
const char* const kOpenPathKey = "lutOpenPath";

bool isLut(const QFileInfo& info)
{
    return info.suffix().toUpper() == QLatin1String("CUBE");
}

QFileInfoList listed(const QDir& dir, QDir::Filters filters)
{
    // Name order compared in lower case; no hidden entries.
    return dir.entryInfoList(filters | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

// Choosing a free name and copying under it are one step for all tasks, so
// two tasks never pick the same target.
std::mutex& copyMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

// ------------------------------------------------------------------ FunctionBase

FunctionBase::FunctionBase(QObject* parent)
    : QObject(parent)
{
    // The paths must be set first: loadConfig opens configFilePath and falls back on lutsDirPath.
    initConfigDir();
    loadConfig();
}

FunctionBase::~FunctionBase()
{
    // TitleComboboxBaseWidget deletes its old object before making a new one, so the folder saved
    // here is what the next object loads.
    saveConfig();
}

void FunctionBase::initConfigDir()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The closing slash matters, because specialTextCombined appends a bare name to this string.
    lutsDirPath = data + QStringLiteral("/Luts/");
    configFilePath = data + QStringLiteral("/lutsConfig.ini");
}

void FunctionBase::loadConfig()
{
    QSettings settings(configFilePath, QSettings::IniFormat);
    lutOpenPath = settings.value(QLatin1String(kOpenPathKey), lutsDirPath).toString();
}

void FunctionBase::saveConfig()
{
    QSettings settings(configFilePath, QSettings::IniFormat);
    settings.setValue(QLatin1String(kOpenPathKey), lutOpenPath);
    settings.sync();
}

QString FunctionBase::nameFromText(const QString& text)
{
    // completeBaseName cuts at the last dot, so "/a/Film.v2.cube" gives "Film.v2".
    return text.isEmpty() ? QString() : QFileInfo(text).completeBaseName();
}

void FunctionBase::onFunctionButtonClicked() { }

// ------------------------------------------------------------------ FindFileFunctionBase

FindFileFunctionBase::FindFileFunctionBase(QObject* parent)
    : FunctionBase(parent)
    , m_pool(std::make_unique<QThreadPool>())
{
    // Two threads are enough, as doCopyFileFromFileLists never makes more than two tasks.
    m_pool->setMaxThreadCount(2);
}

// QThreadPool's own destructor waits for running tasks without limit. When waitForPool answers
// false, releasing the pointer gives the pool up and keeps that destructor from running.
FindFileFunctionBase::~FindFileFunctionBase()
{
    // A copy stuck for good on a folder is left behind with its pool; it
    // uses nothing of the library.
    if (!velmor::stuckwork::waitForPool(m_pool.get(), "the LUT folder listing")) {
        (void)m_pool.release();
    }
}

bool FindFileFunctionBase::getContentFromLutsPath(QStringList& names, QStringList& paths) const
{
    const QDir root(lutsDirPath);
    if (root.exists()) {
        // Sub-folder files go in without a check for duplicate names, so two folders that each
        // hold Film.cube give two "Film" entries.
        for (const QFileInfo& sub : listed(root, QDir::Dirs)) {
            for (const QFileInfo& file : listed(QDir(sub.absoluteFilePath()), QDir::Files)) {
                if (isLut(file)) {
                    paths << file.absoluteFilePath();
                    names << file.completeBaseName();
                }
            }
        }
        for (const QFileInfo& file : listed(root, QDir::Files)) {
            // Names the caller already put in the list count here too: after updateConfigFileLists
            // has added "None", a None.cube in the root is passed over.
            if (isLut(file) && !names.contains(file.completeBaseName(), Qt::CaseSensitive)) {
                paths << file.absoluteFilePath();
                names << file.completeBaseName();
            }
        }
    }
    return !names.isEmpty();
}

void FindFileFunctionBase::updateConfigFileLists()
{
    if (!QDir(lutsDirPath).exists()) {
        return;
    }
    // "None" has no path, so after this scan the file at lutPaths[i] belongs to lutNames[i + 1].
    lutNames << QStringLiteral("None");
    getContentFromLutsPath(lutNames, lutPaths);
}

bool FindFileFunctionBase::setCurrentFileListWithPath(const QStringList& paths)
{
    if (!lutPaths.isEmpty() || !lutNames.isEmpty()) {
        return false;
    }
    lutPaths = paths;
    if (lutPaths.isEmpty()) {
        updateConfigFileLists();
    }
    return true;
}

void FindFileFunctionBase::update()
{
    if (lutPaths.isEmpty() && lutNames.isEmpty()) {
        updateConfigFileLists();
    }
    emit updateUI(lutNames);
}

QString FindFileFunctionBase::specialTextCombined(const QString& text) const
{
    if (text.toUpper() == QLatin1String("NONE")) {
        return QString();
    }
    for (const QString& path : lutPaths) {
        if (QFileInfo(path).completeBaseName() == text) {
            return path;
        }
    }
    if (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\')) || text == QLatin1String("..")) {
        logW(kModule, __FUNCTION__, __LINE__, "LUT name with a path refused: %s\n", text.toUtf8().constData());
        return QString();
    }
    // An unlisted name gives a path that may not exist, so the caller has to check it, as
    // currentComboboxTextChanged does.
    return lutsDirPath + text;
}

QString FindFileFunctionBase::targetFileName(const QString& source, const QString& destDir)
{
    const QFileInfo info(source);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix();
    const QStringList patterns { QStringLiteral("%1.%2").arg(base, suffix),
        QStringLiteral("%1(*).%2").arg(base, suffix) };
    QDir dir(destDir);
    dir.setNameFilters(patterns);
    // Wildcard name filters, matched without regard to case; no hidden files.
    dir.setFilter(QDir::Files);
    const int count = dir.entryList().size();
    if (count == 0) {
        return QStringLiteral("%1.%2").arg(base, suffix);
    }
    // Film.cube and Film(1).cube make a count of 2, so Film(2).cube is tried first and is free.
    // With Film.cube and Film(2).cube the count is again 2, that name is taken, and the result is
    // Film(3).cube.
    for (int n = count;; ++n) {
        const QString name = QStringLiteral("%1(%2).%3").arg(base).arg(n).arg(suffix);
        if (!QFileInfo::exists(dir.filePath(name))) {
            return name;
        }
    }
}

QStringList FindFileFunctionBase::copyFileWithRename(const QStringList& files, const QString& destDir)
{
    QStringList failed;
    QDir dir(destDir);
    // mkpath also succeeds when the other copy task has just made the folder.
    if (!QDir().mkpath(destDir)) {
        logW(kModule, __FUNCTION__, __LINE__, "cannot create the LUT folder %s\n", destDir.toUtf8().constData());
        return files;
    }
    // Resolved only after mkpath, since canonicalFilePath returns an empty string for a folder
    // that does not exist.
    const QString folder = QFileInfo(destDir).canonicalFilePath();
    for (const QString& file : files) {
        // The lock is taken per file, so two tasks take turns, and it must cover both the choice
        // of the name and the copy. QFile::copy does not overwrite, so a target that has appeared
        // meanwhile makes the file fail instead of being replaced.
        std::lock_guard<std::mutex> lock(copyMutex());
        const QString target = dir.filePath(targetFileName(file, destDir));
        // Only a regular file is copied: the copy's open of a named pipe would
        // wait for good. The name comes from a file name; it must still land
        // in the folder.
        if (!QFileInfo(file).isFile() || QFileInfo(QFileInfo(target).absolutePath()).canonicalFilePath() != folder
            || !QFile::copy(file, target)) {
            logW(kModule, __FUNCTION__, __LINE__, "copy of %s to %s failed\n", file.toUtf8().constData(),
                target.toUtf8().constData());
            failed << file;
        }
    }
    return failed;
}

QStringList FindFileFunctionBase::doCopyFileFromFileLists(const QStringList& files)
{
    if (files.isEmpty()) {
        return QStringList();
    }
    logI(kModule, __FUNCTION__, __LINE__, "doCopyFileFromFileLists size: %d\n", int(files.size()));
    QList<QStringList> parts;
    // From 100 files on the work is split in two: 101 files give parts of 50 and 51.
    if (files.size() < 100) {
        parts << files;
    } else {
        const int half = files.size() / 2;
        parts << files.mid(0, half) << files.mid(half);
    }
    const QString dest = lutsDirPath;
    QList<QFuture<QStringList>> futures;
    for (const QStringList& part : parts) {
        futures << QtConcurrent::run(m_pool.get(), [part, dest] { return copyFileWithRename(part, dest); });
    }
    // Wait without stopping the GUI's events and without taking threads of
    // the global pool, which the renderer uses.
    for (QFuture<QStringList>& future : futures) {
        if (!future.isFinished()) {
            QFutureWatcher<QStringList> watcher;
            QEventLoop loop;
            // Connected before setFuture so that a finish cannot slip by. The watcher reports
            // through the event loop, so a finish that comes after the check below is still
            // delivered inside exec.
            connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
            watcher.setFuture(future);
            if (!future.isFinished()) {
                // Events handled here may delete this object, so the rest of the method works on
                // locals and static calls alone. User input is held back, which keeps a second
                // click from starting another import meanwhile.
                loop.exec(QEventLoop::ExcludeUserInputEvents);
            }
        }
    }
    QStringList failed;
    for (QFuture<QStringList>& future : futures) {
        failed << future.result();
    }
    return failed;
}

void FindFileFunctionBase::importFiles(const QStringList& files)
{
    if (files.isEmpty()) {
        return;
    }
    const QString folder = QFileInfo(files.first()).absolutePath();
    const bool sameFolder = !lutPaths.isEmpty() && QFileInfo(lutPaths.first()).absolutePath() == folder;
    if (!sameFolder) {
        const QPointer<FindFileFunctionBase> self(this);
        const QStringList failed = doCopyFileFromFileLists(files);
        if (!self) {
            return; // the library went while the GUI's events ran during the copies
        }
        lutNames.clear();
        lutPaths.clear();
        updateConfigFileLists();
        emit updateUI(lutNames);
        if (!failed.isEmpty()) {
            emit importFailed(failed);
        }
    }
    // Remembered even when nothing was copied, so the next dialog opens where the user last chose
    // files.
    lutOpenPath = folder;
    saveConfig();
}

void FindFileFunctionBase::onFunctionButtonClicked()
{
    auto* language = velmor::VeLanguageManager::instance();
    const QStringList files = velmor::getOpenFileNames(nullptr,
        language->getValue(QStringLiteral("Import_Select_a_file")), lutOpenPath, QStringLiteral("Cube files (*.cube)"));
    if (files.isEmpty()) {
        return;
    }
    QStringList failed;
    // importFailed is emitted while importFiles runs, so a short-lived connection collects the
    // list. The lambda refers to a local variable and must be disconnected before this method
    // returns.
    const auto connection = connect(this, &FindFileFunctionBase::importFailed, this,
        [&failed](const QStringList& files) { failed = files; });
    // The object may be deleted during this call; what follows uses locals, static functions and
    // the language manager.
    importFiles(files);
    disconnect(connection);
    if (!failed.isEmpty()) {
        QStringList names;
        for (const QString& file : failed) {
            std::string why;
            // isRegularFile is asked here only to explain: a regular file shows as its bare name,
            // another as the name with the reason in brackets.
            names << (velmor::isRegularFile(QFile::encodeName(file).constData(), &why)
                    ? QFileInfo(file).fileName()
                    : QStringLiteral("%1 (%2)").arg(QFileInfo(file).fileName(), QString::fromLocal8Bit(why.c_str())));
        }
        velmor::VeMessageBox::information(language->getValue(QStringLiteral("Prompt")),
            language->getValue(QStringLiteral("Setting_Lut_Import_Failed")) + QStringLiteral("\n")
                + names.join(QStringLiteral("\n")));
    }
}
