/*
 * Keeps named byte blobs as files under one process-wide folder path. Reads and writes both
 * resolve the name through state_file(), which holds the mutex only while it builds the path, so
 * file I/O runs unlocked and a new folder affects later calls only.
 */
#include "state_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>

namespace sim::board {

namespace {

std::mutex lock;

std::filesystem::path& folder_path() {
    // Never deleted, so code running during static destruction can still use the path.
    static auto* folder = new std::filesystem::path;
    return *folder;
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
    // write() may take only part of the span; the rest goes in the next round.
    while(!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if(written <= 0) return false;
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

void set_state_folder(const std::filesystem::path& folder) {
    std::lock_guard guard(lock);
    folder_path() = folder;
}

std::optional<std::filesystem::path> state_file(const std::string& name) {
    std::lock_guard guard(lock);
    if(folder_path().empty()) return std::nullopt;
    return folder_path() / name;
}

std::optional<std::vector<uint8_t>> read_state_file(const std::string& name) {
    auto path = state_file(name);
    if(!path) return std::nullopt;
    std::ifstream file(*path, std::ios::binary);
    if(!file) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool write_state_file(const std::string& name, std::span<const uint8_t> bytes) {
    auto path = state_file(name);
    if(!path) return false;
    auto temporary = *path;
    temporary += ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if(fd < 0) return false;
    // Contents are flushed before the rename, so the final name never points at data still
    // unwritten.
    bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    if(!written) return false;
    std::error_code error;
    std::filesystem::rename(temporary, *path, error);
    return !error;
}

}  // namespace sim::board
