// NimoString: a growable, always NUL-terminated byte string on the firmware heap.
// Texts of up to 6 bytes live inside the object and cost no further allocation.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NimoString NimoString;

// What searches return when nothing was found.
#define NIMO_STRING_FAILURE ((size_t)-1)

// Null arguments and indexes outside the documented ranges crash, with the
// violated condition as the crash message.

NimoString* nimo_string_alloc(void);
NimoString* nimo_string_alloc_set(const NimoString* s);
NimoString* nimo_string_alloc_set_str(const char* text);
void nimo_string_free(NimoString* s);
// Releases the heap storage; the string becomes empty.
void nimo_string_reset(NimoString* s);
// `dst` takes over the contents of `src`, and `src` is freed.
void nimo_string_move(NimoString* dst, NimoString* src);

size_t nimo_string_size(const NimoString* s);
bool nimo_string_empty(const NimoString* s);
// Valid until the next change of `s`.
const char* nimo_string_get_cstr(const NimoString* s);
char nimo_string_get_char(const NimoString* s, size_t index);
size_t nimo_string_hash(const NimoString* s);

void nimo_string_set(NimoString* dst, const NimoString* src);
void nimo_string_set_str(NimoString* s, const char* text);
// `dst` becomes at most `length` bytes of `src` from `offset` (at most its size).
void nimo_string_set_n(NimoString* dst, const NimoString* src, size_t offset, size_t length);
void nimo_string_cat(NimoString* dst, const NimoString* src);
void nimo_string_cat_str(NimoString* s, const char* text);
void nimo_string_push_back(NimoString* s, char c);
// Replaces the `len` bytes at `pos` by `text`; `pos + len` must not pass the end.
void nimo_string_replace_at(NimoString* s, size_t pos, size_t len, const char* text);

// `s` becomes the formatted text; the result is its length, or negative on a
// bad format, which leaves `s` empty. The text is formatted into the storage of
// `s`, so no argument may point into it (the appending forms allow that).
int nimo_string_printf(NimoString* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int nimo_string_vprintf(NimoString* s, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
// Appends the formatted text; the result is its length, or negative on a bad
// format, which leaves `s` unchanged.
int nimo_string_cat_printf(NimoString* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int nimo_string_cat_vprintf(NimoString* s, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

int nimo_string_cmp(const NimoString* s1, const NimoString* s2);
int nimo_string_cmp_str(const NimoString* s, const char* text);
bool nimo_string_equal(const NimoString* s1, const NimoString* s2);
bool nimo_string_start_with(const NimoString* s, const NimoString* prefix);
// First occurrence at or after `start` (at most the size), or NIMO_STRING_FAILURE.
size_t nimo_string_search_str(const NimoString* s, const char* needle, size_t start);
size_t nimo_string_search_char(const NimoString* s, char c, size_t start);

// Keeps the first `index` bytes.
void nimo_string_left(NimoString* s, size_t index);
// Removes the first `index` bytes.
void nimo_string_right(NimoString* s, size_t index);
void nimo_string_mid(NimoString* s, size_t index, size_t size);
// Removes every byte found in `chars` from both ends.
void nimo_string_trim(NimoString* s, const char* chars);

#ifdef __cplusplus
}
#endif
