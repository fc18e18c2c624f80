/*
 * Builds a short date text from one of two sources. captureDate reads the tag text out of the
 * metadata box when there is one and leaves it empty otherwise; captureDateFrom then shortens that
 * text, or parses the file name when it is empty. Dashes become slashes at the end on either path.
 */
#include "gpscapturedate.h"

#include "app/processor/writerrules.h"
#include "app/project/data/sourceinfo.h"
#include "media_io/metadata/boxparser.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace gps {

namespace {

QString firstFileOf(const SourceInfo& source)
{
    if (!source.stream_files.isEmpty() && !source.stream_files.first().isEmpty()) {
        return source.stream_files.first().first();
    }
    return source.file_name;
}

// "YYYYMMDD" and "hhmmss" as "YYYY/MM/DD hh:mm".
QString dateText(const QString& date, const QString& time)
{
    return date.left(4) + "/" + date.mid(4, 2) + "/" + date.mid(6, 2) + " " + time.left(2) + ":" + time.mid(2, 2);
}

// A tag value "date time" with a time of three ":"-separated fields loses its seconds.
QString shortenTagValue(const QString& value)
{
    const int space = value.indexOf(' ');
    // Without a space after some leading text there is no date part to split off.
    if (space <= 0) {
        return value;
    }
    const QString date = value.left(space);
    const QString time = value.mid(space + 1);
    const int c1 = time.indexOf(':');
    const int c2 = c1 < 0 ? -1 : time.indexOf(':', c1 + 1);
    if (c2 < 0) {
        return value;
    }
    // "2023-05-12 10:22:33" has its colons at 2 and 5 of the time part, giving "2023-05-12 10:22";
    // a time with a single colon was returned unchanged above.
    return date + " " + time.left(c1) + ":" + time.mid(c1 + 1, c2 - c1 - 1);
}

} // namespace

QString captureDateFromName(const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    static const QRegularExpression interval(QStringLiteral("^Interval_[0-9]{8}_[0-9]{6}_[0-9]{6}.[a-zA-Z0-9]*$"));
    if (interval.match(name).hasMatch()) {
        // The prefix is 9 characters long and the date with its underscore another 9, hence 18 for
        // the time.
        return dateText(name.mid(9, 8), name.mid(18, 6));
    }
    const int i1 = name.indexOf('_');
    if (i1 <= 0) {
        return {};
    }
    const int i2 = name.indexOf('_', i1 + 1);
    if (i2 < 0) {
        return {};
    }
    int i3 = name.indexOf('_', i2 + 1);
    if (i3 < 0) {
        i3 = name.indexOf('.', i2 + 1);
    }
    // Only the spacing is checked, not that the characters are digits. "VID_20230512_102233.mp4"
    // has its separators at 3, 12 and 19; the gaps of 9 and 7 leave 8 and 6 characters, giving
    // "2023/05/12 10:22".
    if (i3 < 0 || i2 - i1 != 9 || i3 - i2 != 7) {
        return {};
    }
    return dateText(name.mid(i1 + 1, 8), name.mid(i2 + 1, 6));
}

QString captureDateFrom(const QString& tagValue, const QString& firstFile)
{
    const QString text = tagValue.isEmpty() ? captureDateFromName(firstFile) : shortenTagValue(tagValue);
    return QString(text).replace('-', '/');
}

QString captureDate(const SourceInfo& source)
{
    QString tagValue;
    if (source.metadata) {
        const velmor::Box& fix = source.metadata->videoInfo.fixBox;
        if (fix.found() && !fix.path.empty()) {
            const std::string content = velmor::BoxParser::getBoxContent(fix, 0);
            // The interval name rule of the shared reader is left to our own name rules.
            tagValue = QString::fromStdString(writerrules::captureTimeFrom(content, fix.tags, QString()));
        }
    }
    return captureDateFrom(tagValue, firstFileOf(source));
}

} // namespace gps
