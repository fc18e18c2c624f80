// C interface of the studio's logger.
//
// Every module writes its diagnostics through these functions. A call formats
// and time-stamps the line on the calling thread and queues it; output to the
// console, to log files and to callbacks happens on the logger's own thread,
// so a caller never waits for it.
//
//   logE("velmor::BoxParser", __FUNCTION__, __LINE__, "box %s too short", name);
#pragma once

#ifdef __cplusplus
#include <functional>
extern "C" {
#endif

#if defined(__GNUC__)
#define VELOG_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define VELOG_PRINTF_FORMAT(fmt, args)
#endif

// Level functions: verbose, debug, info, warning, error. Ignored when module,
// function or format is null.
void logV(const char* module, const char* function, int line, const char* format, ...) VELOG_PRINTF_FORMAT(4, 5);
void logD(const char* module, const char* function, int line, const char* format, ...) VELOG_PRINTF_FORMAT(4, 5);
void logI(const char* module, const char* function, int line, const char* format, ...) VELOG_PRINTF_FORMAT(4, 5);
void logW(const char* module, const char* function, int line, const char* format, ...) VELOG_PRINTF_FORMAT(4, 5);
void logE(const char* module, const char* function, int line, const char* format, ...) VELOG_PRINTF_FORMAT(4, 5);

// Raw text at the given level (0 verbose … 4 error): no time stamp, location or
// tag, and no line end is added. Levels outside 0–4 are clamped into range.
void logO(int level, const char* format, ...) VELOG_PRINTF_FORMAT(2, 3);

// A debug line tagged with the base name of `file`; nothing while printf
// output is switched off (velog_enable_printf_output).
void printf_output(const char* file, const char* function, int line, const char* format, ...) VELOG_PRINTF_FORMAT(4, 5);

// Set-up, normally called once during start-up.
void velog_output_to_console(void);
// A ring of `count` files in `directory`, named by the printf pattern
// (slot index, count; "velog_%d.log" when empty), each limited to maxSize bytes.
void velog_output_to_file(const char* directory, const char* pattern, int count, unsigned int maxSize);
void velog_set_level(int level);
void velog_enable_all_modules(void);
void velog_disable_all_modules(void);
void velog_enable_module(const char* module);
void velog_disable_module(const char* module);
#ifdef __cplusplus
void velog_enable_printf_output(bool enable);
// The callback list becomes this one function (empty: no callback). Callbacks
// run on the logger's callback thread and receive each line without colours.
void velog_output_to_callback(std::function<void(const char*)> callback);
void velog_output_to_callback1(std::function<void(const char*)> callback);
#endif

// Blocks until every line logged before the call has been handed to all
// outputs (callbacks included). For tests and for orderly shut-down.
void velog_flush(void);

#ifdef __cplusplus
}
#endif
