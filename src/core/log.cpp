/*
 * Writes one diagnostic to standard error, a bold green source position followed by the message in
 * its colour. log_line only wraps its arguments for log_vline.
 */
#include "core/log.h"

#include <cstdio>
#include <cstring>

int sip_debug = 0;

void log_vline(const char *file, int line, const char *func, log_color color, const char *fmt, va_list ap)
{
    // Keeps the part after the last slash: "src/core/log.cpp" prints as "log.cpp".
    const char *base = file ? strrchr(file, '/') : nullptr;
    base = base ? base + 1 : (file ? file : "?");
    fprintf(stderr, "\033[1;32m%s:%d:%s():\033[m", base, line, func ? func : "?");
    switch (color) {
    case log_color::red: fputs("\033[1;31m", stderr); break;
    case log_color::yellow: fputs("\033[1;33m", stderr); break;
    case log_color::plain: break;
    }
    vfprintf(stderr, fmt, ap);
    if (color != log_color::plain)
        fputs("\033[m", stderr);
}

void log_line(const char *file, int line, const char *func, log_color color, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_vline(file, line, func, color, fmt, ap);
    va_end(ap);
}
