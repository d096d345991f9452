// The store behind the default handle: what it knows of each page, the
// object cache, and the operations the calls are made of. One instance, in
// the firmware's statics; every member runs under the caller's lock hooks.
#pragma once

#include <array>
#include <span>

#include "nvm3.h"
#include "nvm3_format.h"

namespace nvm3 {

// Where a record starts: a page and a byte offset in it.
struct Place {
    uint16_t page = 0;
    uint16_t offset = 0;
    bool operator==(const Place&) const = default;
};

struct Record {
    Place place;
    RecordHead head;
    uint32_t value;  // the second word
};

struct PageState {
    bool valid = false;  // has a page header; otherwise erased
    uint32_t sequence = 0;
    uint32_t end = 0;    // offset where the next record goes (kPageBytes when closed)
};

class Store {
public:
    Ecode_t mount();
    bool opened() const { return opened_; }

    // The newest complete record of `key`, deletions included.
    bool find(nvm3_ObjectKey_t key, Record* record);
    Ecode_t read(const Record& record, size_t offset, std::span<uint8_t> out);
    // Appends a record: `value` is the second word, `data` the data object's bytes.
    Ecode_t append(nvm3_ObjectKey_t key, Kind kind, uint32_t value, std::span<const uint8_t> data);
    Ecode_t erase_all();

private:
    struct CacheEntry {
        nvm3_ObjectKey_t key;
        Place place;
    };

    // Flash access, relative to the region.
    static uint32_t address(uint32_t page, uint32_t offset);
    static bool read_words(uint32_t page, uint32_t offset, uint32_t* words, size_t count);
    static bool program(uint32_t page, uint32_t offset, const uint32_t* words, size_t count);
    static bool erase_page(uint32_t page);
    static bool is_erased(uint32_t page);
    // The seal a record at `offset` should carry: over its words before the seal.
    static bool record_crc(uint32_t page, uint32_t offset, uint32_t bytes, uint32_t* crc);

    // Mount: pages as found, then an interrupted repack settled, then the records.
    struct Header {
        bool valid;
        uint32_t sequence;
        uint32_t origin;
        bool repack_complete;
    };
    static Header read_header(uint32_t page);
    bool settle_repacks(std::array<Header, kPages>& headers);
    void scan_page(uint32_t page);
    // The record at `offset` if its head is sound; false at the page's free space or garbage.
    static bool record_at(uint32_t page, uint32_t offset, Record* record);
    // Calls `visit` for every complete record in `page`, oldest first; stops when it returns false.
    template<typename Visit>
    bool each_record(uint32_t page, Visit visit);

    // Cache.
    CacheEntry* cached(nvm3_ObjectKey_t key);
    void remember(nvm3_ObjectKey_t key, Place place);
    void forget_page(uint32_t page);
    bool scan_for(nvm3_ObjectKey_t key, Record* record);
    bool is_newer(Place a, Place b) const;

    // Room for records.
    Ecode_t make_room(uint32_t bytes);
    Ecode_t open_page(uint32_t page, uint32_t origin);
    int write_page() const;
    int erased_page() const;
    uint32_t erased_pages() const;
    bool is_live(const Record& record);
    uint32_t live_bytes(uint32_t page);
    Ecode_t repack(uint32_t victim, uint32_t target);
    Ecode_t copy_record(const Record& record, uint32_t target);
    Ecode_t discard(uint32_t page);
    Ecode_t write_record(uint32_t page, nvm3_ObjectKey_t key, Kind kind, uint32_t value,
                         std::span<const uint8_t> data);

    bool opened_ = false;
    std::array<PageState, kPages> pages_{};
    uint32_t next_sequence_ = 1;
    std::array<CacheEntry, NVM3_DEFAULT_CACHE_SIZE> cache_{};
    uint32_t cache_count_ = 0;
    bool cache_complete_ = true;  // every key with a record in flash has an entry
};

// Complete records only: a record cut short is passed over by its size.
template<typename Visit>
bool Store::each_record(uint32_t page, Visit visit) {
    for(uint32_t offset = kPageHeaderBytes; offset < pages_[page].end;) {
        Record record;
        if(!record_at(page, offset, &record)) break;
        offset += record.head.bytes;
        uint32_t crc = 0, stored = 0;
        if(!record_crc(page, record.place.offset, record.head.bytes, &crc)) return false;
        if(!read_words(page, offset - 4, &stored, 1)) return false;
        if(stored != seal(crc) || !length_fits(record.head, record.value)) continue;
        if(!visit(record)) return false;
    }
    return true;
}

}  // namespace nvm3

struct nvm3_Handle {
    nvm3::Store store;
};
