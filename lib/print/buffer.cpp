// Formatting into a caller's buffer, truncated and always terminated.
#include "print/print.h"

namespace {

struct Buffer {
    char* data;
    size_t size;
    size_t length;  // of the whole text, also what did not fit
};

void put_into_buffer(char c, void* context) {
    Buffer* buffer = static_cast<Buffer*>(context);
    if(buffer->length + 1 < buffer->size) buffer->data[buffer->length] = c;
    buffer->length++;
}

}  // namespace

extern "C" int print_vsnprintf(char* data, size_t size, const char* format, va_list args) {
    Buffer buffer{data, size, 0};
    int result = print_vformat(put_into_buffer, &buffer, format, args);
    if(size > 0) data[buffer.length < size ? buffer.length : size - 1] = 0;
    return result;
}
