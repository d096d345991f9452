// Room for a record: the write page (the newest) while it has room, then an
// erased page, keeping one erased page in reserve; when none is left the
// page with the least live data is repacked into the reserve, and the page
// it came from becomes the reserve. A repack copies only the newest record
// of each key, marks its copy complete, and only then erases its victim, so
// a power loss leaves the victim whole or the copy complete (see mount).
#include "nvm3_store.h"
#include "toolbox/crc32.h"

namespace nvm3 {

int Store::write_page() const {
    int newest = -1;
    for(uint32_t page = 0; page < kPages; page++) {
        if(pages_[page].valid && (newest < 0 || pages_[page].sequence > pages_[newest].sequence)) {
            newest = static_cast<int>(page);
        }
    }
    return newest;
}

int Store::erased_page() const {
    for(uint32_t page = 0; page < kPages; page++) {
        if(!pages_[page].valid) return static_cast<int>(page);
    }
    return -1;
}

uint32_t Store::erased_pages() const {
    uint32_t count = 0;
    for(const PageState& page : pages_) count += page.valid ? 0 : 1;
    return count;
}

Ecode_t Store::open_page(uint32_t page, uint32_t origin) {
    uint32_t words[4] = {kPageMagic, next_sequence_++, origin, 0};
    words[3] = seal(crc32_calc_buffer(0, words, 12));
    if(!program(page, 0, words, 4)) return ECODE_NVM3_ERR_WRITE_FAILED;
    pages_[page] = PageState{true, words[1], kPageHeaderBytes};
    return ECODE_NVM3_OK;
}

// A record worth keeping: its key's newest, and for a deletion only while an
// older record of the key is left in another page.
bool Store::is_live(const Record& record) {
    Record newest;
    if(!find(record.head.key, &newest) || !(newest.place == record.place)) return false;
    if(record.head.kind != Kind::Deleted) return true;
    bool older = false;
    for(uint32_t page = 0; page < kPages && !older; page++) {
        if(page == record.place.page || !pages_[page].valid) continue;
        each_record(page, [&](const Record& other) {
            older = other.head.key == record.head.key;
            return !older;
        });
    }
    return older;
}

uint32_t Store::live_bytes(uint32_t page) {
    uint32_t bytes = 0;
    each_record(page, [&](const Record& record) {
        if(is_live(record)) bytes += record.head.bytes;
        return true;
    });
    return bytes;
}

Ecode_t Store::discard(uint32_t page) {
    forget_page(page);
    pages_[page].valid = false;
    return erase_page(page) ? ECODE_NVM3_OK : ECODE_NVM3_ERR_ERASE_FAILED;
}

Ecode_t Store::repack(uint32_t victim, uint32_t target) {
    Ecode_t status = open_page(target, pages_[victim].sequence);
    if(status != ECODE_NVM3_OK) return status;
    bool copied = each_record(victim, [&](const Record& record) {
        if(!is_live(record)) return true;
        Place place{static_cast<uint16_t>(target), static_cast<uint16_t>(pages_[target].end)};
        status = copy_record(record, target);
        if(status != ECODE_NVM3_OK) return false;
        remember(record.head.key, place);
        return true;
    });
    if(status != ECODE_NVM3_OK) return status;
    if(!copied) return ECODE_NVM3_ERR_READ_FAILED;
    uint32_t mark = kRepackComplete;
    if(!program(target, kRepackMarkWord * 4, &mark, 1)) return ECODE_NVM3_ERR_WRITE_FAILED;
    return discard(victim);
}

Ecode_t Store::make_room(uint32_t bytes) {
    // Each round opens a page or frees one; more rounds than pages would go round in circles.
    for(uint32_t round = 0; round <= 2 * kPages; round++) {
        int current = write_page();
        if(current >= 0 && pages_[current].end + bytes <= kPageBytes) return ECODE_NVM3_OK;
        if(erased_pages() > 1) {
            Ecode_t status = open_page(static_cast<uint32_t>(erased_page()), kNoOrigin);
            if(status != ECODE_NVM3_OK) return status;
            continue;
        }
        int victim = -1;
        uint32_t least = kPageRoom + 1;
        for(uint32_t page = 0; page < kPages; page++) {
            if(!pages_[page].valid) continue;
            uint32_t live = live_bytes(page);
            if(live < least) {
                least = live;
                victim = static_cast<int>(page);
            }
        }
        if(victim < 0) return ECODE_NVM3_ERR_STORAGE_FULL;
        Ecode_t status;
        if(least == 0) {
            status = discard(static_cast<uint32_t>(victim));
        } else if(erased_pages() == 1 && least + bytes <= kPageRoom) {
            status = repack(static_cast<uint32_t>(victim), static_cast<uint32_t>(erased_page()));
        } else {
            return ECODE_NVM3_ERR_STORAGE_FULL;
        }
        if(status != ECODE_NVM3_OK) return status;
    }
    return ECODE_NVM3_ERR_STORAGE_FULL;
}

// Oldest page first: a page erased before a cut never leaves an older record
// of a key in sight while a newer one is gone.
Ecode_t Store::erase_all() {
    for(uint32_t round = 0; round < kPages; round++) {
        int oldest = -1;
        for(uint32_t page = 0; page < kPages; page++) {
            if(pages_[page].valid && (oldest < 0 || pages_[page].sequence < pages_[oldest].sequence)) {
                oldest = static_cast<int>(page);
            }
        }
        if(oldest < 0) break;
        Ecode_t status = discard(static_cast<uint32_t>(oldest));
        if(status != ECODE_NVM3_OK) return status;
    }
    cache_count_ = 0;
    cache_complete_ = true;
    return ECODE_NVM3_OK;
}

}  // namespace nvm3
