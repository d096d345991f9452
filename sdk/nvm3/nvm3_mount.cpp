// Start-up: every page read once. A repack cut short is undone (its victim
// still holds everything) or finished (its copy is complete), pages left
// half written are erased, and the newest complete record of each key is
// found.
#include "nvm3_store.h"
#include "toolbox/crc32.h"

namespace nvm3 {

Store::Header Store::read_header(uint32_t page) {
    uint32_t words[kPageHeaderWords];
    Header header{};
    if(!read_words(page, 0, words, kPageHeaderWords)) return header;
    header.valid = words[0] == kPageMagic && words[3] == seal(crc32_calc_buffer(0, words, 12));
    header.sequence = words[1];
    header.origin = words[2];
    header.repack_complete = words[kRepackMarkWord] == kRepackComplete;
    return header;
}

bool Store::record_at(uint32_t page, uint32_t offset, Record* record) {
    uint32_t words[2];
    if(offset + kRecordOverheadBytes > kPageBytes || !read_words(page, offset, words, 2)) return false;
    if(!decode_first_word(words[0], &record->head) || offset + record->head.bytes > kPageBytes) return false;
    if(record->head.kind != Kind::Data && record->head.bytes != kRecordOverheadBytes) return false;
    record->place = Place{static_cast<uint16_t>(page), static_cast<uint16_t>(offset)};
    record->value = words[1];
    return true;
}

// The end of a page's records: its first erased word where a record would
// start, or the whole page after garbage (nothing is appended behind garbage).
void Store::scan_page(uint32_t page) {
    uint32_t offset = kPageHeaderBytes;
    for(;;) {
        Record record;
        uint32_t word = 0;
        if(offset + 4 > kPageBytes || !read_words(page, offset, &word, 1)) break;
        if(word == kErased) {
            pages_[page].end = offset;
            return;
        }
        if(!record_at(page, offset, &record)) break;
        offset += record.head.bytes;
    }
    pages_[page].end = kPageBytes;
}

bool Store::settle_repacks(std::array<Header, kPages>& headers) {
    for(uint32_t target = 0; target < kPages; target++) {
        if(!headers[target].valid || headers[target].origin == kNoOrigin) continue;
        for(uint32_t victim = 0; victim < kPages; victim++) {
            if(victim == target || !headers[victim].valid || headers[victim].sequence != headers[target].origin) continue;
            uint32_t doomed = headers[target].repack_complete ? victim : target;
            if(!erase_page(doomed)) return false;
            headers[doomed].valid = false;
        }
    }
    return true;
}

Ecode_t Store::mount() {
    opened_ = false;
    std::array<Header, kPages> headers;
    for(uint32_t page = 0; page < kPages; page++) {
        headers[page] = read_header(page);
        if(!headers[page].valid && !is_erased(page) && !erase_page(page)) return ECODE_NVM3_ERR_ERASE_FAILED;
    }
    if(!settle_repacks(headers)) return ECODE_NVM3_ERR_ERASE_FAILED;
    next_sequence_ = 1;
    cache_count_ = 0;
    cache_complete_ = true;
    for(uint32_t page = 0; page < kPages; page++) {
        pages_[page] = PageState{headers[page].valid, headers[page].sequence, kPageHeaderBytes};
        if(!pages_[page].valid) continue;
        if(headers[page].sequence >= next_sequence_) next_sequence_ = headers[page].sequence + 1;
        scan_page(page);
    }
    // Oldest page first, so that a newer record always replaces an older one in the cache.
    bool done[kPages] = {};
    for(uint32_t round = 0; round < kPages; round++) {
        int oldest = -1;
        for(uint32_t page = 0; page < kPages; page++) {
            if(pages_[page].valid && !done[page] && (oldest < 0 || pages_[page].sequence < pages_[oldest].sequence)) {
                oldest = static_cast<int>(page);
            }
        }
        if(oldest < 0) break;
        done[oldest] = true;
        bool read = each_record(static_cast<uint32_t>(oldest), [this](const Record& record) {
            remember(record.head.key, record.place);
            return true;
        });
        if(!read) return ECODE_NVM3_ERR_READ_FAILED;
    }
    opened_ = true;
    return ECODE_NVM3_OK;
}

}  // namespace nvm3
