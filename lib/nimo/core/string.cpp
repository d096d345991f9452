// NimoString. Every change goes through one splice, which also copes with a
// text taken from the string itself.
#include "nimo/core/string.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "nimo/core/check.h"
#include "print/print.h"

// The violated condition's own text is the crash message.
#define STRING_ASSERT(condition) nimo_assert(condition, #condition)

namespace {

// Six bytes and the terminator fit in the object itself.
constexpr size_t kInlineCapacity = 7;

}  // namespace

// The text is in `local` while `heap` is null and in `heap` otherwise; data() makes that choice.
// `size` leaves out the terminator and `capacity` includes it, so a stored text needs size <
// capacity.
struct NimoString {
    size_t size;
    size_t capacity;
    char* heap;  // null while the text lives inline
    char local[kInlineCapacity];
};

namespace {

char* data(NimoString* s) { return s->heap ? s->heap : s->local; }
const char* data(const NimoString* s) { return s->heap ? s->heap : s->local; }

void init(NimoString* s) {
    s->size = 0;
    s->capacity = kInlineCapacity;
    s->heap = nullptr;
    s->local[0] = 0;
}

// Writes the terminator without growing, so `size` must be below the capacity; callers either
// shorten the text or have made room.
void truncate(NimoString* s, size_t size) {
    s->size = size;
    data(s)[size] = 0;
}

void reserve(NimoString* s, size_t capacity) {
    if(capacity <= s->capacity) return;
    // Adding half again makes a run of appends reallocate rarely: a request for 8 bytes gives 12,
    // and the next one, for 13, gives 19.
    size_t grown = capacity + capacity / 2;
    if(s->heap) {
        s->heap = static_cast<char*>(realloc(s->heap, grown));
    } else {
        s->heap = static_cast<char*>(malloc(grown));
        // The inline text moves over with its terminator; from here on data() returns the heap
        // block.
        memcpy(s->heap, s->local, s->size + 1);
    }
    s->capacity = grown;
}

// Addresses are compared as integers because the pointers may belong to unrelated objects. The
// whole capacity counts as the string's own, and an empty source never overlaps.
bool overlaps(const NimoString* s, const char* bytes, size_t count) {
    uintptr_t begin = reinterpret_cast<uintptr_t>(data(s));
    uintptr_t address = reinterpret_cast<uintptr_t>(bytes);
    return count > 0 && address >= begin && address < begin + s->capacity;
}

// Replaces the `removed` bytes at `pos` by `count` bytes.
void splice(NimoString* s, size_t pos, size_t removed, const char* bytes, size_t count) {
    if(overlaps(s, bytes, count)) {
        // Growing may move the storage the bytes come from.
        char* copy = static_cast<char*>(malloc(count));
        memcpy(copy, bytes, count);
        // The copy lies outside the string, so the inner call takes the direct path and goes no
        // deeper.
        splice(s, pos, removed, copy, count);
        free(copy);
        return;
    }
    // Callers keep `removed` within the bytes after `pos`, so this cannot wrap below zero.
    // Replacing 2 of 5 bytes by 4 gives 7, and room for 8 is reserved.
    size_t size = s->size - removed + count;
    reserve(s, size + 1);
    char* text = data(s);
    // Shifts the tail and its terminator before the gap is filled; the ranges may overlap, hence
    // memmove. In the example above with pos 1, 5 - 1 - 2 + 1 = 3 bytes move from offset 3 to
    // offset 5. This needs the old size, which is why it is updated last.
    memmove(text + pos + count, text + pos + removed, s->size - pos - removed + 1);
    // A pure removal passes null here, which memcpy must not be given.
    if(count > 0) memcpy(text + pos, bytes, count);
    s->size = size;
}

void assign(NimoString* s, const char* bytes, size_t count) { splice(s, 0, s->size, bytes, count); }

void append(NimoString* s, const char* bytes, size_t count) { splice(s, s->size, 0, bytes, count); }

// Formats straight into the storage and tries a second time if the text did not fit, relying on
// the first pass to return the full length. With capacity 7, a length of 6 fits, while 7 leaves no
// room for the terminator and reserves 8.
int format_into(NimoString* s, const char* format, va_list args) {
    va_list retry;
    // The first pass uses up `args`, so the second needs a copy taken beforehand.
    va_copy(retry, args);
    int length = print_vsnprintf(data(s), s->capacity, format, args);
    if(length >= 0 && static_cast<size_t>(length) >= s->capacity) {
        reserve(s, static_cast<size_t>(length) + 1);
        int again = print_vsnprintf(data(s), s->capacity, format, retry);
        STRING_ASSERT(again >= 0 && static_cast<size_t>(again) < s->capacity);
    }
    va_end(retry);
    truncate(s, length < 0 ? 0 : static_cast<size_t>(length));
    return length;
}

}  // namespace

extern "C" {

NimoString* nimo_string_alloc(void) {
    NimoString* s = static_cast<NimoString*>(malloc(sizeof(NimoString)));
    init(s);
    return s;
}

NimoString* nimo_string_alloc_set(const NimoString* s) {
    STRING_ASSERT(s != nullptr);
    NimoString* copy = nimo_string_alloc();
    assign(copy, data(s), s->size);
    return copy;
}

NimoString* nimo_string_alloc_set_str(const char* text) {
    STRING_ASSERT(text != nullptr);
    NimoString* copy = nimo_string_alloc();
    assign(copy, text, strlen(text));
    return copy;
}

void nimo_string_free(NimoString* s) {
    STRING_ASSERT(s != nullptr);
    // For an inline text this frees null, which does nothing.
    free(s->heap);
    free(s);
}

void nimo_string_reset(NimoString* s) {
    STRING_ASSERT(s != nullptr);
    free(s->heap);
    // Clears the pointer just freed and makes the inline buffer current again.
    init(s);
}

void nimo_string_move(NimoString* dst, NimoString* src) {
    STRING_ASSERT(dst != nullptr && src != nullptr);
    // Moving a string onto itself would free the object the caller keeps.
    STRING_ASSERT(dst != src);
    free(dst->heap);
    *dst = *src;
    // The struct copy handed the heap block or the inline bytes to `dst`, so only the object
    // itself is freed here.
    free(src);
}

size_t nimo_string_size(const NimoString* s) {
    STRING_ASSERT(s != nullptr);
    return s->size;
}

bool nimo_string_empty(const NimoString* s) {
    STRING_ASSERT(s != nullptr);
    return s->size == 0;
}

const char* nimo_string_get_cstr(const NimoString* s) {
    STRING_ASSERT(s != nullptr);
    return data(s);
}

char nimo_string_get_char(const NimoString* s, size_t index) {
    STRING_ASSERT(s != nullptr);
    STRING_ASSERT(index < s->size);
    return data(s)[index];
}

// FNV-1a: cheap, and spreads short texts well.
size_t nimo_string_hash(const NimoString* s) {
    STRING_ASSERT(s != nullptr);
    uint32_t hash = 2166136261u;
    const char* text = data(s);
    for(size_t i = 0; i < s->size; i++) {
        // Without the cast, bytes from 0x80 up would be sign-extended where char is signed and
        // change the upper bits of the hash.
        hash ^= static_cast<unsigned char>(text[i]);
        hash *= 16777619u;
    }
    return hash;
}

void nimo_string_set(NimoString* dst, const NimoString* src) {
    STRING_ASSERT(dst != nullptr && src != nullptr);
    // Setting a string to itself works: splice sees the overlap and copies the text first.
    assign(dst, data(src), src->size);
}

void nimo_string_set_str(NimoString* s, const char* text) {
    STRING_ASSERT(s != nullptr && text != nullptr);
    assign(s, text, strlen(text));
}

void nimo_string_set_n(NimoString* dst, const NimoString* src, size_t offset, size_t length) {
    STRING_ASSERT(dst != nullptr && src != nullptr);
    STRING_ASSERT(offset <= src->size);
    size_t available = src->size - offset;
    // The length is clamped, not checked: offset 4 in a 6-byte source leaves 2, so a length of 10
    // takes 2 bytes.
    assign(dst, data(src) + offset, length < available ? length : available);
}

void nimo_string_cat(NimoString* dst, const NimoString* src) {
    STRING_ASSERT(dst != nullptr && src != nullptr);
    append(dst, data(src), src->size);
}

void nimo_string_cat_str(NimoString* s, const char* text) {
    STRING_ASSERT(s != nullptr && text != nullptr);
    append(s, text, strlen(text));
}

void nimo_string_push_back(NimoString* s, char c) {
    STRING_ASSERT(s != nullptr);
    append(s, &c, 1);
}

void nimo_string_replace_at(NimoString* s, size_t pos, size_t len, const char* text) {
    STRING_ASSERT(s != nullptr && text != nullptr);
    // Compared by subtraction, because `pos + len` could wrap for a huge `len` and pass.
    STRING_ASSERT(pos <= s->size && len <= s->size - pos);
    splice(s, pos, len, text, strlen(text));
}

int nimo_string_printf(NimoString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = nimo_string_vprintf(s, format, args);
    va_end(args);
    return length;
}

int nimo_string_vprintf(NimoString* s, const char* format, va_list args) {
    STRING_ASSERT(s != nullptr && format != nullptr);
    return format_into(s, format, args);
}

int nimo_string_cat_printf(NimoString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = nimo_string_cat_vprintf(s, format, args);
    va_end(args);
    return length;
}

int nimo_string_cat_vprintf(NimoString* s, const char* format, va_list args) {
    STRING_ASSERT(s != nullptr && format != nullptr);
    NimoString formatted;
    init(&formatted);
    int length = format_into(&formatted, format, args);
    append(s, data(&formatted), formatted.size);
    // The temporary object is on the stack, so only its heap block is released.
    free(formatted.heap);
    return length;
}

int nimo_string_cmp(const NimoString* s1, const NimoString* s2) {
    STRING_ASSERT(s1 != nullptr && s2 != nullptr);
    // strcmp stops at the first NUL, so bytes after an embedded one do not count here, while
    // nimo_string_equal compares the full size.
    return strcmp(data(s1), data(s2));
}

int nimo_string_cmp_str(const NimoString* s, const char* text) {
    STRING_ASSERT(s != nullptr && text != nullptr);
    return strcmp(data(s), text);
}

bool nimo_string_equal(const NimoString* s1, const NimoString* s2) {
    STRING_ASSERT(s1 != nullptr && s2 != nullptr);
    return s1->size == s2->size && memcmp(data(s1), data(s2), s1->size) == 0;
}

bool nimo_string_start_with(const NimoString* s, const NimoString* prefix) {
    STRING_ASSERT(s != nullptr && prefix != nullptr);
    // Testing the sizes first keeps memcmp inside `s`; an empty prefix matches every string.
    return prefix->size <= s->size && memcmp(data(s), data(prefix), prefix->size) == 0;
}

size_t nimo_string_search_str(const NimoString* s, const char* needle, size_t start) {
    STRING_ASSERT(s != nullptr && needle != nullptr);
    STRING_ASSERT(start <= s->size);
    size_t length = strlen(needle);
    const char* text = data(s);
    // Runs while a whole needle still fits: 2 bytes in a text of 5 are tried up to i = 3. An empty
    // needle matches at `start` at once, and a longer one stops the loop by i = size, so the
    // subtraction cannot wrap.
    for(size_t i = start; length <= s->size - i; i++) {
        if(memcmp(text + i, needle, length) == 0) return i;
    }
    return NIMO_STRING_FAILURE;
}

size_t nimo_string_search_char(const NimoString* s, char c, size_t start) {
    STRING_ASSERT(s != nullptr);
    STRING_ASSERT(start <= s->size);
    const char* text = data(s);
    // `start` may equal the size; then zero bytes are searched and nothing is found.
    const void* found = memchr(text + start, c, s->size - start);
    return found ? static_cast<size_t>(static_cast<const char*>(found) - text) : NIMO_STRING_FAILURE;
}

void nimo_string_left(NimoString* s, size_t index) {
    STRING_ASSERT(s != nullptr);
    if(index < s->size) truncate(s, index);
}

void nimo_string_right(NimoString* s, size_t index) {
    STRING_ASSERT(s != nullptr);
    // The index is clamped to the size, so one past the end empties the string.
    splice(s, 0, index < s->size ? index : s->size, nullptr, 0);
}

void nimo_string_mid(NimoString* s, size_t index, size_t size) {
    // The front is cut first, so `size` counts from `index`: 2 and 3 turn "abcdef" into "cde".
    nimo_string_right(s, index);
    nimo_string_left(s, size);
}

void nimo_string_trim(NimoString* s, const char* chars) {
    STRING_ASSERT(s != nullptr && chars != nullptr);
    // The count leaves out the terminator of `chars`, so a NUL byte in the text is not trimmed.
    size_t count = strlen(chars);
    const char* text = data(s);
    size_t end = s->size;
    while(end > 0 && memchr(chars, text[end - 1], count)) end--;
    // Cutting the end does not move the storage, so `text` stays valid for the scan from the
    // front. Trimming spaces from "  ab " gives end 4 and start 2, which leaves "ab".
    truncate(s, end);
    size_t start = 0;
    while(start < end && memchr(chars, text[start], count)) start++;
    nimo_string_right(s, start);
}

}  // extern "C"
