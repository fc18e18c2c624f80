// Mutation pass over project files and render-configuration files written by
// the project's own writer: bytes flipped, cut, repeated and inserted, and
// values swapped for values of other types, extreme numbers, long arrays and
// deep nesting. The readers are built with the address and undefined-
// behaviour sanitizers, so a read past a buffer, an overflow or an oversized
// allocation fails the test. Each file is either refused with a log line or
// read into a record that writes and reads back to the same file text.
#include "app/project/data/projectdatadeserialize.h"
#include "app/project/data/projectdataserialize.h"
#include "record_fixtures.h"
#include "store_fixtures.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

size_t pick(size_t n, std::mt19937& rng)
{
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng);
}

QByteArray mutateBytes(const QByteArray& in, std::mt19937& rng)
{
    std::string s = in.toStdString();
    static const char* const inserts[] = { "[", "{", "\"", ",", ":", "1e999", "-2147483649", "4294967296",
        "99999999999999999999", "-0", "null", "true", "\\u0000", "\xff\xfe" };
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds && !s.empty(); ++r) {
        switch (rng() % 6) {
        case 0: // flip a byte
            s[pick(s.size(), rng)] = static_cast<char>(rng() & 0xFF);
            break;
        case 1: // cut the tail
            s.resize(pick(s.size(), rng));
            break;
        case 2: { // repeat a run
            const size_t at = pick(s.size(), rng);
            const size_t len = std::min<size_t>(1 + rng() % 64, s.size() - at);
            s.insert(at, s.substr(at, len));
            break;
        }
        case 3: // delete a run
            s.erase(pick(s.size(), rng), 1 + rng() % 32);
            break;
        default: // a token where none belongs
            s.insert(pick(s.size(), rng), inserts[rng() % (sizeof(inserts) / sizeof(inserts[0]))]);
            break;
        }
    }
    return QByteArray::fromStdString(s);
}

QJsonValue hostileValue(std::mt19937& rng)
{
    switch (rng() % 14) {
    case 0:
        return QJsonValue(QStringLiteral("not a number"));
    case 1:
        return QJsonValue(1e308);
    case 2:
        return QJsonValue(-1e308);
    case 3:
        return QJsonValue(double(std::numeric_limits<int32_t>::max()) + 1);
    case 4:
        return QJsonValue(double(std::numeric_limits<int32_t>::min()) - 1);
    case 5:
        return QJsonValue(-1);
    case 6:
        return QJsonValue(0.5);
    case 7:
        return QJsonValue(true);
    case 8:
        return QJsonValue(QJsonValue::Null);
    case 9:
        return QJsonValue(QJsonArray());
    case 10: {
        QJsonArray many;
        for (int i = 0; i < 5000; ++i) {
            many.append(i % 7 == 0 ? QJsonValue(-1) : QJsonValue(i));
        }
        return many;
    }
    case 11: {
        QJsonValue deep = QJsonValue(1);
        for (int i = 0; i < 200; ++i) {
            deep = QJsonArray { deep };
        }
        return deep;
    }
    case 12:
        return QJsonValue(QJsonObject { { "x", 1 } });
    default:
        return QJsonValue(QString(100000, QChar('a')));
    }
}

// Replaces one value somewhere in the tree (a member or an array element).
QJsonValue replaceSomewhere(const QJsonValue& value, std::mt19937& rng, int depth)
{
    const bool stopHere = depth > 0 && rng() % 3 == 0;
    if (value.isObject() && !stopHere) {
        QJsonObject o = value.toObject();
        if (o.isEmpty()) {
            return hostileValue(rng);
        }
        const QString key = o.keys().at(static_cast<int>(pick(size_t(o.size()), rng)));
        o.insert(key, replaceSomewhere(o.value(key), rng, depth + 1));
        return o;
    }
    if (value.isArray() && !stopHere) {
        QJsonArray a = value.toArray();
        if (a.isEmpty()) {
            return hostileValue(rng);
        }
        const int at = static_cast<int>(pick(size_t(a.size()), rng));
        a.replace(at, replaceSomewhere(a.at(at), rng, depth + 1));
        return a;
    }
    return hostileValue(rng);
}

QByteArray mutate(const QJsonObject& seed, std::mt19937& rng)
{
    if (rng() % 2 == 0) {
        return mutateBytes(QJsonDocument(seed).toJson(QJsonDocument::Indented), rng);
    }
    QJsonValue v = seed;
    const int rounds = 1 + static_cast<int>(rng() % 3);
    for (int r = 0; r < rounds; ++r) {
        v = replaceSomewhere(v, rng, 0);
    }
    return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

struct Reader {
    const char* name;
    // Reads the object into a record and writes the record again.
    std::function<QJsonObject(const QJsonObject&)> readAndWrite;
};

} // namespace

TEST(ProjectFileFuzz, MutatedProjectAndRenderConfigurationFilesAreReadOrRefusedSafely)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    fixtures::QtMessages messages;

    RenderConfig config = fixtures::filledRenderConfig();
    config.keyframes = { fixtures::keyFrame(10, 0.5f), fixtures::keyFrame(20, -0.25f) };
    config.track_segments = { fixtures::trackingSegment(2, 40, 50) };
    ProjectData project = fixtures::filledProjectData();
    const Reader projectReader { "project file", [](const QJsonObject& json) {
                                    ProjectData p;
                                    ProjectDataDeserialize().deserialProjectData(p, json);
                                    return ProjectDataSerialize().serialProjectData(p);
                                } };
    const Reader configReader { "render configuration", [](const QJsonObject& json) {
                                   RenderConfig c;
                                   ProjectDataDeserialize().deserialRenderConfig(c, json);
                                   return ProjectDataSerialize().serialRenderConfig(c);
                               } };
    const struct {
        const Reader* reader;
        QJsonObject seed;
        const char* fileName;
    } seeds[] = {
        { &projectReader, ProjectDataSerialize().serialProjectData(project), "p.veproj" },
        { &configReader, ProjectDataSerialize().serialRenderConfig(config), "c.json" },
    };

    std::mt19937 rng(7231);
    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed.reader->name);
        int read = 0;
        int refused = 0;
        for (int i = 0; i < 400; ++i) {
            const QByteArray bytes = mutate(seed.seed, rng);
            QFile f(dir.filePath(seed.fileName));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(bytes), bytes.size());
            f.close();
            QJsonObject json;
            const bool accepted = ProjectDataDeserialize().readJsonFromFile(json, dir.path(), seed.fileName);
            if (seed.reader == &configReader) {
                // The item file reader, frames straight into records, takes
                // the same files and reads the same record.
                RenderConfig straight;
                const bool alsoAccepted
                    = ProjectDataDeserialize().readRenderConfigFile(straight, dir.path(), seed.fileName);
                EXPECT_EQ(alsoAccepted, accepted) << "mutation " << i;
                if (accepted && alsoAccepted) {
                    RenderConfig tree;
                    ProjectDataDeserialize().deserialRenderConfig(tree, json);
                    EXPECT_EQ(QJsonDocument(ProjectDataSerialize().serialRenderConfig(straight)).toJson(),
                        QJsonDocument(ProjectDataSerialize().serialRenderConfig(tree)).toJson())
                        << "mutation " << i;
                }
            }
            if (!accepted) {
                ++refused;
                EXPECT_TRUE(json.isEmpty());
                continue;
            }
            ++read;
            // What was read writes a file that reads back to the same record.
            const QJsonObject once = seed.reader->readAndWrite(json);
            const QJsonObject twice = seed.reader->readAndWrite(once);
            EXPECT_EQ(QJsonDocument(twice).toJson(), QJsonDocument(once).toJson()) << "mutation " << i;
        }
        EXPECT_GT(read, 0);
        EXPECT_GT(refused, 0);
        EXPECT_TRUE(messages.contains(seed.fileName)) << "refusals name the file";
    }
}
