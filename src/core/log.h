// Diagnostics.  Debug lines go to standard error only while the SIP debug
// switch is on; each starts with the source file, line and function in bold
// green.  Failures are red, checkpoints yellow.  No secret is ever passed here.
#pragma once
#include <cstdarg>

// The SIP debug switch: off at start, set by the UI command "SIP_DEBUG".
extern int sip_debug;

enum class log_color { plain, red, yellow };

[[gnu::format(printf, 5, 6)]]
void log_line(const char *file, int line, const char *func, log_color color, const char *fmt, ...);
void log_vline(const char *file, int line, const char *func, log_color color, const char *fmt, va_list ap);

// Debug-only lines.
#define DBG(...) \
    do { if (sip_debug) log_line(__FILE__, __LINE__, __func__, log_color::plain, __VA_ARGS__); } while (0)
#define DBG_ERR(...) \
    do { if (sip_debug) log_line(__FILE__, __LINE__, __func__, log_color::red, __VA_ARGS__); } while (0)
#define DBG_CHECKPOINT() \
    do { if (sip_debug) log_line(__FILE__, __LINE__, __func__, log_color::yellow, "CHECKPOINT\n"); } while (0)
// Printed whatever the switch (start-up failures and the like).
#define LOG_ALWAYS_ERR(...) log_line(__FILE__, __LINE__, __func__, log_color::red, __VA_ARGS__)
