// Static helpers on top of Qt: file-system questions, MD5 digests, a reach
// test of the web service and SVG rendering.
#pragma once

#include <QString>
#include <QtGlobal>

class QImage;
class QPixmap;

namespace velmor {

class QtCommonFunction {
public:
    QtCommonFunction() = default;
    ~QtCommonFunction() = default;

    // A folder: exists and lists a visible entry. Anything else: exists and
    // its folder lists a visible entry.
    static bool exists(const QString& path);
    // A file: opens for reading and writing (unchanged). A folder: a
    // temporary file can be made in it (and is removed again).
    static bool isWritable(const QString& path);
    // Opens the folder up for its owner (read, write, enter) and lets group
    // and others read and enter it; never grants write access to others.
    static void modifyDirPermissions(const QString& path);

    // Whether the web service answers: a TCP connection to its endpoint
    // within the time-out. False when no endpoint is configured.
    static bool networkNormal();
    static bool networkNormal(const QString& host, quint16 port, int timeoutMs);
    // The endpoint networkNormal() tests; set from the web-service
    // configuration. Port 443 and 30,000 ms unless set otherwise.
    static void setServiceEndpoint(const QString& host, quint16 port = 443, int timeoutMs = 30000);
    static QString serviceHost();

    // An address the program may talk to the web service at: HTTPS, or plain
    // HTTP to the loopback address only (local test servers).
    static bool isServiceAddressAllowed(const QString& address);

    static QString getStringMd5(const QString& text);
    // Null string when the file is missing or does not open.
    static QString getFileMd5(const QString& path);

    // Renders the SVG at its default size onto a transparent pixmap. Pixmaps
    // belong to the GUI thread: elsewhere this warns and returns a null
    // pixmap; use getSvgImage there.
    static QPixmap getSvgPixmap(const QString& path);
    // The same as an image, usable on any thread.
    static QImage getSvgImage(const QString& path);
};

} // namespace velmor
