// The studio program itself under the test's X server: it starts on the
// project start page; a second start is refused with "run guard!" and exit
// code 0; a lock left by a killed instance blocks nothing, and the killed
// run is remembered as unclean. Closing the window ends the process within
// the quit's grace time and its teardown whatever a server it talks to does
// or a named pipe in a file's place; a lock folder another user prepared
// neither keeps the studio from starting nor lets it vanish without a word.
// SIGTERM, SIGINT, SIGHUP (a closed terminal) and SIGQUIT end it as its own
// quit does: exit code 0, the clean exit on record, no crash report next
// time. Ctrl+Q typed under the import dialog's completion list takes the
// editor back to the start page without a crash, and the next start opens
// normally. After a real crash, the crash
// report closed by its close button and the first project opened, the
// editor has the keyboard. Ctrl+Q the moment a project's editor shows goes
// back without a crash, ten times over.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QRgb>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "base/stuckwork.h"
#include "importfiles/importfiles.h"
#include "support/lutservice/lutservice.h"

#include <dlfcn.h>

namespace {

// Whether no process holds the single-instance lock on the file at `path`
// (the studio keeps the file and holds its lock until its process ends).
bool lockIsFree(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT;
    }
    struct flock lock;
    std::memset(&lock, 0, sizeof(lock));
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
    ::close(fd);
    return asked && lock.l_type == F_UNLCK;
}

// How long a quit may take from the moment it is asked for: the grace time
// the program's end gives stuck background work, and room for the teardown
// of the windows, the pipeline and the GL contexts on a machine loaded many
// times over (seen up to 6 s at load 30 on eight cores, and up to 19 s at
// load 40 with busy loops beside). A quit that waits for a named pipe never
// ends, and one that waits for the 60 s answer ends far later.
constexpr qint64 kQuitBoundMs = velmor::stuckwork::kQuitGraceMs + 30000;
// A killed process is gone once the kernel has let go of its threads, which
// a loaded machine, one caught in a disk write, may take seconds to do.
constexpr int kKilledMs = 60000;
// How long a step whose time the machine's speed decides may take on one
// loaded many times over: a process started, a page, dialog or list on
// screen and drawn, the keys moved to a window, a log line or a file
// written. Each wait ends at the event itself; this bounds only a wait for
// one that never comes.
constexpr int kLoadedMs = 120000;

// What each start logs once its start page is on screen (the way back from
// the editor logs "the start page shown in place of the editor").
const char kStartPageShown[] = "init start page shown";

// Where the first project card of the start page lies in its window.
const QPoint kFirstCard(80, 360);

// The test's own connection to its X server, which the helpers below share:
// opened once and kept for the whole run. A connection opened and closed by
// each poll is one more client set up and let go several times a second
// beside the studio's own start, and the server's log of clients then tells
// little else; none is left behind either.
Display* testDisplay()
{
    static Display* const display = XOpenDisplay(nullptr);
    return display;
}

// The viewable top-level windows of process `pid`.
QList<Window> windowsOf(Display* display, qint64 pid)
{
    QList<Window> found;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (pidAtom == None || !XQueryTree(display, root, &root, &parent, &children, &count)) {
        return found;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) {
            continue;
        }
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* value = nullptr;
        if (XGetWindowProperty(
                display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &value)
                == Success
            && value) {
            if (items == 1 && format == 32 && qint64(*reinterpret_cast<unsigned long*>(value)) == pid) {
                found << children[i];
            }
            XFree(value);
        }
    }
    XFree(children);
    return found;
}

// Asks every top-level window of process `pid` to close, the way a window
// manager does when the user clicks the close button (WM_DELETE_WINDOW).
// Returns how many windows were asked.
int closeWindowsOf(qint64 pid)
{
    Display* display = testDisplay();
    if (!display) {
        return 0;
    }
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const QList<Window> windows = windowsOf(display, pid);
    for (Window window : windows) {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
    }
    XFlush(display);
    return windows.size();
}

// Closes the smallest window of process `pid` (a message over the main
// window) as a window manager would; true when the program takes it away
// within `ms`: its GUI thread is not blocked.
bool closeSmallestWindowOf(qint64 pid, int ms)
{
    Display* display = testDisplay();
    if (!display) {
        return false;
    }
    const QList<Window> windows = windowsOf(display, pid);
    Window smallest = 0;
    long area = 0;
    for (Window window : windows) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes)
            && (smallest == 0 || long(attributes.width) * attributes.height < area)) {
            smallest = window;
            area = long(attributes.width) * attributes.height;
        }
    }
    bool closed = false;
    if (windows.size() >= 2) {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = smallest;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, smallest, False, NoEventMask, &event);
        XFlush(display);
        QElapsedTimer t;
        t.start();
        while (!closed && t.elapsed() < ms) {
            QThread::msleep(50);
            closed = !windowsOf(display, pid).contains(smallest);
        }
    }
    XFlush(display);
    return closed;
}

// `clicks` clicks at (x, y) of the screen through the X server's test
// extension, as a user's mouse makes them (loaded at run time: only the
// library, not its headers, need be installed). False without it.
bool clickAt(int x, int y, int clicks = 1)
{
    using Motion = int (*)(Display*, int, int, int, unsigned long);
    using Button = int (*)(Display*, unsigned int, int, unsigned long);
    static void* library = ::dlopen("libXtst.so.6", RTLD_NOW);
    const auto motion = library ? reinterpret_cast<Motion>(::dlsym(library, "XTestFakeMotionEvent")) : nullptr;
    const auto button = library ? reinterpret_cast<Button>(::dlsym(library, "XTestFakeButtonEvent")) : nullptr;
    Display* display = motion && button ? testDisplay() : nullptr;
    if (!display) {
        return false;
    }
    motion(display, -1, x, y, 0);
    XSync(display, False);
    QThread::msleep(100);
    for (int i = 0; i < clicks; ++i) {
        button(display, 1, True, 0);
        button(display, 1, False, 0);
        XSync(display, False);
        QThread::msleep(60);
    }
    XFlush(display);
    return true;
}

bool doubleClickAt(int x, int y)
{
    return clickAt(x, y, 2);
}

// Keys through the X server's test extension, as a keyboard sends them to
// the window with the keyboard focus: `text` typed (letters, digits, "_",
// "/", ".", "-", and Return for "\n"), or one key with Control held. False
// without the extension.
bool typeKeys(const QString& text, bool control = false)
{
    using Key = int (*)(Display*, unsigned int, int, unsigned long);
    static void* library = ::dlopen("libXtst.so.6", RTLD_NOW);
    const auto key = library ? reinterpret_cast<Key>(::dlsym(library, "XTestFakeKeyEvent")) : nullptr;
    Display* display = key ? testDisplay() : nullptr;
    if (!display) {
        return false;
    }
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
    for (const QChar c : text) {
        KeySym sym = NoSymbol;
        bool shifted = false;
        if (c == '/') {
            sym = XK_slash;
        } else if (c == '.') {
            sym = XK_period;
        } else if (c == '_') {
            sym = XK_underscore;
            shifted = true;
        } else if (c == '-') {
            sym = XK_minus;
        } else if (c == '\n') {
            sym = XK_Return;
        } else {
            sym = XStringToKeysym(QString(c.toLower()).toLatin1().constData());
            shifted = c.isUpper();
        }
        const KeyCode code = XKeysymToKeycode(display, sym);
        if (code == 0) {
            XFlush(display);
            return false;
        }
        if (control) {
            key(display, ctrl, True, 0);
        }
        if (shifted) {
            key(display, shift, True, 0);
        }
        key(display, code, True, 0);
        key(display, code, False, 0);
        if (shifted) {
            key(display, shift, False, 0);
        }
        if (control) {
            key(display, ctrl, False, 0);
        }
        XSync(display, False);
        QThread::msleep(30);
    }
    XFlush(display);
    return true;
}

// The screen rectangle of top-level window `window` (none when it is gone).
QRect screenRectOf(Display* display, Window window)
{
    XWindowAttributes attributes;
    Window child = 0;
    int x = 0;
    int y = 0;
    if (XGetWindowAttributes(display, window, &attributes)
        && XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
        return QRect(x, y, attributes.width, attributes.height);
    }
    return QRect();
}

// The screen rectangles of the viewable top-level windows of process `pid`.
QList<QRect> windowRectsOf(qint64 pid)
{
    QList<QRect> rects;
    Display* display = testDisplay();
    if (!display) {
        return rects;
    }
    for (Window window : windowsOf(display, pid)) {
        const QRect r = screenRectOf(display, window);
        if (r.isValid()) {
            rects << r;
        }
    }
    XFlush(display);
    return rects;
}

// The screen rectangle of the largest window of process `pid`.
QRect mainWindowOf(qint64 pid)
{
    QRect best;
    for (const QRect& r : windowRectsOf(pid)) {
        if (r.width() * r.height() > best.width() * best.height()) {
            best = r;
        }
    }
    return best;
}

// The colour of the screen at (x, y).
QRgb screenPixel(Display* display, int x, int y)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) {
        return 0;
    }
    const QRgb pixel = QRgb(XGetPixel(image, 0, 0) & 0xffffff);
    XDestroyImage(image);
    return pixel;
}

// Whether two colours of the screen differ more than a gradient's step.
bool distinct(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 12;
}

// Whether the screen inside `rect` shows something drawn: a mapped window
// nothing has painted yet shows the black of the screen below it.
bool drawnIn(const QRect& rect)
{
    Display* display = rect.isValid() ? testDisplay() : nullptr;
    if (!display) {
        return false;
    }
    bool drawn = false;
    for (int i = 1; i < 8 && !drawn; ++i) {
        for (int j = 1; j < 8 && !drawn; ++j) {
            drawn = screenPixel(display, rect.x() + rect.width() * i / 8, rect.y() + rect.height() * j / 8) != 0;
        }
    }
    XFlush(display);
    return drawn;
}

// Whether the point `at` of the largest window of process `pid` shows
// something other than the window's own background (its bottom left
// corner, where no page draws anything), the window drawn.
bool drawnAt(qint64 pid, const QPoint& at)
{
    const QRect window = mainWindowOf(pid);
    Display* display = window.isValid() ? testDisplay() : nullptr;
    if (!display) {
        return false;
    }
    const QRgb ground = screenPixel(display, window.x() + 20, window.bottom() - 20);
    const QRgb there = screenPixel(display, window.x() + at.x(), window.y() + at.y());
    XFlush(display);
    return ground != 0 && distinct(there, ground);
}

// The screen rectangle of the window of process `pid` that has the
// keyboard's focus (none when another window or none has it).
QRect focusedWindowOf(qint64 pid)
{
    Display* display = testDisplay();
    if (!display) {
        return QRect();
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const QRect found = windowsOf(display, pid).contains(focus) ? screenRectOf(display, focus) : QRect();
    XFlush(display);
    return found;
}

// Waits until a window of process `pid` narrower than `width` (a dialog
// over the window `width` wide) is on screen with the keyboard's focus, for
// at most `ms`; returns its rectangle.
QRect waitForDialogWithTheKeys(qint64 pid, int width, int ms = kLoadedMs)
{
    QRect dialog;
    (void)QTest::qWaitFor(
        [&] {
            dialog = focusedWindowOf(pid);
            return dialog.isValid() && dialog.width() < width;
        },
        ms);
    return dialog.isValid() && dialog.width() < width ? dialog : QRect();
}

// Waits until the largest window of process `pid` (the start page or the
// editor) has the keyboard's focus.
bool waitForTheKeysOnTheLargestWindow(qint64 pid)
{
    return QTest::qWaitFor(
        [&] {
            const QRect focused = focusedWindowOf(pid);
            return focused.isValid() && focused == mainWindowOf(pid);
        },
        kLoadedMs);
}

// Waits until a completion list (a window of process `pid` other than the
// dialog, its top inside it) is on screen below a dialog's name field.
bool waitForCompletionList(qint64 pid, const QRect& dialog)
{
    return QTest::qWaitFor(
        [&] {
            for (const QRect& r : windowRectsOf(pid)) {
                if (r != dialog && r.height() < dialog.height() && dialog.contains(r.topLeft()) && drawnIn(r)) {
                    return true;
                }
            }
            return false;
        },
        kLoadedMs);
}

// Waits until the smallest window of process `pid` (a message, over the
// main window when there is one) is on screen and drawn.
bool waitForSmallestWindowDrawn(qint64 pid)
{
    return QTest::qWaitFor(
        [&] {
            QRect smallest;
            for (const QRect& r : windowRectsOf(pid)) {
                if (!smallest.isValid() || r.width() * r.height() < smallest.width() * smallest.height()) {
                    smallest = r;
                }
            }
            return drawnIn(smallest);
        },
        kLoadedMs);
}

// Saves what the X server shows as <build>/screenshots/<name>.png; the
// program's windows belong to another process, so the screen is read.
bool saveScreen(const QString& name)
{
    Display* display = testDisplay();
    if (!display) {
        return false;
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    bool saved = false;
    if (image && image->bits_per_pixel == 32) {
        const QImage picture(reinterpret_cast<const uchar*>(image->data), image->width, image->height,
            image->bytes_per_line, QImage::Format_RGB32);
        QDir().mkpath(QStringLiteral(VE_SCREENSHOT_DIR));
        saved = picture.copy().save(QStringLiteral(VE_SCREENSHOT_DIR) + "/" + name + ".png");
    }
    if (image) {
        XDestroyImage(image);
    }
    XFlush(display);
    return saved;
}

// The size of the test's X server log now (0 without one): what a program
// started now did to the display is logged past it.
qint64 displayLogSize()
{
    const QString log = qEnvironmentVariable("VE_OWN_DISPLAY_LOG");
    return log.isEmpty() ? 0 : QFileInfo(log).size();
}

// Whether a client reaches display `number` through its socket now, named in
// the abstract space or as a file, and what the server answers its set-up:
// "set up", "refused: <the server's reason>", "closed without an answer", or
// the system's answer to the connection.
QString socketAnswer(int number, bool abstract)
{
    const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return QStringLiteral("no socket: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const int offset = abstract ? 1 : 0; // an abstract name starts with a zero byte
    std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        const QString answer = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return answer;
    }
    // The set-up request: little-endian, protocol 11.0, no authorisation.
    const unsigned char setUp[12] = { 'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    QString answer = QStringLiteral("no answer within 10 s");
    pollfd reply { fd, POLLIN, 0 };
    if (::write(fd, setUp, sizeof setUp) != ssize_t(sizeof setUp)) {
        answer = QStringLiteral("set-up not sent: ") + QString::fromLocal8Bit(std::strerror(errno));
    } else if (::poll(&reply, 1, 10000) == 1) {
        // Success (1) or a refusal (0) with the length of its reason at byte 1.
        unsigned char head[8] = {};
        char reason[256] = {};
        const ssize_t got = ::recv(fd, head, sizeof head, MSG_WAITALL);
        if (got <= 0) {
            answer = QStringLiteral("closed without an answer");
        } else if (head[0] == 1) {
            answer = QStringLiteral("set up");
        } else {
            const ssize_t told = ::recv(fd, reason, std::min<size_t>(head[1], sizeof reason - 1), MSG_WAITALL);
            answer = QStringLiteral("refused: ") + QString::fromLatin1(reason, int(std::max<ssize_t>(told, 0)));
        }
    }
    ::close(fd);
    return answer;
}

// What the test's X server did with the connections of process `pid` told to
// use `display`, for the message of a program that did not come up: the
// display's sockets as a client finds them now, the clients the server let
// in for that process and whether they left, and the server's log since the
// program started (from `logFrom`), which also names clients closed before
// they were let in.
QString displayReport(const QString& display, qint64 pid, qint64 logFrom)
{
    QStringList report;
    report << QStringLiteral("display %1").arg(display);
    bool numbered = false;
    const int number = display.mid(1).section('.', 0, 0).toInt(&numbered);
    if (display.startsWith(':') && numbered) {
        report << QStringLiteral("  a client now, through its abstract socket: %1; through its socket file: %2")
                      .arg(socketAnswer(number, true), socketAnswer(number, false));
    }
    QFile log(qEnvironmentVariable("VE_OWN_DISPLAY_LOG"));
    if (log.fileName().isEmpty() || !log.open(QIODevice::ReadOnly)) {
        report << QStringLiteral("  no log of the X server (run the test under scripts/own-display.sh)");
        return report.join('\n');
    }
    // The whole log is read to know which clients were let in before the
    // start; what is told is what came after it.
    const QRegularExpression letIn(QStringLiteral("client (\\d+) connected from .*pid=(\\d+) "));
    const QRegularExpression gone(QStringLiteral("client (\\d+) disconnected"));
    const QRegularExpression repeated(QStringLiteral("last message repeated (\\d+) times"));
    QSet<QString> live;
    QStringList mine;
    QStringList left;
    QStringList neverLetIn; // closed while still setting up: refused, or dropped by the server
    QStringList lines;
    QString lastGone;
    qint64 at = 0;
    while (!log.atEnd()) {
        const QByteArray raw = log.readLine();
        const bool since = at >= logFrom;
        at += raw.size();
        const QString line = QString::fromLocal8Bit(raw).trimmed();
        if (line.isEmpty()) {
            continue;
        }
        if (since) {
            lines << line;
        }
        const QRegularExpressionMatch in = letIn.match(line);
        const QRegularExpressionMatch out = gone.match(line);
        const QRegularExpressionMatch again = repeated.match(line);
        if (in.hasMatch()) {
            live.insert(in.captured(1));
            if (since && in.captured(2).toLongLong() == pid) {
                mine << in.captured(1);
            }
        } else if (out.hasMatch() || (again.hasMatch() && !lastGone.isEmpty())) {
            // The log folds a line told again at once into "last message
            // repeated": the same client gone again, never let in between.
            const QString client = out.hasMatch() ? out.captured(1) : lastGone;
            const int times = out.hasMatch() ? 1 : again.captured(1).toInt();
            for (int i = 0; i < times; ++i) {
                if (!live.remove(client) && since) {
                    neverLetIn << client;
                } else if (since && mine.contains(client)) {
                    left << client;
                }
            }
        }
        lastGone = out.hasMatch() ? out.captured(1) : QString();
    }
    report << QStringLiteral("  clients let in for process %1 since its start: %2; of them gone: %3")
                  .arg(pid)
                  .arg(mine.isEmpty() ? QStringLiteral("none") : mine.join(", "),
                      left.isEmpty() ? QStringLiteral("none") : left.join(", "));
    report << QStringLiteral("  clients of any process closed since then before they were let in: %1")
                  .arg(neverLetIn.isEmpty() ? QStringLiteral("none") : neverLetIn.join(", "));
    constexpr int kShown = 60;
    report << QStringLiteral("  the X server's log since the start (%1 lines%2):")
                  .arg(lines.size())
                  .arg(lines.size() > kShown ? QStringLiteral(", the last %1").arg(kShown) : QString());
    for (int i = std::max(0, int(lines.size()) - kShown); i < lines.size(); ++i) {
        report << QStringLiteral("    ") + lines[i];
    }
    return report.join('\n');
}

} // namespace

namespace {

class StudioProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
        env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
        env.insert("XDG_CACHE_HOME", home.path() + "/.cache");
        env.insert("XDG_RUNTIME_DIR", runtime());
        env.insert("LIBGL_ALWAYS_SOFTWARE", "1");
        env.insert("QT_QPA_PLATFORM", "xcb");
    }
    void TearDown() override
    {
        for (QProcess* p : started) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(kKilledMs);
            }
            delete p;
        }
    }
    QString runtime() const { return home.path() + "/run"; }

    QProcess* start()
    {
        // The studio keeps a quit signal ignored as it starts; this test may
        // run as a background job of a script (own-display.sh), whose
        // SIGINT and SIGQUIT the shell ignores. The studio here is one
        // started in a terminal's foreground.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGQUIT, SIG_DFL);
        auto* p = new QProcess;
        started << p;
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        displayLogAt.insert(p, displayLogSize());
        QObject::connect(p, &QProcess::started, [this, p] { pids.insert(p, p->processId()); });
        p->start(QStringLiteral(VE_STUDIO_EXE), QStringList());
        return p;
    }
    // What `studio` wrote, and what the X server did with its connections:
    // the message of a start that did not come up.
    std::string startReport(QProcess* studio)
    {
        const qint64 pid = pids.value(studio, studio->processId());
        const QString state = studio->state() == QProcess::NotRunning
            ? QStringLiteral("ended (exit code %1)").arg(studio->exitCode())
            : QStringLiteral("running");
        return QStringLiteral("the studio (process %1, %2) wrote:\n%3\n%4")
            .arg(QString::number(pid), state, QString::fromLocal8Bit(studio->readAll()),
                displayReport(studio->processEnvironment().value("DISPLAY"), pid, displayLogAt.value(studio)))
            .toStdString();
    }
    // Starts the studio and waits for its start page, drawn (its New
    // Project button on screen).
    QProcess* startToTheStartPage()
    {
        QProcess* studio = start();
        EXPECT_TRUE(studio->waitForStarted(kLoadedMs));
        EXPECT_TRUE(waitForLog(kStartPageShown, 1, kLoadedMs, studio)) << startReport(studio);
        EXPECT_TRUE(waitForStartPageDrawn(studio));
        return studio;
    }
    // Waits until the start page of `studio` is drawn: its New Project button
    // (centred at its top) on screen.
    bool waitForStartPageDrawn(QProcess* studio)
    {
        return QTest::qWaitFor(
            [&] {
                const QRect page = mainWindowOf(studio->processId());
                return page.isValid() && drawnAt(studio->processId(), QPoint(page.width() / 2, 142));
            },
            kLoadedMs);
    }
    // Waits until the start page of `studio` shows its first project card
    // (the projects are read on a thread of their own).
    bool waitForFirstCard(QProcess* studio)
    {
        return QTest::qWaitFor([&] { return drawnAt(studio->processId(), kFirstCard); }, kLoadedMs);
    }
    // Double-clicks the first project card of the start page once it shows;
    // false without the X test extension.
    bool openFirstCard(QProcess* studio)
    {
        EXPECT_TRUE(waitForFirstCard(studio)) << "the start page shows no project card";
        const QRect page = mainWindowOf(studio->processId());
        EXPECT_TRUE(page.isValid());
        return doubleClickAt(page.x() + kFirstCard.x(), page.y() + kFirstCard.y());
    }
    // Whether a file of a project under the test's home names `file` (its
    // item written).
    bool projectNames(const QString& file) const
    {
        QDirIterator it(home.path() + "/Documents", QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.size() < (1 << 20) && f.open(QIODevice::ReadOnly) && f.readAll().contains(file.toUtf8())) {
                return true;
            }
        }
        return false;
    }
    // Waits until the editor of `studio` is on screen with the keys (the
    // keyboard's focus on its window); returns its rectangle.
    QRect waitForTheEditorWithTheKeys(QProcess* studio)
    {
        EXPECT_TRUE(waitForTheKeysOnTheLargestWindow(studio->processId()))
            << "the editor does not take the keys: " << keyboardWhere(studio).toStdString() << "\n"
            << logLines("keys:").toStdString();
        return mainWindowOf(studio->processId());
    }
    // Where the keyboard's focus is, for a failure's message.
    QString keyboardWhere(QProcess* studio) const;
    // Clicks the editor's import button (at the top left of its media list)
    // until its file dialog is on screen with the keys; returns the dialog's
    // rectangle. The button is clicked again while the editor is still busy
    // with what it was doing.
    QRect openImportDialog(QProcess* studio, const QRect& editor)
    {
        // The dialog is up within a fraction of a second when the click is
        // taken; a click the busy editor let go is made again after a few
        // seconds, and the waits grow to the full one on a loaded machine (a
        // click made while the dialog is opening is held back by it).
        for (const int ms : { 5000, 15000, 45000, kLoadedMs, kLoadedMs }) {
            if (!clickAt(editor.x() + 24, editor.y() + 63)) {
                ADD_FAILURE() << "no X test extension to click with";
                return QRect();
            }
            const QRect dialog = waitForDialogWithTheKeys(studio->processId(), editor.width() - 100, ms);
            if (dialog.isValid()) {
                return dialog;
            }
        }
        ADD_FAILURE() << "the import dialog did not open";
        return QRect();
    }
    // Starts the studio and makes a project of `files` as a user makes it:
    // New Project (centred at the top of the start page), then each file
    // typed into the import dialog, and its item written. Returns the studio
    // with its editor open; `clicked` is false without the X test extension
    // to click with. A step that fails is a failure of the test.
    QProcess* startProjectWith(const QStringList& files, bool& clicked)
    {
        QProcess* studio = startToTheStartPage();
        const QRect page = mainWindowOf(studio->processId());
        EXPECT_TRUE(page.isValid());
        clicked = clickAt(page.x() + page.width() / 2, page.y() + 142);
        if (!clicked || !waitForLog("page switch: the editor shown", 1, kLoadedMs, studio)) {
            EXPECT_FALSE(clicked) << "no new project";
            return studio;
        }
        const QRect editor = waitForTheEditorWithTheKeys(studio);
        for (const QString& file : files) {
            EXPECT_TRUE(importByTyping(studio, editor, file)) << "not imported: " << file.toStdString();
            EXPECT_TRUE(QTest::qWaitFor([&] { return projectNames(file); }, kLoadedMs))
                << "its item is not written: " << file.toStdString();
        }
        return studio;
    }
    // Imports `file` as a user does: the import button at the top left of
    // the media list (clicked again while the editor is still busy with the
    // last import), the path typed and Return. True once it is imported.
    bool importByTyping(QProcess* studio, const QRect& editor, const QString& file);
    // The log files of every start so far.
    QStringList logs() const
    {
        QStringList files;
        QDirIterator it(home.path(), { "Client-*.log" }, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files << it.next();
        }
        return files;
    }
    // How often `text` is in the log files of every start so far.
    int logCount(const QString& text) const
    {
        int found = 0;
        for (const QString& file : logs()) {
            QFile f(file);
            if (f.open(QIODevice::ReadOnly)) {
                found += QString::fromUtf8(f.readAll()).count(text);
            }
        }
        return found;
    }
    // Waits until some log file holds `text` `count` times in all; with
    // `writer`, no longer than that process runs.
    bool waitForLog(const QString& text, int count = 1, int ms = kLoadedMs, const QProcess* writer = nullptr)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            const bool ended = writer && writer->state() == QProcess::NotRunning;
            if (logCount(text) >= count) {
                return true;
            }
            if (ended) {
                return false;
            }
            QTest::qWait(100);
        }
        return false;
    }
    // The log lines of every start that hold `text`.
    QString logLines(const QString& text) const
    {
        QStringList found;
        for (const QString& file : logs()) {
            QFile f(file);
            if (f.open(QIODevice::ReadOnly)) {
                for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
                    if (line.contains(text)) {
                        found << line;
                    }
                }
            }
        }
        return found.join('\n');
    }
    QString workState() const
    {
        QSettings settings(home.path() + "/.config/Velmor/OrvaneStudio.conf", QSettings::IniFormat);
        return settings.value("Work").toString();
    }
    // Closes the studio's windows as a window manager would and checks that the
    // process ends cleanly within `withinMs` and gives its lock back.
    void closeAndExpectCleanQuit(QProcess* studio, qint64 withinMs)
    {
        ASSERT_GE(closeWindowsOf(studio->processId()), 1);
        QElapsedTimer sinceClose;
        sinceClose.start();
        ASSERT_TRUE(studio->waitForFinished(int(withinMs) + 30000)) << "the process hangs after its window closed";
        const qint64 ms = sinceClose.elapsed();
        EXPECT_LT(ms, withinMs) << "the process ended " << ms << " ms after its window closed";
        EXPECT_EQ(studio->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(studio->exitCode(), 0);
        EXPECT_EQ(workState(), "Quit") << "a clean exit";
        EXPECT_TRUE(lockIsFree(runtime() + "/app_file.lock")) << "the lock went with the process";
    }

    QTemporaryDir home;
    QProcessEnvironment env;
    QList<QProcess*> started;
    QHash<const QProcess*, qint64> pids;
    QHash<const QProcess*, qint64> displayLogAt;
};

TEST_F(StudioProgram, StartsOnTheStartPageOnceAndSurvivesAKilledInstance)
{
    QProcess* first = start();
    ASSERT_TRUE(first->waitForStarted(kLoadedMs));
    ASSERT_TRUE(waitForLog(kStartPageShown, 1, kLoadedMs, first)) << startReport(first);
    EXPECT_EQ(workState(), "Run");
    EXPECT_TRUE(QFile::exists(runtime() + "/app_file.lock"));

    // A second start is refused quietly.
    QProcess* second = start();
    ASSERT_TRUE(second->waitForFinished(kLoadedMs));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAll().contains("run guard!"));
    EXPECT_EQ(first->state(), QProcess::Running);

    // Killed: its lock file stays behind, the run counts as unclean.
    ::kill(first->processId(), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(kKilledMs));
    EXPECT_TRUE(QFile::exists(runtime() + "/app_file.lock"));
    EXPECT_EQ(workState(), "Run");
    {
        // Acknowledge the crash so that the next start does not stop at the
        // crash report (that offer is checked in the start-up test).
        QSettings settings(home.path() + "/.config/Velmor/OrvaneStudio.conf", QSettings::IniFormat);
        settings.setValue("Work", "Quit");
    }
    QProcess* third = start();
    ASSERT_TRUE(third->waitForStarted(kLoadedMs));
    EXPECT_TRUE(waitForLog(kStartPageShown, 2, kLoadedMs, third)) << startReport(third);
    EXPECT_EQ(third->state(), QProcess::Running);
}

// A studio told to use a display that no X server serves says which display
// it could not reach and the system's answer, before it ends.
TEST_F(StudioProgram, ADisplayNoServerServesIsToldWithTheSystemsAnswer)
{
    int number = 4000 + int(::getpid() % 1000);
    while (socketAnswer(number, true) == QStringLiteral("set up")) {
        ++number;
    }
    const QString display = QStringLiteral(":%1").arg(number);
    env.insert("DISPLAY", display);
    QProcess* studio = start();
    ASSERT_TRUE(studio->waitForStarted(kLoadedMs));
    ASSERT_TRUE(studio->waitForFinished(kLoadedMs)) << "the studio waits without a display";
    const QString output = QString::fromLocal8Bit(studio->readAll());
    const QString told = QStringLiteral("display: \"%1\" cannot be reached; the system's last answer: ").arg(display);
    const int at = output.indexOf(told);
    ASSERT_GE(at, 0) << output.toStdString();
    const QString answer = output.mid(at + told.size()).section('\n', 0, 0).trimmed();
    EXPECT_FALSE(answer.isEmpty()) << output.toStdString();
    EXPECT_NE(answer, QString::fromLocal8Bit(std::strerror(0))) << "a connection refused is an error";
}

TEST_F(StudioProgram, TermInterruptHangUpAndQuitSignalsQuitCleanly)
{
    const struct {
        const char* name;
        int signal;
    } cases[] = { { "SIGTERM", SIGTERM }, { "SIGINT", SIGINT }, { "SIGHUP", SIGHUP }, { "SIGQUIT", SIGQUIT } };
    int starts = 0;
    for (const auto& c : cases) {
        QProcess* studio = start();
        ASSERT_TRUE(studio->waitForStarted(kLoadedMs)) << c.name;
        // A clean start: no crash report stops it before the start page.
        ASSERT_TRUE(waitForLog(kStartPageShown, ++starts, kLoadedMs, studio)) << c.name << ": " << startReport(studio);
        EXPECT_EQ(workState(), "Run") << c.name;
        ::kill(studio->processId(), c.signal);
        ASSERT_TRUE(studio->waitForFinished(kLoadedMs)) << c.name;
        EXPECT_EQ(studio->exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(studio->exitCode(), 0) << c.name;
        EXPECT_EQ(workState(), "Quit") << c.name;
        EXPECT_TRUE(waitForLog(QStringLiteral("signal %1 received: quitting").arg(c.signal), 1, 5000)) << c.name;
    }
    // And the next start goes straight to the start page.
    QProcess* next = start();
    ASSERT_TRUE(next->waitForStarted(kLoadedMs));
    EXPECT_TRUE(waitForLog(kStartPageShown, ++starts, kLoadedMs, next)) << startReport(next);
    EXPECT_EQ(next->state(), QProcess::Running);
}

} // namespace

namespace {

// Where the program keeps its user files below the test's home.
QString appConfigDir(const QTemporaryDir& home)
{
    return home.path() + "/.config/OrvaneStudio";
}
QString appDataDir(const QTemporaryDir& home)
{
    return home.path() + "/.local/share/OrvaneStudio";
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// Counters of an earlier run wait to be posted when the program starts; the
// server takes the post and then answers late, or drips its answer. Closing
// the window ends the process within the quit's bound all the same, as a
// clean exit, and the next start is not refused.
TEST_F(StudioProgram, ClosingTheWindowEndsTheProcessPromptlyWhateverTheServerDoes)
{
    vetest::LutService service;
    ASSERT_TRUE(service.start());
    const QString path = "/app/v1/tracks/insert";
    writeFile(appConfigDir(home) + "/feedback.json",
        QString(R"({"buriedpoint": {"url": "%1"}})").arg(service.url(path)).toUtf8());
    vetest::HttpRoute late { 200, "{}" };
    late.delayMs = 60000;
    vetest::HttpRoute drip { 200, "" };
    drip.mode = vetest::HttpRoute::Mode::Drip;
    drip.dripMs = 100;
    const struct {
        const char* name;
        vetest::HttpRoute route;
    } servers[] = { { "answers after a minute", late }, { "drips a byte every 100 ms", drip } };
    int run = 0;
    for (const auto& server : servers) {
        SCOPED_TRACE(server.name);
        ++run;
        service.setRoute(path, server.route);
        writeFile(appDataDir(home) + "/buried_config.json", R"({"header": {}})");
        const int hitsBefore = service.hits(path);
        QProcess* studio = start();
        ASSERT_TRUE(studio->waitForStarted(kLoadedMs));
        ASSERT_TRUE(waitForLog(kStartPageShown, run, kLoadedMs, studio)) << startReport(studio);
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.hits(path) > hitsBefore; }, kLoadedMs))
            << "the post of the stored counters never reached the server";
        ASSERT_EQ(studio->state(), QProcess::Running);

        closeAndExpectCleanQuit(studio, kQuitBoundMs);
        if (HasFatalFailure()) {
            return;
        }
        // However the post ended, it is in the log, written out before the
        // process ends: cancelled by the quit; or, on a machine too busy to
        // close the window before the post's own time-out (a transfer time-out
        // of a few seconds against the late answer, a deadline against the
        // drip), ended by that time-out first; or, with its task too busy to
        // see the cancel within the grace time, the process ended without it.
        // The counters are kept in each case.
        const int cancelled = logCount("cancelled: the program quits");
        const int timedOut = logCount("network reply error:");
        const int leftBehind = logCount("the process ends without them");
        std::printf("[ outcome  ] after %d run(s): %d cancelled, %d timed out, %d left behind\n", run, cancelled,
            timedOut, leftBehind);
        EXPECT_GE(cancelled + timedOut + leftBehind, run) << logLines("postBuriedPointData").toStdString();
        EXPECT_TRUE(QFile::exists(appDataDir(home) + "/buried_config.json")) << "the counters wait for the next run";
    }
}

// Named pipes under the project root, as one project's file and as another
// project's thumbnail, beside a good project: the studio reaches its start
// page (its window answers), refuses the pipe project file in the log, and
// closing the window ends the process within the quit's bound, its lock removed;
// the next start is not refused. A studio that blocks on a pipe fails the
// waits below and is killed by the fixture.
TEST_F(StudioProgram, NamedPipesUnderTheProjectRootNeitherFreezeNorKeepTheProcess)
{
    const QString media = home.path() + "/clip.mp4";
    writeFile(media, "x");
    // The project root of either edition the program may be built as.
    QStringList pipeFiles;
    for (const char* edition : { "dremi360", "orvanestudio" }) {
        const QString root = home.path() + "/Documents/velmor/" + edition + "/";
        auto project = [&](const QString& name, const QString& icon) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const QString item = QUuid::createUuid().toString(QUuid::WithoutBraces);
            writeFile(root + id + "/" + id + ".veproj",
                QString(R"({"uuid": "%1", "projectName": "%2", "iconPath": "%3", "defaultItem": "%4",
                    "vecItemData": [{"uuid": "%4", "displayName": "clip.mp4", "vecFilePath": [["%5"]]}]})")
                    .arg(id, name, icon, item, media)
                    .toUtf8());
            return id;
        };
        project("good", QString());
        const QString piped = project("pipe thumbnail", "thumb.jpg");
        ASSERT_EQ(::mkfifo(QFile::encodeName(root + piped + "/thumb.jpg").constData(), 0600), 0);
        const QString pipeId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ASSERT_TRUE(QDir().mkpath(root + pipeId));
        pipeFiles << root + pipeId + "/" + pipeId + ".veproj";
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipeFiles.last()).constData(), 0600), 0);
    }

    QProcess* studio = start();
    ASSERT_TRUE(studio->waitForStarted(kLoadedMs));
    ASSERT_TRUE(waitForLog(kStartPageShown, 1, kLoadedMs, studio)) << startReport(studio);
    ASSERT_TRUE(waitForLog("(not a regular file but a named pipe)", 1, kLoadedMs, studio))
        << logLines("read prj file").toStdString();
    const QString refused = logLines("(not a regular file but a named pipe)");
    EXPECT_TRUE(refused.contains(pipeFiles[0]) || refused.contains(pipeFiles[1])) << refused.toStdString();
    EXPECT_TRUE(waitForFirstCard(studio)) << "no project card";
    EXPECT_TRUE(saveScreen("program_named_pipes"));
    closeAndExpectCleanQuit(studio, kQuitBoundMs);
    if (HasFatalFailure()) {
        return;
    }

    QProcess* next = start();
    ASSERT_TRUE(next->waitForStarted(kLoadedMs));
    EXPECT_TRUE(waitForLog(kStartPageShown, 2, kLoadedMs, next)) << startReport(next);
    EXPECT_EQ(next->state(), QProcess::Running);
}

// A project whose clip is a named pipe, opened from the start page with the
// mouse: the editor lists the item as missing at once and says that its clip
// is no longer a regular file, naming it and what it is (in the log and on
// screen), and the message closes when asked to. SIGTERM
// then ends the process within the quit's bound, and the next start runs. A
// studio that opens the pipe waits on it for good: the waits below fail and
// the fixture kills it.
TEST_F(StudioProgram, ANamedPipeImportedAsAClipIsRefusedAtOnceAndTheQuitEndsInTime)
{
    const QString pipe = home.path() + "/VID_pipe.mp4";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const char* edition : { "dremi360", "orvanestudio" }) {
        const QString root = home.path() + "/Documents/velmor/" + edition + "/";
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString item = QUuid::createUuid().toString(QUuid::WithoutBraces);
        writeFile(root + id + "/" + id + ".veproj",
            QString(R"({"uuid": "%1", "projectName": "pipe clip", "defaultItem": "%2",
                "vecItemData": [{"uuid": "%2", "displayName": "VID_pipe.mp4", "vecFilePath": [["%3"]]}]})")
                .arg(id, item, pipe)
                .toUtf8());
    }
    QProcess* studio = startToTheStartPage();
    ASSERT_FALSE(HasFatalFailure());
    // The project's card, the first of the start page's list.
    if (!openFirstCard(studio)) {
        GTEST_SKIP() << "no X test extension to click with";
    }
    const QString refused = QStringLiteral("reopened project: no longer a regular file, listed as missing:");
    const bool said = waitForLog(refused, 1, kLoadedMs, studio);
    if (!said) {
        EXPECT_TRUE(saveScreen("program_named_pipe_clip_not_refused"));
    }
    ASSERT_TRUE(said) << "the pipe was not refused" << logLines("importMediaList").toStdString();
    EXPECT_EQ(logLines(QStringLiteral("import: refused")), QString()) << "said to be an import";
    const QString line = logLines(refused);
    EXPECT_TRUE(line.contains(pipe)) << line.toStdString();
    EXPECT_TRUE(line.contains("named pipe")) << line.toStdString();
    EXPECT_TRUE(waitForSmallestWindowDrawn(studio->processId())) << "no message on screen";
    EXPECT_TRUE(saveScreen("program_named_pipe_clip_refused"));
    EXPECT_TRUE(closeSmallestWindowOf(studio->processId(), kLoadedMs)) << "the message does not close";

    QElapsedTimer sinceTerm;
    sinceTerm.start();
    ::kill(studio->processId(), SIGTERM);
    ASSERT_TRUE(studio->waitForFinished(kLoadedMs)) << "the process hangs after SIGTERM";
    EXPECT_LT(sinceTerm.elapsed(), kQuitBoundMs);
    EXPECT_EQ(studio->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(studio->exitCode(), 0);
    EXPECT_EQ(workState(), "Quit");
    EXPECT_TRUE(lockIsFree(runtime() + "/app_file.lock")) << "the lock went with the process";

    QProcess* next = start();
    ASSERT_TRUE(next->waitForStarted(kLoadedMs));
    EXPECT_TRUE(waitForLog(kStartPageShown, 2, kLoadedMs, next)) << startReport(next);
    EXPECT_EQ(next->state(), QProcess::Running);
}

// Without a runtime folder the lock goes below the temporary folder; another
// local user who made that folder first neither keeps the studio from
// starting nor breaks the one-instance rule; and when no folder will take the
// lock, the user is told instead of the studio vanishing.
TEST_F(StudioProgram, ALockFolderOfAnotherUserNeitherBlocksTheStartNorPassesInSilence)
{
    if (::getuid() != 0) {
        GTEST_SKIP() << "handing a folder to another user needs root";
    }
    env.remove("XDG_RUNTIME_DIR");
    const QString temp = home.path() + "/tmp";
    QDir().mkpath(temp);
    env.insert("TMPDIR", temp);
    const QString hostile = temp + QStringLiteral("/orvanestudio-%1").arg(::getuid());
    ASSERT_TRUE(QDir().mkpath(hostile));
    ASSERT_EQ(::chmod(QFile::encodeName(hostile).constData(), 0777), 0);
    ASSERT_EQ(::chown(QFile::encodeName(hostile).constData(), 4242, 4242), 0);

    QProcess* first = start();
    ASSERT_TRUE(first->waitForStarted(kLoadedMs));
    ASSERT_TRUE(waitForLog(kStartPageShown, 1, kLoadedMs, first)) << startReport(first);
    EXPECT_TRUE(QFile::exists(home.path() + "/.cache/orvanestudio/app_file.lock"));
    EXPECT_TRUE(QDir(hostile).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << "nothing is written into the other user's folder";

    QProcess* second = start();
    ASSERT_TRUE(second->waitForFinished(kLoadedMs));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAll().contains("run guard!")) << "one instance still keeps out the next";
    first->kill();
    ASSERT_TRUE(first->waitForFinished(kKilledMs));
    {
        QSettings settings(home.path() + "/.config/Velmor/OrvaneStudio.conf", QSettings::IniFormat);
        settings.setValue("Work", "Quit");
    }

    // No folder will do: a file stands where the cache folder should be.
    writeFile(home.path() + "/cachefile", "not a folder");
    env.insert("XDG_CACHE_HOME", home.path() + "/cachefile");
    QProcess* third = start();
    ASSERT_TRUE(third->waitForStarted(kLoadedMs));
    QByteArray output;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            output += third->readAll();
            return output.contains("single-instance lock cannot be created") || third->state() != QProcess::Running;
        },
        kLoadedMs));
    EXPECT_TRUE(output.contains(hostile.toUtf8())) << output.toStdString();
    ASSERT_EQ(third->state(), QProcess::Running) << "the message waits for the user";
    EXPECT_TRUE(waitForSmallestWindowDrawn(third->processId())) << "no message on screen";
    EXPECT_TRUE(saveScreen("program_lock_cannot_be_created"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return closeWindowsOf(third->processId()) > 0; }, kLoadedMs))
        << "no message window";
    ASSERT_TRUE(third->waitForFinished(kLoadedMs));
    EXPECT_EQ(third->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(third->exitCode(), 1);
    EXPECT_FALSE(waitForLog(kStartPageShown, 2, 1000)) << "the studio did not start";
}

// The editor's import dialog with its completion list up ("IMG_2024" typed
// into its name field) and Ctrl+Q, with real keys: the studio ends the
// dialog and goes back to its start page without a crash; SIGTERM then ends
// it cleanly, and the next start opens its start page as usual (no crash
// report: the clean exit is on record).
TEST_F(StudioProgram, CtrlQUnderTheImportDialogsCompletionListGoesBackWithoutACrash)
{
    const QString media = home.path() + "/DCIM";
    for (const char* name : { "IMG_2024_0001.jpg", "IMG_2024_0002.jpg" }) {
        writeFile(media + "/" + name, "x");
    }
    // An empty project to open the editor with.
    for (const char* edition : { "dremi360", "orvanestudio" }) {
        const QString root = home.path() + "/Documents/velmor/" + edition + "/";
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        writeFile(root + id + "/" + id + ".veproj",
            QString(R"({"uuid": "%1", "projectName": "dialog", "vecItemData": []})").arg(id).toUtf8());
    }
    QProcess* studio = startToTheStartPage();
    ASSERT_FALSE(HasFatalFailure());
    if (!openFirstCard(studio)) {
        GTEST_SKIP() << "no X test extension to click with";
    }
    ASSERT_TRUE(waitForLog("page switch: the editor shown", 1, kLoadedMs, studio)) << "the project did not open";
    const QRect editor = waitForTheEditorWithTheKeys(studio);
    const QRect dialog = openImportDialog(studio, editor);
    ASSERT_TRUE(dialog.isValid());
    EXPECT_TRUE(saveScreen("program_import_dialog"));
    // The folder's names complete once the dialog has listed it (on a thread
    // of its own): the list shows when that is done.
    ASSERT_TRUE(typeKeys(media + "/IMG_2024"));
    ASSERT_TRUE(waitForCompletionList(studio->processId(), dialog)) << "no completion list";
    EXPECT_TRUE(saveScreen("program_import_dialog_completion_list"));
    ASSERT_TRUE(typeKeys("q", true));
    const bool back = waitForLog("page switch: the start page shown in place of the editor", 1, kLoadedMs, studio);
    EXPECT_TRUE(saveScreen(back ? "program_start_page_after_ctrl_q" : "program_ctrl_q_not_taken"));
    ASSERT_EQ(studio->state(), QProcess::Running) << "the studio ended: " << startReport(studio);
    ASSERT_TRUE(back) << logLines("page switch").toStdString();
    EXPECT_EQ(logCount("page switch 0 waits for the dialogs' loops to return"), 1) << logLines("page switch").toStdString();

    ::kill(studio->processId(), SIGTERM);
    ASSERT_TRUE(studio->waitForFinished(kLoadedMs));
    EXPECT_EQ(studio->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(studio->exitCode(), 0);
    EXPECT_EQ(workState(), "Quit");

    QProcess* next = start();
    ASSERT_TRUE(next->waitForStarted(kLoadedMs));
    EXPECT_TRUE(waitForLog(kStartPageShown, 2, kLoadedMs, next)) << startReport(next);
    EXPECT_EQ(next->state(), QProcess::Running);
}

namespace {

// Where the X server's keyboard focus is: "the largest window" when on the
// largest window of process `pid`, else what holds it.
QString keyboardFocusOf(qint64 pid)
{
    Display* display = testDisplay();
    if (!display) {
        return QStringLiteral("no display");
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    Window largest = 0;
    long area = 0;
    for (Window window : windowsOf(display, pid)) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) && long(attributes.width) * attributes.height > area) {
            largest = window;
            area = long(attributes.width) * attributes.height;
        }
    }
    QString where;
    if (focus == largest && largest != 0) {
        where = QStringLiteral("the largest window");
    } else if (focus == PointerRoot) {
        where = QStringLiteral("the window under the pointer");
    } else if (focus == None) {
        where = QStringLiteral("no window");
    } else if (focus == DefaultRootWindow(display)) {
        where = QStringLiteral("the screen");
    } else {
        where = QStringLiteral("window 0x%1").arg(focus, 0, 16);
    }
    XFlush(display);
    return where;
}

// The screen rectangle of a window of process `pid` narrower than `width`.
QRect windowNarrowerThan(qint64 pid, int width)
{
    for (const QRect& r : windowRectsOf(pid)) {
        if (r.width() < width) {
            return r;
        }
    }
    return QRect();
}

} // namespace

// A clip's path typed into the import dialog with its completion list up,
// and Return: the clip is imported, the dialog goes, and the keys are the
// editor's again (the keyboard's focus on its window, Ctrl+Q typed on the
// keyboard takes it back to the start page), without a click.
TEST_F(StudioProgram, APathTypedIntoTheImportDialogUnderItsListLeavesTheKeysWithTheEditor)
{
    const QString clip = home.path() + "/DCIM/D360_20240101_120000_000001.mp4";
    ASSERT_TRUE(QDir().mkpath(home.path() + "/DCIM"));
    ASSERT_TRUE(
        vetest::importfiles::writeFisheyeClip(clip.toStdString(), vetest::importfiles::knownPanorama(), 256, 3));
    writeFile(home.path() + "/DCIM/D360_20240101_120000_000002.mp4", "x"); // a second name for the list
    QProcess* studio = startToTheStartPage();
    ASSERT_FALSE(HasFatalFailure());
    const QRect page = mainWindowOf(studio->processId());
    ASSERT_TRUE(page.isValid());
    if (!clickAt(page.x() + page.width() / 2, page.y() + 142)) { // New Project
        GTEST_SKIP() << "no X test extension to click with";
    }
    ASSERT_TRUE(waitForLog("page switch: the editor shown", 1, kLoadedMs, studio)) << "no new project";
    const QRect editor = waitForTheEditorWithTheKeys(studio);
    const QRect dialog = openImportDialog(studio, editor);
    ASSERT_TRUE(dialog.isValid());
    ASSERT_TRUE(typeKeys(clip.left(clip.size() - 5)));
    ASSERT_TRUE(waitForCompletionList(studio->processId(), dialog)) << "no completion list";
    EXPECT_TRUE(saveScreen("program_import_typed_path_list"));
    ASSERT_TRUE(typeKeys(clip.right(5) + "\n"));
    ASSERT_TRUE(waitForLog("D360_20240101_120000_000001", 1, kLoadedMs, studio)) << "the clip was not imported";
    // The dialog gone, the keys go back to the editor.
    EXPECT_TRUE(waitForTheKeysOnTheLargestWindow(studio->processId()))
        << keyboardFocusOf(studio->processId()).toStdString() << "\n"
        << logLines("keys:").toStdString();
    EXPECT_TRUE(saveScreen("program_editor_after_typed_path"));
    ASSERT_TRUE(typeKeys("q", true));
    EXPECT_TRUE(waitForLog("page switch: the start page shown in place of the editor", 1, kLoadedMs, studio))
        << "Ctrl+Q did not reach the editor\n"
        << logLines("keys:").toStdString();
    ::kill(studio->processId(), SIGTERM);
    ASSERT_TRUE(studio->waitForFinished(kLoadedMs));
    EXPECT_EQ(studio->exitCode(), 0);
}

// After a real crash (the studio killed with a project open) the next start
// offers the crash report first; closed by its caption's close button, it
// gives way to the start page, and the first double-click on the project
// opens the editor with the keys: the keyboard's focus is on the editor and
// Ctrl+Q typed on the keyboard takes it back to the start page. Twice, the
// second time with the double-click as soon as the start page is shown.
bool StudioProgram::importByTyping(QProcess* studio, const QRect& editor, const QString& file)
{
    return openImportDialog(studio, editor).isValid() && typeKeys(file + "\n")
        && waitForLog(QFileInfo(file).fileName(), 1, kLoadedMs, studio);
}

QString StudioProgram::keyboardWhere(QProcess* studio) const
{
    return keyboardFocusOf(studio->processId());
}

TEST_F(StudioProgram, TheFirstProjectOpenedAfterTheCrashReportTakesTheKeys)
{
    // A project holding a clip, made as a user makes it: New Project, the
    // import dialog, the clip's path typed and Return.
    const QString clip = home.path() + "/DCIM/D360_20240101_120000_000001.mp4";
    ASSERT_TRUE(QDir().mkpath(home.path() + "/DCIM"));
    ASSERT_TRUE(
        vetest::importfiles::writeFisheyeClip(clip.toStdString(), vetest::importfiles::knownPanorama(), 256, 3));
    {
        bool clicked = false;
        QProcess* studio = startProjectWith({ clip }, clicked);
        if (!clicked) {
            GTEST_SKIP() << "no X test extension to click with";
        }
        ASSERT_FALSE(HasFatalFailure());
        ::kill(studio->processId(), SIGKILL);
        ASSERT_TRUE(studio->waitForFinished(kKilledMs));
        ASSERT_EQ(workState(), "Run") << "the crash is on record";
    }
    for (const int pause : { 500, 0 }) {
        SCOPED_TRACE(QStringLiteral("the double-click %1 ms after the start page is shown").arg(pause).toStdString());
        const int starts = logCount(kStartPageShown);
        const int editors = logCount("page switch: the editor shown");
        const int backs = logCount("page switch: the start page shown in place of the editor");
        QProcess* studio = start();
        ASSERT_TRUE(studio->waitForStarted(kLoadedMs));
        QRect report;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                report = windowNarrowerThan(studio->processId(), 800);
                return report.isValid();
            },
            kLoadedMs))
            << "no crash report";
        EXPECT_TRUE(QTest::qWaitFor([&] { return drawnIn(report); }, kLoadedMs)) << "the crash report is not drawn";
        EXPECT_TRUE(saveScreen(QStringLiteral("program_crash_report_%1").arg(pause)));
        // The close button at the right of the report's caption.
        ASSERT_TRUE(clickAt(report.right() - 29, report.top() + 19));
        ASSERT_TRUE(waitForLog(kStartPageShown, starts + 1, kLoadedMs, studio)) << startReport(studio);
        QTest::qWait(pause); // the user's pause before the double-click
        ASSERT_TRUE(openFirstCard(studio));
        ASSERT_TRUE(waitForLog("page switch: the editor shown", editors + 1, kLoadedMs, studio))
            << "the project did not open";
        EXPECT_TRUE(waitForTheKeysOnTheLargestWindow(studio->processId()))
            << keyboardFocusOf(studio->processId()).toStdString() << "\n"
            << logLines("keys:").toStdString();
        EXPECT_TRUE(saveScreen(QStringLiteral("program_editor_after_crash_report_%1").arg(pause)));
        ASSERT_TRUE(typeKeys("q", true));
        EXPECT_TRUE(waitForLog("page switch: the start page shown in place of the editor", backs + 1, kLoadedMs, studio))
            << "Ctrl+Q did not reach the editor\n"
            << logLines("keys:").toStdString();
        // Another real crash: the next start offers the report again.
        ::kill(studio->processId(), SIGKILL);
        ASSERT_TRUE(studio->waitForFinished(kKilledMs));
    }
}

// Ctrl+Q the moment a project's editor shows (its clip's and photo's frames
// still on their way): the way back waits for the media list, is taken, and
// frames handed over late reach no deleted window; the studio keeps running,
// quits cleanly and the next start opens the start page without a crash
// report. Ten rounds.
TEST_F(StudioProgram, CtrlQTheMomentAProjectsEditorShowsGoesBackWithoutACrash)
{
    const QString clip = home.path() + "/DCIM/D360_20240101_120000_000001.mp4";
    const QString photo = home.path() + "/DCIM/IMG_20240101_120000_000002.jpg";
    ASSERT_TRUE(QDir().mkpath(home.path() + "/DCIM"));
    ASSERT_TRUE(
        vetest::importfiles::writeFisheyeClip(clip.toStdString(), vetest::importfiles::knownPanorama(), 256, 3));
    ASSERT_TRUE(vetest::importfiles::writePhoto(photo.toStdString(), 1024, 512, "DREMI+360"));
    {
        // The project, made as a user makes it: New Project, then the clip
        // and the photo each typed into the import dialog.
        bool clicked = false;
        QProcess* studio = startProjectWith({ clip, photo }, clicked);
        if (!clicked) {
            GTEST_SKIP() << "no X test extension to click with";
        }
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(saveScreen("program_editor_clip_and_photo"));
        ::kill(studio->processId(), SIGTERM);
        ASSERT_TRUE(studio->waitForFinished(kLoadedMs));
        ASSERT_EQ(studio->exitCode(), 0);
    }
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(QStringLiteral("round %1").arg(round).toStdString());
        const int editors = logCount("page switch: the editor shown");
        const int backs = logCount("page switch: the start page shown in place of the editor");
        const int starts = logCount(kStartPageShown);
        QProcess* studio = start();
        ASSERT_TRUE(studio->waitForStarted(kLoadedMs));
        ASSERT_TRUE(waitForLog(kStartPageShown, starts + 1, kLoadedMs, studio))
            << "no start page: " << startReport(studio);
        ASSERT_TRUE(openFirstCard(studio));
        ASSERT_TRUE(waitForLog("page switch: the editor shown", editors + 1, kLoadedMs, studio))
            << "the project did not open";
        // The first moment a key typed reaches the editor: once it has the
        // keyboard's focus.
        ASSERT_TRUE(waitForTheKeysOnTheLargestWindow(studio->processId()))
            << keyboardFocusOf(studio->processId()).toStdString() << "\n"
            << logLines("keys:").toStdString();
        ASSERT_TRUE(typeKeys("q", true));
        const bool back
            = waitForLog("page switch: the start page shown in place of the editor", backs + 1, kLoadedMs, studio);
        if (round == 0) {
            EXPECT_TRUE(saveScreen("program_start_page_after_quick_ctrl_q"));
        }
        ASSERT_TRUE(back) << "Ctrl+Q was not taken\n" << logLines("editor:").toStdString();
        // The start page drawn again with its card: the editor's frames
        // still on their way have been handed over meanwhile.
        EXPECT_TRUE(waitForFirstCard(studio)) << "the start page is not drawn again";
        ASSERT_EQ(studio->state(), QProcess::Running) << "the studio ended: " << startReport(studio);
        ::kill(studio->processId(), SIGTERM);
        ASSERT_TRUE(studio->waitForFinished(kLoadedMs));
        EXPECT_EQ(studio->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(studio->exitCode(), 0);
        EXPECT_EQ(workState(), "Quit") << "a clean exit";
    }
}
