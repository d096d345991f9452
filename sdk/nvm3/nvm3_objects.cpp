// Objects: the newest complete record of a key, found through the cache (or,
// for keys the cache had no room for, in flash), read, and replaced by appending.
#include "nvm3_store.h"
#include "sl_internal_flash.h"

namespace nvm3 {

Store::CacheEntry* Store::cached(nvm3_ObjectKey_t key) {
    for(uint32_t i = 0; i < cache_count_; i++) {
        if(cache_[i].key == key) return &cache_[i];
    }
    return nullptr;
}

void Store::remember(nvm3_ObjectKey_t key, Place place) {
    if(CacheEntry* entry = cached(key)) {
        entry->place = place;
    } else if(cache_count_ < cache_.size()) {
        cache_[cache_count_++] = CacheEntry{key, place};
    } else {
        cache_complete_ = false;
    }
}

// A page about to be erased holds no key's newest record but deletions
// that nothing older needs: those keys have no record left at all.
void Store::forget_page(uint32_t page) {
    uint32_t kept = 0;
    for(uint32_t i = 0; i < cache_count_; i++) {
        if(cache_[i].place.page != page) cache_[kept++] = cache_[i];
    }
    cache_count_ = kept;
}

bool Store::is_newer(Place a, Place b) const {
    if(a.page == b.page) return a.offset > b.offset;
    return pages_[a.page].sequence > pages_[b.page].sequence;
}

bool Store::scan_for(nvm3_ObjectKey_t key, Record* record) {
    bool found = false;
    for(uint32_t page = 0; page < kPages; page++) {
        if(!pages_[page].valid) continue;
        each_record(page, [&](const Record& candidate) {
            if(candidate.head.key == key && (!found || is_newer(candidate.place, record->place))) {
                *record = candidate;
                found = true;
            }
            return true;
        });
    }
    return found;
}

bool Store::find(nvm3_ObjectKey_t key, Record* record) {
    if(CacheEntry* entry = cached(key)) return record_at(entry->place.page, entry->place.offset, record);
    if(cache_complete_) return false;
    if(!scan_for(key, record)) return false;
    remember(key, record->place);
    return true;
}

Ecode_t Store::read(const Record& record, size_t offset, std::span<uint8_t> out) {
    uint32_t at = record.place.offset + 8 + static_cast<uint32_t>(offset);
    bool read = sl_internal_flash_read(address(record.place.page, at), out.data(), out.size()) == 0;
    return read ? ECODE_NVM3_OK : ECODE_NVM3_ERR_READ_FAILED;
}

Ecode_t Store::append(nvm3_ObjectKey_t key, Kind kind, uint32_t value, std::span<const uint8_t> data) {
    Ecode_t status = make_room(record_bytes(data.size()));
    if(status != ECODE_NVM3_OK) return status;
    uint32_t page = static_cast<uint32_t>(write_page());
    Place place{static_cast<uint16_t>(page), static_cast<uint16_t>(pages_[page].end)};
    status = write_record(page, key, kind, value, data);
    if(status == ECODE_NVM3_OK) remember(key, place);
    return status;
}

}  // namespace nvm3
