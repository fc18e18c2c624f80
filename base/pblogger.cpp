/*
 * Replaces the buffers of the three standard streams with line collectors and forwards finished
 * lines to the logger. Bytes written to a captured stream arrive in overflow() or xsputn(), gather
 * in put() until a newline, and then reach the lambda that init() installed for that stream. The
 * lambda consults a switch, then passThrough(), and only then creates a record. The switches are
 * static atomics: all PbLogger objects share them, and writers on other threads may read them
 * while they change.
 */
#include "base/pblogger.h"

#include <atomic>
#include <iostream>

#include "base/logger_p.h"
#include "base/velog.h"

namespace velmor {

// ---- OutputBuffer ----

OutputBuffer::OutputBuffer(std::ostream& stream_, LineCallback callback_)
    : callback(std::move(callback_))
    , stream(stream_)
    , previous(stream_.rdbuf())
{
    // The initialiser list saved previous before this line replaces the buffer; the destructor
    // needs that value to undo the swap.
    stream.rdbuf(this);
    stream.clear();
}

OutputBuffer::~OutputBuffer()
{
    stream.rdbuf(previous);
}

void OutputBuffer::setCallback(LineCallback callback_)
{
    std::lock_guard<std::mutex> lock(mutex);
    callback = std::move(callback_);
}

// The caller must hold mutex, since pending changes here. The newline is not stored, so an empty
// line leaves finished empty; haveLine, not the text, tells that a line ended.
void OutputBuffer::put(char c, std::string& finished, bool& haveLine)
{
    if (c == '\n') {
        finished.swap(pending);
        pending.clear();
        haveLine = true;
    } else {
        pending += c;
    }
}

OutputBuffer::int_type OutputBuffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    std::string line;
    bool haveLine = false;
    LineCallback fn;
    {
        std::lock_guard<std::mutex> lock(mutex);
        put(traits_type::to_char_type(c), line, haveLine);
        if (haveLine)
            fn = callback;
    }
    // Called with the lock released: the mutex is not recursive, so a callback writing to this
    // same stream would otherwise block on itself. A line that ends while no callback is set is
    // dropped.
    if (haveLine && fn)
        fn(line);
    return c;
}

std::streamsize OutputBuffer::xsputn(const char* s, std::streamsize n)
{
    // Each round stops after one newline and delivers that line before reading on. Writing
    // "ab\ncd" calls back with "ab", then leaves "cd" in pending.
    for (std::streamsize i = 0; i < n;) {
        std::string line;
        bool haveLine = false;
        LineCallback fn;
        {
            std::lock_guard<std::mutex> lock(mutex);
            while (i < n && !haveLine)
                put(s[i++], line, haveLine);
            if (haveLine)
                fn = callback;
        }
        if (haveLine && fn)
            fn(line);
    }
    return n;
}

// ---- PbLogger ----

class PbLoggerPrivate {
public:
    explicit PbLoggerPrivate(PbLogger* owner_)
        : owner(owner_)
    {
    }
    ~PbLoggerPrivate()
    {
        // Give the streams back in the reverse order of taking them.
        cerrBuffer.reset();
        clogBuffer.reset();
        coutBuffer.reset();
    }

    void init();

    std::shared_ptr<OutputBuffer> coutBuffer;
    std::shared_ptr<OutputBuffer> cerrBuffer;
    std::shared_ptr<OutputBuffer> clogBuffer;
    PbLogger* owner;

    static std::atomic<bool> s_outputCout;
    static std::atomic<bool> s_outputClog;
    static std::atomic<bool> s_outputCerr;
    static std::atomic<bool> s_outputPrintf;
};

std::atomic<bool> PbLoggerPrivate::s_outputCout { true };
std::atomic<bool> PbLoggerPrivate::s_outputClog { true };
std::atomic<bool> PbLoggerPrivate::s_outputCerr { true };
std::atomic<bool> PbLoggerPrivate::s_outputPrintf { true };

namespace {

constexpr const char* kModule = "velmor::PbLogger";

// Output that the logger's own threads write to a standard stream goes
// straight to the stream's previous buffer: as a record it would come back to
// the same outputs, and could loop.
bool passThrough(const std::weak_ptr<OutputBuffer>& buffer, const std::string& line)
{
    if (!velmor_log_detail::onLoggerThread())
        return false;
    if (auto b = buffer.lock()) {
        if (std::streambuf* previous = b->previousBuffer()) {
            previous->sputn(line.data(), static_cast<std::streamsize>(line.size()));
            previous->sputc('\n');
            previous->pubsync();
        }
    }
    // Also true when the buffer is already gone and nothing was written, so a logger thread never
    // gets a record made from its line.
    return true;
}

} // namespace

void PbLoggerPrivate::init()
{
    coutBuffer = std::make_shared<OutputBuffer>(std::cout);
    clogBuffer = std::make_shared<OutputBuffer>(std::clog);
    cerrBuffer = std::make_shared<OutputBuffer>(std::cerr);
    // The lambdas are stored inside the buffers. A captured shared_ptr would make each buffer own
    // itself, and reset() would no longer destroy it and restore the stream.
    std::weak_ptr<OutputBuffer> cout = coutBuffer, clog = clogBuffer, cerr = cerrBuffer;
    coutBuffer->setCallback([cout](const std::string& line) {
        // The switch is tested first, so a switched-off stream drops lines from the logger's
        // threads too.
        if (!PbLoggerPrivate::s_outputCout || passThrough(cout, line))
            return;
        logD(kModule, "processOutput", __LINE__, "%s", line.c_str());
    });
    clogBuffer->setCallback([clog](const std::string& line) {
        if (!PbLoggerPrivate::s_outputClog || passThrough(clog, line))
            return;
        logI(kModule, "processLog", __LINE__, "%s", line.c_str());
    });
    cerrBuffer->setCallback([cerr](const std::string& line) {
        if (!PbLoggerPrivate::s_outputCerr || passThrough(cerr, line))
            return;
        logE(kModule, "processError", __LINE__, "%s", line.c_str());
    });
}

PbLogger::PbLogger()
    : d(std::make_shared<PbLoggerPrivate>(this))
{
}

PbLogger::~PbLogger() = default;

void PbLogger::initLog()
{
    velog_set_level(1);
    velog_output_to_console();
    d->init();
}

void PbLogger::setOutputAll(bool on)
{
    PbLoggerPrivate::s_outputCout = on;
    PbLoggerPrivate::s_outputClog = on;
    PbLoggerPrivate::s_outputCerr = on;
    PbLoggerPrivate::s_outputPrintf = on;
    // The lambdas read the three stream switches, but the printf switch acts through this call;
    // its stored flag only answers the getters.
    velog_enable_printf_output(on);
}

bool PbLogger::getOutputAll() const
{
    return PbLoggerPrivate::s_outputCout && PbLoggerPrivate::s_outputClog && PbLoggerPrivate::s_outputCerr
        && PbLoggerPrivate::s_outputPrintf;
}

void PbLogger::setOutputCout(bool on)
{
    PbLoggerPrivate::s_outputCout = on;
}
void PbLogger::setOutputClog(bool on)
{
    PbLoggerPrivate::s_outputClog = on;
}
void PbLogger::setOutputCerr(bool on)
{
    PbLoggerPrivate::s_outputCerr = on;
}
void PbLogger::setOutputPrintf(bool on)
{
    PbLoggerPrivate::s_outputPrintf = on;
    velog_enable_printf_output(on);
}
bool PbLogger::getOutputCout()
{
    return PbLoggerPrivate::s_outputCout;
}
bool PbLogger::getOutputClog()
{
    return PbLoggerPrivate::s_outputClog;
}
bool PbLogger::getOutputCerr()
{
    return PbLoggerPrivate::s_outputCerr;
}
bool PbLogger::getOutputPrintf()
{
    return PbLoggerPrivate::s_outputPrintf;
}

} // namespace velmor
