/*
 * Carries out GATT discovery and long reads over a callback that sends one ATT request and returns
 * its AttResult. discover() finds the services, then each service's characteristics, then the
 * descriptors that follow each characteristic's value, with Walk paging through every handle
 * range. The lines go into a map keyed by handle, so the answer is in handle order whichever pass
 * found them. A failure during discovery discards the lines gathered so far, and failure() turns
 * the result into the verb's answer.
 */
#include "phone_gatt.h"

#include <array>
#include <cstdio>
#include <map>

#include "phone_text.h"

namespace sim::world::phone {

namespace {

constexpr uint16_t kPrimaryService = 0x2800;
constexpr uint16_t kCharacteristic = 0x2803;
constexpr uint16_t kLastHandle = 0xFFFF;
constexpr size_t kMaxValue = 512;

std::vector<uint8_t> range_request(uint8_t opcode, uint16_t start, uint16_t end) {
    std::vector<uint8_t> pdu{opcode};
    put_le16(pdu, start);
    put_le16(pdu, end);
    return pdu;
}

std::vector<uint8_t> typed_request(uint8_t opcode, uint16_t start, uint16_t end, uint16_t type) {
    std::vector<uint8_t> pdu = range_request(opcode, start, end);
    put_le16(pdu, type);
    return pdu;
}

std::string uuid_of(const uint8_t* bytes, size_t size) {
    return uuid_text(std::span<const uint8_t>(bytes, size));
}

struct Characteristic {
    uint16_t declaration = 0;
    uint16_t value = 0;
};

// Walks a range with one kind of request. Each response is its opcode, a
// byte that tells the size of its entries, and the entries; `take` reads one
// and returns its last handle. The next request starts after that handle;
// Attribute Not Found ends the walk.
class Walk {
public:
    using Request = std::function<std::vector<uint8_t>(uint16_t start)>;
    using EntrySize = std::function<size_t(uint8_t header)>;
    using Take = std::function<uint16_t(const uint8_t* entry, size_t size)>;

    explicit Walk(const AttTransact& transact) : transact_(transact) {}

    // Returns true once the range is exhausted, and false when a request failed or a response was
    // malformed, with the reason left for failed().
    bool run(uint16_t start, uint16_t end, const Request& request, const EntrySize& entry_size, const Take& take) {
        constexpr size_t kHeader = 2;
        while(start <= end) {
            AttResult result = transact_(request(start));
            if(result.att_error == att::kAttributeNotFound) return true;
            if(!result.error.empty() || result.att_error != 0) return fail(result);
            size_t size = result.pdu.size() > kHeader ? entry_size(result.pdu[1]) : 0;
            // Size 0 stands for a response without entries or with a header that `entry_size`
            // rejects. Entries must also fill the body exactly: with 6-byte entries, 12 bytes pass
            // and 13 do not.
            if(size == 0 || (result.pdu.size() - kHeader) % size != 0) return fail({{}, 0, "malformed response"});
            uint16_t last = start;
            for(size_t at = kHeader; at < result.pdu.size(); at += size) last = take(&result.pdu[at], size);
            // A handle below `start` would send the walk backwards, perhaps for ever. Stopping at
            // `end` also keeps last + 1 from wrapping from 0xFFFF to 0, which would start the walk
            // again.
            if(last < start || last >= end) return true;
            start = static_cast<uint16_t>(last + 1);
        }
        return true;
    }
    const AttResult& failed() const { return failed_; }

private:
    bool fail(AttResult result) {
        failed_ = std::move(result);
        return false;
    }

    const AttTransact& transact_;
    AttResult failed_;
};

}  // namespace

std::string value_text(const std::vector<uint8_t>& bytes) {
    return bytes.empty() ? "none" : hex(bytes);
}

std::string failure(const AttResult& result) {
    // A local failure such as a timeout takes precedence; without one, the device's ATT code is
    // shown.
    if(!result.error.empty()) return "error " + result.error;
    return "error att " + byte_hex(result.att_error);
}

std::string discover(const AttTransact& transact) {
    std::map<uint16_t, std::string> lines;
    std::vector<std::array<uint16_t, 2>> services;
    Walk walk(transact);
    // Read By Group Type and Read By Type tell their entries' length, with a
    // 16-bit or a 128-bit UUID; Find Information its format.
    auto stated = [](size_t fixed) {
        // `fixed` counts the bytes before the UUID. Services have 4, so lengths 6 and 20 pass;
        // characteristics have 5, so 7 and 21 pass. Any other length gives 0, which run() reports
        // as malformed.
        return [fixed](uint8_t length) { return length == fixed + 2 || length == fixed + 16 ? size_t(length) : 0; };
    };
    // Each entry is a two-byte handle and a UUID: format 1 has 16-bit UUIDs, 2 + 2 = 4 bytes, and
    // format 2 has 128-bit ones, 2 + 16 = 18.
    auto format_size = [](uint8_t format) { return format == 1 ? size_t(4) : format == 2 ? size_t(18) : size_t(0); };

    bool done = walk.run(
        1, kLastHandle,
        [](uint16_t start) { return typed_request(att::kReadByGroupTypeReq, start, kLastHandle, kPrimaryService); },
        stated(4),
        [&](const uint8_t* entry, size_t size) {
            uint16_t start = le16(entry), end = le16(entry + 2);
            lines[start] =
                "service " + std::to_string(start) + " " + std::to_string(end) + " " + uuid_of(entry + 4, size - 4);
            services.push_back({start, end});
            // Returning the group's end makes the next request skip the attributes inside this
            // service.
            return end;
        });
    // `done` stops both loops at the first failure, so no later walk runs and failed() still holds
    // its cause.
    for(size_t s = 0; done && s < services.size(); s++) {
        auto [first, last] = services[s];
        std::vector<Characteristic> found;
        done = walk.run(
            first, last,
            [end = last](uint16_t start) { return typed_request(att::kReadByTypeReq, start, end, kCharacteristic); },
            stated(5),
            [&](const uint8_t* entry, size_t size) {
                // An entry holds the declaration's handle, one byte of properties, the value's
                // handle and the UUID, hence the offsets 0, 2, 3 and 5.
                uint16_t declaration = le16(entry), value = le16(entry + 3);
                char props[3];
                std::snprintf(props, sizeof props, "%02x", entry[2]);
                lines[declaration] = "characteristic " + std::to_string(declaration) + " " + std::to_string(value) +
                                     " " + props + " " + uuid_of(entry + 5, size - 5);
                found.push_back({declaration, value});
                return declaration;
            });
        for(size_t c = 0; done && c < found.size(); c++) {
            // Descriptors lie between a value and the next declaration, or the service's end for
            // the last characteristic. With a value at 3 and the next declaration at 6, handles 4
            // and 5 are searched.
            uint16_t end = c + 1 < found.size() ? static_cast<uint16_t>(found[c + 1].declaration - 1) : last;
            // With no handle in between there is nothing to ask for. It also means that value + 1
            // below cannot overflow.
            if(found[c].value >= end) continue;
            done = walk.run(
                static_cast<uint16_t>(found[c].value + 1), end,
                [end](uint16_t start) { return range_request(att::kFindInfoReq, start, end); }, format_size,
                [&](const uint8_t* entry, size_t size) {
                    uint16_t handle = le16(entry);
                    lines[handle] = "descriptor " + std::to_string(handle) + " " + uuid_of(entry + 2, size - 2);
                    return handle;
                });
        }
    }
    if(!done) return failure(walk.failed());
    std::string answer = "ok " + std::to_string(lines.size());
    for(const auto& [handle, line] : lines) answer += " ; " + line;
    return answer;
}

std::string read_long(const AttTransact& transact, uint16_t handle, uint16_t mtu) {
    std::vector<uint8_t> request{att::kReadReq};
    put_le16(request, handle);
    AttResult result = transact(request);
    if(!result.error.empty() || result.att_error != 0) return failure(result);
    // Skips the opcode. The callback has to return at least that byte on success, or this range
    // would be invalid.
    std::vector<uint8_t> value(result.pdu.begin() + 1, result.pdu.end());
    size_t chunk = value.size();
    // A response that fills the MTU may have been cut short, so the rest is asked for. At an MTU
    // of 23, a value of 30 bytes comes as 22, then 8 from offset 22, and the short chunk ends the
    // loop.
    while(chunk == size_t(mtu - 1) && value.size() < kMaxValue) {
        std::vector<uint8_t> blob{att::kReadBlobReq};
        put_le16(blob, handle);
        put_le16(blob, static_cast<uint16_t>(value.size()));
        result = transact(blob);
        // A value that exactly fills its last chunk, such as 22 bytes at an MTU of 23, still
        // causes one more request. These two errors then mean that nothing is left, so the value
        // read so far is the answer.
        if(result.att_error == att::kAttributeNotLong || result.att_error == att::kInvalidOffset) break;
        if(!result.error.empty() || result.att_error != 0) return failure(result);
        chunk = result.pdu.size() - 1;
        value.insert(value.end(), result.pdu.begin() + 1, result.pdu.end());
    }
    return "ok " + value_text(value);
}

}  // namespace sim::world::phone
