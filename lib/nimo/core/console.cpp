// The C library's console, redirected to the calling thread's standard input
// and output. The simulated board renames these definitions for the firmware
// (sim/firmware_symbols.txt); getc and vfprintf are here because the host's
// C library inlines getchar and vprintf into them.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "nimo/core/thread.h"
#include "print/print.h"

namespace {

void put_to_stdout(char c, void*) { nimo_thread_stdout_write(&c, 1); }

int format_to_stdout(const char* format, va_list args) { return print_vformat(put_to_stdout, nullptr, format, args); }

int read_stdin(FILE* stream) {
    if(stream != stdin) return EOF;
    char c;
    return nimo_thread_stdin_read(&c, 1, NimoWaitForever) == 1 ? static_cast<unsigned char>(c) : EOF;
}

}  // namespace

extern "C" {

int vprintf(const char* format, va_list args) {
    return format_to_stdout(format, args);
}

int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = format_to_stdout(format, args);
    va_end(args);
    return length;
}

int vfprintf(FILE* stream, const char* format, va_list args) {
    return stream == stdout ? format_to_stdout(format, args) : EOF;
}

int puts(const char* text) {
    size_t written = nimo_thread_stdout_write(text, strlen(text));
    written += nimo_thread_stdout_write("\n", 1);
    return static_cast<int>(written);
}

int putchar(int c) {
    char byte = static_cast<char>(c);
    nimo_thread_stdout_write(&byte, 1);
    return static_cast<unsigned char>(byte);
}

int putc(int c, FILE*) {
    return putchar(c);
}

int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return print_vsnprintf(buffer, size, format, args);
}

int snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = print_vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

// Flushing every stream (a null one) includes standard output.
int fflush(FILE* stream) {
    if(stream == stdout || stream == nullptr) nimo_thread_stdout_flush();
    return 0;
}

int fgetc(FILE* stream) {
    return read_stdin(stream);
}

int getc(FILE* stream) {
    return read_stdin(stream);
}

int getchar(void) {
    return read_stdin(stdin);
}

}  // extern "C"
