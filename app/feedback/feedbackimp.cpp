/*
 * Converts the usage record to JSON and back and keeps it in a single file. Each part of the
 * record has one field list macro, expanded with VE_PUT to write and with VE_GET to read, so both
 * directions agree on the keys. toJson and fromJson work on bytes alone, and the save and parse
 * methods add the file access around them. No lock is taken here, so callers that share the file
 * between threads must serialise their calls.
 */
#include "app/feedback/feedbackimp.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
// The usage file never holds more than a few hundred items; anything much
// larger is not ours.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

// The one-argument form uses the field's own name as the JSON key; the two-argument form gives a
// key that differs from the field name.
#define VE_KEY_1(f) QStringLiteral(#f)
#define VE_KEY_2(f, key) QStringLiteral(key)
// The number of arguments selects the form: one argument shifts VE_KEY_1 into the picked place,
// two arguments shift VE_KEY_2 there. VE_FIELD works the same way but yields the member name and
// drops the key.
#define VE_KEY(...) VE_BURIED_FIELD_PICK(__VA_ARGS__, VE_KEY_2, VE_KEY_1)(__VA_ARGS__)
#define VE_FIELD_1(f) f
#define VE_FIELD_2(f, key) f
#define VE_FIELD(...) VE_BURIED_FIELD_PICK(__VA_ARGS__, VE_FIELD_2, VE_FIELD_1)(__VA_ARGS__)

// Both macros use the local names obj and rec, so each function that expands a field list must
// have them. For a field f without a key of its own, VE_PUT(f) becomes obj.insert("f", rec.f).
#define VE_PUT(...) obj.insert(VE_KEY(__VA_ARGS__), rec.VE_FIELD(__VA_ARGS__));
#define VE_GET(...) rec.VE_FIELD(__VA_ARGS__) = text(obj, VE_KEY(__VA_ARGS__));

// A missing or non-string member reads as an empty text.
QString text(const QJsonObject& obj, const QString& key)
{
    // An absent key gives an undefined value, so one test covers both cases. Numbers are kept as
    // text in the record: "5" reads as 5, while a bare 5 in the file reads as empty.
    const QJsonValue v = obj.value(key);
    return v.isString() ? v.toString() : QString();
}

// The header fields go straight into the top-level object, beside "content", so no header field
// may use that key.
template <typename Rec> QJsonObject headerObject(const Rec& rec)
{
    QJsonObject obj;
    VE_BURIED_HEADER(VE_PUT)
    return obj;
}

QJsonObject detailObject(const BuriedDetailRecord& rec)
{
    QJsonObject obj;
    VE_BURIED_DETAIL(VE_PUT)
    return obj;
}

QJsonObject pageObject(const BuriedPageRecord& rec)
{
    QJsonObject obj;
    VE_BURIED_PAGE(VE_PUT)
    return obj;
}

QJsonObject globalObject(const BuriedGlobalRecord& rec)
{
    QJsonObject obj;
    VE_BURIED_GLOBAL(VE_PUT)
    return obj;
}

// Imports and exports share one record type. The field list decides which members are stored, so
// what importObject writes must be read by readImport, and likewise for exports.
QJsonObject importObject(const BuriedCounterRecord& rec)
{
    QJsonObject obj;
    VE_BURIED_IMPORT(VE_PUT)
    return obj;
}

QJsonObject exportObject(const BuriedCounterRecord& rec)
{
    QJsonObject obj;
    VE_BURIED_EXPORT(VE_PUT)
    return obj;
}

// This and the readers below assign every listed field: a key absent from obj leaves an empty
// text, not the value the record held before.
void readHeader(BuriedHeaderRecord& rec, const QJsonObject& obj)
{
    VE_BURIED_HEADER(VE_GET)
}
void readDetail(BuriedDetailRecord& rec, const QJsonObject& obj)
{
    VE_BURIED_DETAIL(VE_GET)
}
void readPage(BuriedPageRecord& rec, const QJsonObject& obj)
{
    VE_BURIED_PAGE(VE_GET)
}
void readGlobal(BuriedGlobalRecord& rec, const QJsonObject& obj)
{
    VE_BURIED_GLOBAL(VE_GET)
}
void readImport(BuriedCounterRecord& rec, const QJsonObject& obj)
{
    VE_BURIED_IMPORT(VE_GET)
}
void readExport(BuriedCounterRecord& rec, const QJsonObject& obj)
{
    VE_BURIED_EXPORT(VE_GET)
}
} // namespace

FeedBackImp::FeedBackImp(QObject* parent)
    : QObject(parent)
{
}

QString FeedBackImp::configPath()
{
    // The location depends on the application and organisation names set in Qt, so these must be
    // set before the first call and stay the same, or the file is looked for elsewhere.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/buried_config.json";
}

QByteArray FeedBackImp::toJson(const BuriedPointParam& param)
{
    // The result has the header fields and "content" at the top. "content" holds "detail", "page"
    // and "event"; "event" holds "global" and the array "task", whose entries each have one
    // "import" object and an "export" array.
    QJsonObject top = headerObject(param.header);
    QJsonArray tasks;
    for (const BuriedTaskRecord& t : param.tasks) {
        QJsonArray exports;
        for (const BuriedCounterRecord& e : t.exportRecords)
            exports.append(exportObject(e));
        // A task without exports still gets an empty "export" array.
        tasks.append(QJsonObject { { "import", importObject(t.importRecord) }, { "export", exports } });
    }
    const QJsonObject event { { "global", globalObject(param.global) }, { "task", tasks } };
    top.insert("content",
        QJsonObject {
            { "detail", detailObject(param.detail) }, { "page", pageObject(param.page) }, { "event", event } });
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

BuriedPointParam FeedBackImp::fromJson(const QByteArray& data, bool* ok)
{
    BuriedPointParam param;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    // Set before the early returns, and covers just the syntax and the top-level object: a file
    // without "content" still counts as ok.
    if (ok)
        *ok = error.error == QJsonParseError::NoError && doc.isObject();
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return param;
    const QJsonObject top = doc.object();
    readHeader(param.header, top);
    // From here on a missing section leaves its part of the record at the defaults, while the
    // parts already read are kept.
    if (!top.contains("content"))
        return param;
    const QJsonObject content = top.value("content").toObject();
    if (content.contains("detail"))
        readDetail(param.detail, content.value("detail").toObject());
    if (content.contains("page"))
        readPage(param.page, content.value("page").toObject());
    if (!content.contains("event"))
        return param;
    const QJsonObject event = content.value("event").toObject();
    if (event.contains("global"))
        readGlobal(param.global, event.value("global").toObject());
    if (event.contains("task")) {
        QVector<BuriedTaskRecord> tasks;
        // toArray() gives an empty array for a value of another type, so a malformed "task" yields
        // no tasks. An entry that is not an object becomes a task with default values, which keeps
        // the number of entries.
        for (const QJsonValue& v : event.value("task").toArray()) {
            const QJsonObject entry = v.toObject();
            BuriedTaskRecord task;
            if (entry.contains("import"))
                readImport(task.importRecord, entry.value("import").toObject());
            // Needs no test for the key: a missing "export" reads as an empty array and the loop
            // does not run.
            for (const QJsonValue& e : entry.value("export").toArray()) {
                BuriedCounterRecord rec;
                readExport(rec, e.toObject());
                task.exportRecords.append(rec);
            }
            tasks.append(task);
        }
        param.tasks = tasks;
    }
    return param;
}

void FeedBackImp::saveJsonToConfig(const BuriedPointParam& param)
{
    const QString path = configPath();
    qDebug() << "saveJsonToConfig"
             << "saveJsonToConfig begin...";
    // Written aside and renamed into place: a reader never sees half a file
    // and a failed write leaves the old one.
    QSaveFile file(path);
    // Failures here and at the commit are logged and not reported to the caller.
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "saveJsonToConfig" << QStringLiteral("file:%1 open failed").arg(path);
        return;
    }
    // The result needs no check of its own: QSaveFile remembers a write error and then commit()
    // returns false.
    file.write(toJson(param));
    if (!file.commit()) {
        qWarning().noquote() << "saveJsonToConfig" << QStringLiteral("file:%1 write failed").arg(path);
        return;
    }
    qDebug() << "saveJsonToConfig"
             << "saveJsonToConfig finished...";
}

BuriedPointParam FeedBackImp::parseJsonFromConfig()
{
    const QString path = configPath();
    qDebug() << "parseJsonFromConfig"
             << "parseJsonFromConfig begin...";
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "parseJsonFromConfig" << QStringLiteral("file:%1 open failed").arg(path);
        return {};
    }
    // Tested before readAll(), so an oversized file is never loaded into memory.
    if (file.size() > kMaxFileSize) {
        qWarning().noquote() << "parseJsonFromConfig" << QStringLiteral("buried json file:%1 too large").arg(path);
        return {};
    }
    bool ok = false;
    // When parsing fails, param is the default record and is returned as such after the warning.
    BuriedPointParam param = fromJson(file.readAll(), &ok);
    if (!ok)
        qWarning().noquote() << "parseJsonFromConfig" << QStringLiteral("buried json file:%1 parse failed").arg(path);
    qDebug() << "parseJsonFromConfig"
             << "parseJsonFromConfig finished...";
    return param;
}

QByteArray FeedBackImp::getJsonDataFromConfig()
{
    const QString path = configPath();
    QFile file(path);
    // Hands out the bytes without parsing them, so a caller can later compare them with the file.
    // A file that cannot be opened and one above the size limit both give an empty result.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileSize) {
        qWarning().noquote() << "getJsonDataFromConfig" << QStringLiteral("file:%1 open failed").arg(path);
        return {};
    }
    return file.readAll();
}

bool FeedBackImp::deleteJsonConfig()
{
    // Also false when there was no file to remove.
    return QFile::remove(configPath());
}

bool FeedBackImp::isJsonConfigExist()
{
    return QFileInfo::exists(configPath());
}

QString FeedBackImp::getPassTime(const QDateTime& later, const QDateTime& earlier)
{
    // For a difference of 3725 seconds, hours is 1, rest is 125, minutes is 2 and seconds is 5,
    // which gives "1:2:5". The parts are not padded with zeros.
    const qint32 d = qint32(later.toSecsSinceEpoch() - earlier.toSecsSinceEpoch());
    const qint32 hours = d / 3600;
    const qint32 rest = d - hours * 3600;
    const qint32 minutes = rest / 60;
    const qint32 seconds = rest - minutes * 60;
    return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes).arg(seconds);
}

QString FeedBackImp::getPassSecond(const QDateTime& later, const QDateTime& earlier)
{
    // Whole seconds as text; negative when later lies before earlier.
    return QString::number(later.toSecsSinceEpoch() - earlier.toSecsSinceEpoch());
}
