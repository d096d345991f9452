// The device's state folder (--state): what the chip keeps across resets and
// restarts of tessarin-sim, its flashes and its device-unique secrets, each in
// a file of its own. Unit tests run without one, and keep nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace sim::board {

// Where the state lives from now on; an empty path: nowhere.
void set_state_folder(const std::filesystem::path& folder);
// The file `name` in the state folder; none without a folder.
std::optional<std::filesystem::path> state_file(const std::string& name);

// The whole contents of state file `name`; none when it, or the folder, does not exist.
std::optional<std::vector<uint8_t>> read_state_file(const std::string& name);
// Replaces state file `name` with `bytes` so that a kill at any moment leaves
// either the old or the new contents (written beside it, then renamed over
// it); false when it could not be written or there is no folder.
bool write_state_file(const std::string& name, std::span<const uint8_t> bytes);

}  // namespace sim::board
