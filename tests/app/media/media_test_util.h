// Shared helpers of the media-grouping tests.
#pragma once

#include "tests/external/qt_module/qt_utils/qt_message_capture.h"
#include "tests/support/cardfolder/cardfolder.h"

#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <ostream>

using Groups = QList<QStringList>;
using Items = QList<Groups>;

// File names of the groups' full paths.
inline Groups namesOf(const Groups& groups)
{
    Groups out;
    for (const QStringList& group : groups) {
        QStringList names;
        for (const QString& path : group) {
            names.append(QFileInfo(path).fileName());
        }
        out.append(names);
    }
    return out;
}

inline Items namesOf(const Items& items)
{
    Items out;
    for (const Groups& item : items) {
        out.append(namesOf(item));
    }
    return out;
}

// "<recording>_<six-digit index><tail>", e.g. seg("O360_20230415_103000", 2, "_01.MP4").
inline QString seg(const QString& recording, int index, const QString& tail)
{
    // Only "_%1" goes through arg(), so a percent sign in the recording name stays as it is. Index
    // 2 gives "_000002" and 1000 gives "_001000".
    return recording + QStringLiteral("_%1").arg(index, 6, 10, QLatin1Char('0')) + tail;
}

// Finds a fragment inside a captured line, where QStringList::contains() would need the complete
// line with its severity prefix.
inline bool logged(const QStringList& lines, const QString& text)
{
    for (const QString& line : lines) {
        if (line.contains(text)) {
            return true;
        }
    }
    return false;
}

// GoogleTest finds this overload by argument-dependent lookup and prints failed comparisons as
// quoted text, so an empty string shows as "".
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
