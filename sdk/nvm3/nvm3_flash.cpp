// The store's reach into the flash: its pages by number, offsets within them.
#include "nvm3_store.h"
#include "sl_internal_flash.h"
#include "toolbox/crc32.h"

namespace nvm3 {

namespace {

// Words at a time on the stack, small enough for the callers' threads.
constexpr size_t kChunkWords = 16;

}  // namespace

uint32_t Store::address(uint32_t page, uint32_t offset) {
    return NVM3_DEFAULT_NVM_ADDRESS + page * kPageBytes + offset;
}

bool Store::read_words(uint32_t page, uint32_t offset, uint32_t* words, size_t count) {
    return sl_internal_flash_read(address(page, offset), words, count * 4) == 0;
}

bool Store::program(uint32_t page, uint32_t offset, const uint32_t* words, size_t count) {
    return sl_internal_flash_program(address(page, offset), words, count) == 0;
}

// The header's flash page first: once it is gone the page no longer counts.
bool Store::erase_page(uint32_t page) {
    for(uint32_t part = 0; part < kFlashPagesPerPage; part++) {
        if(sl_internal_flash_erase_page(address(page, part * kFlashPageBytes)) != 0) return false;
    }
    return true;
}

bool Store::is_erased(uint32_t page) {
    uint32_t words[kChunkWords];
    for(uint32_t offset = 0; offset < kPageBytes; offset += sizeof(words)) {
        if(!read_words(page, offset, words, kChunkWords)) return false;
        for(uint32_t word : words) {
            if(word != kErased) return false;
        }
    }
    return true;
}

bool Store::record_crc(uint32_t page, uint32_t offset, uint32_t bytes, uint32_t* crc) {
    uint32_t words[kChunkWords];
    uint32_t sum = 0;
    for(uint32_t done = 0; done < bytes - 4;) {
        size_t count = (bytes - 4 - done) / 4 < kChunkWords ? (bytes - 4 - done) / 4 : kChunkWords;
        if(!read_words(page, offset + done, words, count)) return false;
        sum = crc32_calc_buffer(sum, words, count * 4);
        done += static_cast<uint32_t>(count * 4);
    }
    *crc = sum;
    return true;
}

Ecode_t Store::write_record(uint32_t page, nvm3_ObjectKey_t key, Kind kind, uint32_t value,
                            std::span<const uint8_t> data) {
    uint32_t offset = pages_[page].end;
    uint32_t bytes = record_bytes(data.size());
    // Whatever happens, nothing else goes where this record was begun.
    pages_[page].end = offset + bytes;
    uint32_t words[kChunkWords] = {first_word(key, kind, data.size()), value};
    size_t filled = 2;
    uint32_t crc = 0;
    uint32_t at = offset;
    for(size_t index = 0; index < data.size(); index += 4) {
        words[filled] = kErased;
        for(size_t byte = 0; byte < 4 && index + byte < data.size(); byte++) {
            reinterpret_cast<uint8_t*>(&words[filled])[byte] = data[index + byte];
        }
        if(++filled < kChunkWords) continue;
        crc = crc32_calc_buffer(crc, words, sizeof(words));
        if(!program(page, at, words, filled)) return ECODE_NVM3_ERR_WRITE_FAILED;
        at += sizeof(words);
        filled = 0;
    }
    crc = crc32_calc_buffer(crc, words, filled * 4);
    words[filled++] = seal(crc);
    // The seal on its own, after everything it covers.
    if(filled > 1 && !program(page, at, words, filled - 1)) return ECODE_NVM3_ERR_WRITE_FAILED;
    if(!program(page, offset + bytes - 4, &words[filled - 1], 1)) return ECODE_NVM3_ERR_WRITE_FAILED;
    return ECODE_NVM3_OK;
}

Ecode_t Store::copy_record(const Record& record, uint32_t target) {
    uint32_t offset = pages_[target].end;
    pages_[target].end = offset + record.head.bytes;
    uint32_t words[kChunkWords];
    // Word for word: the seal covers no place, so the copy is sealed as the original. The seal goes last.
    for(uint32_t done = 0; done < record.head.bytes - 4;) {
        uint32_t rest = (record.head.bytes - 4 - done) / 4;
        size_t count = rest < kChunkWords ? rest : kChunkWords;
        if(!read_words(record.place.page, record.place.offset + done, words, count)) return ECODE_NVM3_ERR_READ_FAILED;
        if(!program(target, offset + done, words, count)) return ECODE_NVM3_ERR_WRITE_FAILED;
        done += static_cast<uint32_t>(count * 4);
    }
    uint32_t last = record.place.offset + record.head.bytes - 4;
    if(!read_words(record.place.page, last, words, 1)) return ECODE_NVM3_ERR_READ_FAILED;
    if(!program(target, offset + record.head.bytes - 4, words, 1)) return ECODE_NVM3_ERR_WRITE_FAILED;
    return ECODE_NVM3_OK;
}

}  // namespace nvm3
