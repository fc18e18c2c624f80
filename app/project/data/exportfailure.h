#pragma once
// Why an export ended without its complete file, and what it left. The
// pipeline notes the cause of a task just before it reports the failure; the
// export queue takes it when the report arrives and says it to the user in
// words they can act on. A complete export that had to take another name is
// noted the same way before it reports that it finished. Any thread.

#include <QString>

namespace exportfailure {

enum Cause : int {
    Unknown = 0,
    DiskFull = 1, // the volume of the output folder became full
    WriteFailed = 2, // the output file could not be written or finished
    SourceEndsEarly = 3, // the source broke off before the last frame
    FolderGone = 4, // the output folder vanished during the export
    SoundFailed = 5, // the sound could not be converted
    FolderReadOnly = 6, // the output folder stopped taking files during the export
    // The export is complete but could not take its final name; the detail
    // is where the finished file is kept.
    FinishedNotNamed = 7,
    // The volume of the output folder had no room left for the next frames
    // and the file's index: the export was ended there as a cancel ends it.
    DiskNearlyFull = 8,
};

// What a failed export left behind.
struct Leftover {
    QString keptPath; // the playable file its frames are kept in; empty when none
    int keptFrames = 0; // the frames that file holds
    // The export's file could not be finished (no index: nothing can read it)
    // and was removed.
    bool unplayableRemoved = false;
    // The export's file is complete under this name; what failed is a file
    // that goes with it (its GPS track). Empty otherwise.
    QString finishedPath;
    // Why a complete export could not take its name (the system's words, as
    // "Read-only file system"); empty otherwise.
    QString nameRefusal;
};

// Notes the cause of a task's failure; `detail` names the file or folder it
// concerns. A later note of the same task replaces an earlier one.
void note(const QString& taskId, Cause cause, const QString& detail, const Leftover& left = {});
// Takes (and forgets) the noted cause; Unknown when there is none.
Cause take(const QString& taskId, QString* detail = nullptr, Leftover* left = nullptr);

// A complete export whose name was taken by another file meanwhile (one that
// was not there when it began) is written under a numbered name instead; the
// queue learns that name here.
void noteWrittenAs(const QString& taskId, const QString& path);
// Takes (and forgets) the noted path; empty when the export took its own name.
QString takeWrittenAs(const QString& taskId);

} // namespace exportfailure
