// The common flash: NOR semantics over 20 KiB, kept whole in the state folder
// after every program or erase (replaced so that a kill leaves the old or the
// new contents).
#include <algorithm>
#include <cstring>
#include <mutex>

#include "nwp.h"
#include "security.h"
#include "sl_si91x_common_flash.h"
#include "state_folder.h"

namespace sim::np {

namespace {

// Keeps an image of the flash in memory, backed by a file in the state folder. Both commands ask
// for a refusal first, then check their arguments, and reach the image through current() with the
// lock held. Program and erase alter the image and write it back whole before the lock is
// released. The simulated time is spent after that, so a waiting task does not hold up others that
// need the flash.
constexpr const char* kFlashFile = "np_common_flash";
constexpr uint32_t kReadMsPerKiB = 1;
constexpr uint32_t kProgramMs = 2;
constexpr uint32_t kEraseMsPerSector = 20;

struct Flash {
    std::mutex lock;
    std::optional<std::filesystem::path> file;
    // The file member starts empty, so it alone could not tell an image not yet filled from one
    // loaded without a path.
    bool loaded = false;
    std::vector<uint8_t> bytes;
};

Flash& flash() {
    static auto* state = new Flash;
    return *state;
}

// The flash of the state folder now in use; the caller holds the lock.
std::vector<uint8_t>& current(Flash& state) {
    auto file = sim::board::state_file(kFlashFile);
    // A change of state folder shows up as a different path, which drops the image and loads the
    // other folder's contents.
    if(state.loaded && state.file == file) return state.bytes;
    state.file = file;
    state.loaded = true;
    // Starting from erased bytes means a missing file reads as blank flash, and a short one leaves
    // its tail erased; extra stored bytes are ignored.
    state.bytes.assign(SL_SI91X_COMMON_FLASH_SIZE, 0xFF);
    if(auto stored = sim::board::read_state_file(kFlashFile)) {
        std::copy_n(stored->begin(), std::min(stored->size(), state.bytes.size()), state.bytes.begin());
    }
    return state.bytes;
}

bool in_region(uint64_t address, uint64_t length) {
    // The subtraction cannot wrap because the address has been bounded first. An empty range right
    // at the end is accepted.
    return address <= SL_SI91X_COMMON_FLASH_SIZE && length <= SL_SI91X_COMMON_FLASH_SIZE - address;
}

uint32_t read_ms(size_t length) {
    // Started KiB count in full: 1 byte costs 1 ms, 1025 bytes cost 2, and none cost nothing.
    return static_cast<uint32_t>((length + 1023) / 1024) * kReadMsPerKiB;
}

sl_status_t program(std::span<const uint8_t> data, uint32_t address) {
    Flash& state = flash();
    std::lock_guard guard(state.lock);
    auto& bytes = current(state);
    // Programming can only clear bits: writing 0x3C over 0xF0 leaves 0x30. Setting bits again
    // takes an erase. The caller has already checked the range.
    for(size_t i = 0; i < data.size(); i++) bytes[address + i] &= data[i];
    sim::board::write_state_file(kFlashFile, bytes);
    return SL_STATUS_OK;
}

sl_status_t erase(uint32_t address, uint32_t length) {
    // An erase covers whole sectors, so both start and length must be multiples of the sector
    // size.
    if(address % SL_SI91X_COMMON_FLASH_SECTOR_SIZE != 0 || length % SL_SI91X_COMMON_FLASH_SECTOR_SIZE != 0) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    Flash& state = flash();
    std::lock_guard guard(state.lock);
    auto& bytes = current(state);
    std::fill_n(bytes.begin() + address, length, 0xFF);
    sim::board::write_state_file(kFlashFile, bytes);
    return SL_STATUS_OK;
}

}  // namespace

std::vector<uint8_t> common_flash() {
    Flash& state = flash();
    std::lock_guard guard(state.lock);
    // The return type makes this a copy, taken under the lock, so the caller can look at it while
    // commands go on.
    return current(state);
}

}  // namespace sim::np

extern "C" {

sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length, uint8_t* output_buffer) {
    sim::np::Command command("sl_si91x_command_to_read_common_flash");
    if(auto refused = command.refused()) return *refused;
    if(output_buffer == nullptr) return SL_STATUS_NULL_POINTER;
    if(!sim::np::in_region(address, length)) return SL_STATUS_INVALID_PARAMETER;
    {
        sim::np::Flash& state = sim::np::flash();
        std::lock_guard guard(state.lock);
        std::memcpy(output_buffer, sim::np::current(state).data() + address, length);
    }
    sim::np::Command::take(sim::np::read_ms(length));
    return SL_STATUS_OK;
}

sl_status_t sl_si91x_command_to_write_common_flash(uint32_t address, const uint8_t* data, uint32_t length,
                                                   uint8_t mode) {
    sim::np::Command command("sl_si91x_command_to_write_common_flash");
    if(auto refused = command.refused()) return *refused;
    if(!sim::np::in_region(address, length)) return SL_STATUS_INVALID_PARAMETER;
    // This stands for a mode that is neither program nor erase.
    sl_status_t status = SL_STATUS_INVALID_PARAMETER;
    if(mode == SL_SI91X_COMMON_FLASH_PROGRAM) {
        if(data == nullptr && length != 0) return SL_STATUS_NULL_POINTER;
        status = sim::np::program(std::span(data, length), address);
        sim::np::Command::take(sim::np::kProgramMs);
    } else if(mode == SL_SI91X_COMMON_FLASH_ERASE) {
        status = sim::np::erase(address, length);
        // Erase time grows with the sectors, 40 ms for two, whereas a program costs the same for
        // every length.
        sim::np::Command::take(length / SL_SI91X_COMMON_FLASH_SECTOR_SIZE * sim::np::kEraseMsPerSector);
    }
    return status;
}

}  // extern "C"
