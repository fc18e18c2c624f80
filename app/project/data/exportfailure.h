#pragma once
// Why an export ended without its complete file. The pipeline notes the cause
// of a task just before it reports the failure; the export queue takes it
// when the report arrives and says it to the user in words they can act on.
// Any thread.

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
};

// Notes the cause of a task's failure; `detail` names the file or folder it
// concerns. A later note of the same task replaces an earlier one.
void note(const QString& taskId, Cause cause, const QString& detail);
// Takes (and forgets) the noted cause; Unknown when there is none.
Cause take(const QString& taskId, QString* detail = nullptr);

} // namespace exportfailure
