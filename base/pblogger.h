// The application's log: level and console output of the logger, and the
// standard streams std::cout, std::clog and std::cerr turned into log lines.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace velmor {

// Stream buffer that collects what is written to its stream and hands every
// finished line (without its newline) to a callback. Attaches itself to the
// stream on construction and gives the stream its previous buffer back on
// destruction; an unfinished last line is dropped.
class OutputBuffer : public std::streambuf {
public:
    using LineCallback = std::function<void(const std::string&)>;

    explicit OutputBuffer(std::ostream& stream, LineCallback callback = {});
    ~OutputBuffer() override;
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    void setCallback(LineCallback callback);
    // The buffer the stream had before; lines that must not become log
    // records are written there.
    std::streambuf* previousBuffer() const { return previous; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    void put(char c, std::string& finished, bool& haveLine);

    LineCallback callback;
    std::string pending;
    std::ostream& stream;
    std::streambuf* previous;
    // Writers on several threads would otherwise tear the pending line.
    std::mutex mutex;
};

class PbLoggerPrivate;

class PbLogger {
public:
    PbLogger();
    virtual ~PbLogger();
    PbLogger(const PbLogger&) = delete;
    PbLogger& operator=(const PbLogger&) = delete;

    // Debug level, console output, and the capture of the standard streams.
    // Called once per object.
    virtual void initLog();
    // Sets all four switches (and printf output of the logger).
    virtual void setOutputAll(bool on);
    virtual bool getOutputAll() const;

    // Per stream: false drops its lines (neither logged nor printed).
    static void setOutputCout(bool on);
    static void setOutputClog(bool on);
    static void setOutputCerr(bool on);
    static void setOutputPrintf(bool on);
    static bool getOutputCout();
    static bool getOutputClog();
    static bool getOutputCerr();
    static bool getOutputPrintf();

private:
    std::shared_ptr<PbLoggerPrivate> d;
};

} // namespace velmor
