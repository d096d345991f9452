#include "subcommand.h"

#include <algorithm>

namespace tessarin::host::tool {

namespace {

struct Registered {
    int place;
    Subcommand subcommand;
};

// Built during static initialisation, from other files' registrations in
// whatever order they run: a local static is ready for the first of them.
std::vector<Registered>& registry() {
    static std::vector<Registered> entries;
    return entries;
}

}  // namespace

SubcommandFamily::SubcommandFamily(int place, std::initializer_list<Subcommand> members) {
    auto& entries = registry();
    auto at = std::upper_bound(entries.begin(), entries.end(), place,
                               [](int value, const Registered& entry) { return value < entry.place; });
    for(const auto& member : members) at = entries.insert(at, {place, member}) + 1;
}

std::vector<Subcommand> subcommands() {
    std::vector<Subcommand> list;
    for(const auto& entry : registry()) list.push_back(entry.subcommand);
    return list;
}

const Subcommand* find_subcommand(std::string_view name) {
    for(const auto& entry : registry()) {
        if(entry.subcommand.name == name) return &entry.subcommand;
    }
    return nullptr;
}

}  // namespace tessarin::host::tool
