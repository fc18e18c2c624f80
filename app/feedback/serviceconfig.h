// The endpoint entries of "feedback.json" (`buriedpoint` of the usage
// manager, `feedback` of the report dialogs): each an object with a `url`
// string. The user copy in the configuration location is read first and is
// the only file written; the shipped file beside the program is read only.
#pragma once

#include <QString>

namespace velmor {

struct ServiceConfigFiles {
    QString user; // the user copy, read first and written
    QString shipped; // read only
    // AppConfigLocation + "/feedback.json" and the program's Resources folder.
    static ServiceConfigFiles standard();
};

// The url of `entry`, or `defaultUrl`:
// - no readable file: the user copy is created holding only `entry`;
// - the user copy not JSON: it is kept as it is (logged), the default used;
// - the entry missing or not an object: it is added to the copy that was
//   read, every other key kept, and written to the user copy;
// - a url that is not a string: the default, nothing written;
// - a url that is not HTTPS (plain HTTP only to the loopback): refused, logged.
// Log lines name the entry ("feedback config:%1 open failed" ...).
QString loadServiceUrl(const ServiceConfigFiles& files, const QString& entry, const QString& defaultUrl);

} // namespace velmor
