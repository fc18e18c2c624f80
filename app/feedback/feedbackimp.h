// Stores the run's usage record as "buried_config.json" in the application
// data location, reads it back, hands out its bytes and deletes it.
#pragma once

#include "app/feedback/buriedpointparam.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>

class FeedBackImp : public QObject {
    Q_OBJECT
public:
    explicit FeedBackImp(QObject* parent = nullptr);

    // Replaces the file with the record (written whole, never half).
    void saveJsonToConfig(const BuriedPointParam& param);
    // The stored record; defaults where the file has nothing usable.
    BuriedPointParam parseJsonFromConfig();
    // The file's bytes; empty when it cannot be read.
    QByteArray getJsonDataFromConfig();
    bool deleteJsonConfig();
    bool isJsonConfigExist();

    static QString getPassTime(const QDateTime& later, const QDateTime& earlier);
    static QString getPassSecond(const QDateTime& later, const QDateTime& earlier);

    static QString configPath();
    // Serialised form of a record (indented JSON).
    static QByteArray toJson(const BuriedPointParam& param);
    static BuriedPointParam fromJson(const QByteArray& data, bool* ok = nullptr);
};
