// The store's layout in flash. The region is cut into pages of two flash
// pages each (8 KiB), so that an object of the largest size fits in one
// page with its header. All fields are 32-bit words, little-endian.
//
// Page: a header, then records one after the other, then erased words.
//   0 magic | 1 sequence (higher: newer) | 2 origin: the sequence of the page
//   whose live records it received in a repack, or kNoOrigin | 3 seal of
//   words 0-2 | 4 repack mark: erased until the repack's copy is complete.
// Record: 0 key | kind << 20 | data words << 22 | 1 data length, counter
//   value, or 0 for a deletion | data words (the last padded with 0xFF) |
//   seal of all the words before it.
//
// A seal is never 0xFFFFFFFF and is programmed after everything it covers,
// so a record or page header cut short by a power loss never passes as
// complete. A record's first word tells its size even when the rest is
// missing, so the records after it are found.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "nvm3.h"

namespace nvm3 {

constexpr uint32_t kErased = 0xFFFFFFFFu;
constexpr uint32_t kFlashPageBytes = 4096;
constexpr uint32_t kFlashPagesPerPage = 2;
constexpr uint32_t kPageBytes = kFlashPageBytes * kFlashPagesPerPage;
constexpr uint32_t kPages = NVM3_DEFAULT_NVM_SIZE / kPageBytes;

constexpr uint32_t kPageMagic = 0x33564E54u;
constexpr uint32_t kNoOrigin = kErased;
constexpr uint32_t kRepackComplete = 0;
constexpr uint32_t kPageHeaderWords = 5;
constexpr uint32_t kRepackMarkWord = 4;
constexpr uint32_t kPageHeaderBytes = kPageHeaderWords * 4;
constexpr uint32_t kPageRoom = kPageBytes - kPageHeaderBytes;

enum class Kind : uint32_t { Data = 0, Counter = 1, Deleted = 2 };

constexpr uint32_t kRecordOverheadBytes = 12;  // first word, second word, seal
constexpr uint32_t kKeyBits = 20;
constexpr uint32_t kKindShift = 20;
constexpr uint32_t kDataWordsShift = 22;

constexpr uint32_t data_words(size_t length) {
    return static_cast<uint32_t>((length + 3) / 4);
}

constexpr uint32_t record_bytes(size_t length) {
    return kRecordOverheadBytes + data_words(length) * 4;
}

constexpr uint32_t first_word(nvm3_ObjectKey_t key, Kind kind, size_t length) {
    return key | static_cast<uint32_t>(kind) << kKindShift | data_words(length) << kDataWordsShift;
}

struct RecordHead {
    nvm3_ObjectKey_t key;
    Kind kind;
    uint32_t bytes;  // the whole record
};

// False for a word no record starts with (an erased word among them).
constexpr bool decode_first_word(uint32_t word, RecordHead* head) {
    uint32_t kind = (word >> kKindShift) & 3;
    if(kind > static_cast<uint32_t>(Kind::Deleted)) return false;
    head->key = word & NVM3_KEY_MAX;
    head->kind = static_cast<Kind>(kind);
    head->bytes = kRecordOverheadBytes + (word >> kDataWordsShift) * 4;
    return true;
}

// A data record's length must need exactly its data words.
constexpr bool length_fits(const RecordHead& head, uint32_t length) {
    return head.kind != Kind::Data || record_bytes(length) == head.bytes;
}

constexpr uint32_t seal(uint32_t crc) {
    return crc == kErased ? 0 : crc;
}

static_assert(record_bytes(NVM3_MAX_OBJECT_SIZE) <= kPageRoom, "the largest object fits in a page");
static_assert(NVM3_DEFAULT_NVM_SIZE % kPageBytes == 0, "the region is whole pages");

}  // namespace nvm3
