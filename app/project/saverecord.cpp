/*
 * Turns project saves that failed into entries that can be shown to the user, stored as one string
 * and checked again at the next start. A failure goes through reduce, which takes off what the
 * maps of known digests show to be on disk, then failed, which queues it unless an entry already
 * told holds it. From the queue, told and toldShown move it to the told list, and landed drops
 * what a later save of the folder covers. The kept strings come back through stillLost, which
 * reads the files themselves instead of the maps.
 */
#include "app/project/saverecord.h"

#include "app/project/data/projectdatadeserialize.h"
#include "app/project/data/projectdataserialize.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

// What marks an entry the end kept, against the plain lines of earlier runs.
const char* const kKeptKind = "unsavedEdit";

QString itemIdText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces);
}

QString itemNamesOf(const QVector<SaveRecord::Item>& items)
{
    QStringList names;
    for (const SaveRecord::Item& item : items) {
        names << (item.name.isEmpty() ? itemIdText(item.uuid) : item.name);
    }
    return names.join(", ");
}

} // namespace

QString SaveRecord::Entry::text() const
{
    const QString opening = QStringLiteral("Project \"%1\" (%2): ").arg(project, folder);
    // The second message needs all three: no item lost, the project file lost, and at least one
    // item landed. With nothing lost and nothing landed, the first message speaks of the current
    // item, name and logos.
    if (!lost.isEmpty() || !projectFileLost || landed.isEmpty()) {
        const QString edits = items && !lost.isEmpty() ? QStringLiteral("its edits of ") + itemNamesOf(lost)
                                                       : QStringLiteral("its current item, name and logos");
        // One arg call with all the values fills the places in a single pass, so a "%1" inside an
        // item's name or the cause stays as it is.
        return opening
            + QStringLiteral("%1 made at %2 were not saved: %3. The project keeps its previous save.")
                  .arg(edits, handedOver, why);
    }
    // The items landed, the project file's own change did not.
    return opening
        + QStringLiteral("its edits of %1 made at %2 are saved; only its project file's own change (its current "
                         "item, name and logos) was not: %3. The project file keeps its previous save.")
              .arg(landed.join(", "), handedOver, why);
}

QString SaveRecord::Entry::kept() const
{
    QJsonArray lostItems;
    for (const Item& item : lost) {
        // Digests go in as hex, since JSON holds text and not raw bytes; fromKept turns them back.
        lostItems.append(QJsonObject { { "uuid", itemIdText(item.uuid) }, { "name", item.name }, { "path", item.path },
            { "digest", QString::fromLatin1(item.digest.toHex()) } });
    }
    const QJsonObject json { { "kind", kKeptKind }, { "project", project }, { "folder", folder },
        { "handedOver", handedOver }, { "why", why }, { "items", items }, { "lost", lostItems },
        { "landed", QJsonArray::fromStringList(landed) }, { "projectFileLost", projectFileLost },
        { "projectPath", projectPath }, { "projectDigest", QString::fromLatin1(projectDigest.toHex()) } };
    // The compact form starts with '{', which fromKept looks for first. The keys must match those
    // it reads.
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

bool SaveRecord::Entry::fromKept(const QString& kept, Entry* entry)
{
    if (!kept.startsWith(QLatin1Char('{'))) {
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(kept.toUtf8());
    const QJsonObject json = document.object();
    // Text that does not parse gives a document that is no object, so it ends here too, with
    // *entry untouched.
    if (!document.isObject() || json.value("kind").toString() != QLatin1String(kKeptKind)) {
        return false;
    }
    // A missing key reads as empty or false. An item read without its digest therefore stays lost
    // in checkDisk.
    Entry read;
    read.project = json.value("project").toString();
    read.folder = json.value("folder").toString();
    read.handedOver = json.value("handedOver").toString();
    read.why = json.value("why").toString();
    read.items = json.value("items").toBool();
    for (const QJsonValue& value : json.value("lost").toArray()) {
        const QJsonObject item = value.toObject();
        read.lost.append({ QUuid(item.value("uuid").toString()), item.value("name").toString(),
            item.value("path").toString(), QByteArray::fromHex(item.value("digest").toString().toLatin1()) });
    }
    for (const QJsonValue& value : json.value("landed").toArray()) {
        read.landed << value.toString();
    }
    read.projectFileLost = json.value("projectFileLost").toBool();
    read.projectPath = json.value("projectPath").toString();
    read.projectDigest = QByteArray::fromHex(json.value("projectDigest").toString().toLatin1());
    *entry = read;
    return true;
}

bool SaveRecord::Entry::checkDisk()
{
    // Backwards, so that removing an item does not shift those still to visit, and prepending
    // keeps their order: of lost A, B, C with A and C on disk, landed begins A, C.
    for (int i = lost.size() - 1; i >= 0; --i) {
        const Item& item = lost[i];
        if (!item.digest.isEmpty() && !item.path.isEmpty()
            && ProjectDataSerialize::fileDigest(item.path) == item.digest) {
            // `item` refers into `lost`, so its name is taken before removeAt.
            landed.prepend(item.name.isEmpty() ? itemIdText(item.uuid) : item.name);
            lost.removeAt(i);
        }
    }
    if (projectFileLost && !projectDigest.isEmpty() && QFileInfo(projectPath).isFile()) {
        const QFileInfo file(projectPath);
        QJsonObject json;
        if (ProjectDataDeserialize().readJsonFromFile(json, file.absolutePath(), file.fileName())
            && fieldsDigest(json) == projectDigest) {
            projectFileLost = false;
        }
    }
    return any();
}

bool SaveRecord::Entry::heldBy(const Entry& other) const
{
    if (other.folder != folder) {
        return false;
    }
    for (const Item& item : lost) {
        // Items match by path and digest, not by name. A told entry with the same path but another
        // digest does not hold this one: that is a different edit. An empty digest matches
        // nothing.
        const bool held = !item.digest.isEmpty()
            && std::any_of(other.lost.begin(), other.lost.end(),
                [&item](const Item& o) { return o.path == item.path && o.digest == item.digest; });
        if (!held) {
            return false;
        }
    }
    return !projectFileLost
        || (other.projectFileLost && !projectDigest.isEmpty() && other.projectDigest == projectDigest);
}

QJsonObject SaveRecord::fieldsOf(QJsonObject file)
{
    file.remove(QStringLiteral("lastModifyTime"));
    return file;
}

QByteArray SaveRecord::fieldsDigest(const QJsonObject& file)
{
    // QJsonObject keeps its keys sorted, so the order of fields in the file does not change the
    // digest. Kept entries carry this digest into the next run, so another way of computing it
    // would no longer match them.
    return QCryptographicHash::hash(
        QJsonDocument(fieldsOf(file)).toJson(QJsonDocument::Compact), QCryptographicHash::Sha256);
}

QString SaveRecord::projectFileIn(const QString& folder)
{
    // "/p/Trip" gives "/p/Trip/Trip" and the suffix. `folder` must not end in a slash, or the name
    // part would be empty.
    return folder + "/" + folder.mid(folder.lastIndexOf('/') + 1) + kProjectFileSuffix;
}

QStringList SaveRecord::stillLost(const QStringList& kept)
{
    QStringList lines;
    for (const QString& line : kept) {
        Entry entry;
        if (!Entry::fromKept(line, &entry)) {
            lines << line;
        } else if (entry.checkDisk()) {
            // The text is made after checkDisk, so it names only what is still missing.
            lines << entry.text();
        } else {
            qInfo().noquote() << "the last run's save of " + entry.folder + " is on disk: not told lost";
        }
    }
    return lines;
}

bool SaveRecord::fileDigest(const QString& path, const QByteArray& stamp, QByteArray* digest) const
{
    const auto known = m_files.constFind(path);
    if (known == m_files.constEnd() || known->first != stamp) {
        return false;
    }
    *digest = known->second;
    return true;
}

void SaveRecord::knowFile(const QString& path, const QByteArray& stamp, const QByteArray& digest)
{
    m_files.insert(path, { stamp, digest });
}

bool SaveRecord::reduce(Entry& save) const
{
    for (int i = save.lost.size() - 1; i >= 0; --i) {
        const Item& item = save.lost[i];
        // An item without a path counts as not known and stays lost.
        const auto known = item.path.isEmpty() ? m_files.constEnd() : m_files.constFind(item.path);
        if (!item.digest.isEmpty() && known != m_files.constEnd() && known->second == item.digest) {
            save.lost.removeAt(i);
        }
    }
    const auto disk = m_projectFiles.constFind(save.folder);
    // Set anew from the map, whatever it was before, so it can also turn true. Empty digests are
    // ruled out first, as two of them would compare equal.
    save.projectFileLost = disk == m_projectFiles.constEnd() || save.projectDigest.isEmpty() || disk->isEmpty()
        || *disk != save.projectDigest;
    return save.any();
}

bool SaveRecord::failed(quint64 id, const Entry& entry)
{
    // Only entries already told are compared; one still waiting in m_untold does not hold back
    // another.
    const bool toldAlready = std::any_of(
        m_told.begin(), m_told.end(), [&entry](const Entry& told) { return entry.heldBy(told); });
    if (toldAlready) {
        qInfo().noquote() << "the same edits of " + entry.folder + " failed again (" + entry.why
                + "); told once already";
        return false;
    }
    m_untold.push_back({ id, entry, false });
    return true;
}

const SaveRecord::Failure* SaveRecord::untold(quint64 id) const
{
    const auto found
        = std::find_if(m_untold.begin(), m_untold.end(), [id](const Failure& f) { return f.id == id && !f.shown; });
    // The pointer leads into m_untold, so it holds only until a call that adds or removes failures
    // there.
    return found == m_untold.end() ? nullptr : &*found;
}

void SaveRecord::told(quint64 id)
{
    const auto found
        = std::find_if(m_untold.begin(), m_untold.end(), [id](const Failure& f) { return f.id == id && !f.shown; });
    if (found != m_untold.end()) {
        // Copied before the erase, which ends the iterator. From here on failed can recognise the
        // same edits.
        m_told.push_back(found->entry);
        m_untold.erase(found);
    }
}

void SaveRecord::toldShown()
{
    for (const Failure& failure : m_untold) {
        if (failure.shown) {
            m_told.push_back(failure.entry);
        }
    }
    // Comes after the copying loop, because remove_if leaves the entries at the tail in an
    // unspecified state.
    m_untold.erase(std::remove_if(m_untold.begin(), m_untold.end(), [](const Failure& f) { return f.shown; }),
        m_untold.end());
}

void SaveRecord::landed(const QString& folder, bool items, bool removal, bool written)
{
    // A save of the project file alone covers only entries of that kind; a whole save or a removal
    // covers both kinds.
    const auto covered = [&](const Entry& e) { return e.folder == folder && (removal || items || !e.items); };
    // Runs even when `written` is false, so a covered failure queued before this call is dropped.
    m_untold.erase(std::remove_if(m_untold.begin(), m_untold.end(),
                       [&covered](const Failure& f) { return covered(f.entry); }),
        m_untold.end());
    // After a save that was not written the told entries stay, so that failed can still match a
    // repeat against them.
    if (written || removal) {
        m_told.erase(std::remove_if(m_told.begin(), m_told.end(), covered), m_told.end());
    }
}
