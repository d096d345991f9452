/*
 * Maps a command line's first word to the handler a model added under it and hands over the
 * stream, already past that word, for the rest.
 */
#include "verb_table.h"

namespace sim::world {

void VerbTable::add(const std::string& verb, const std::string& usage, Handler handler) {
    verbs_[verb] = Verb{usage, std::move(handler)};
}

std::string VerbTable::answer(const std::string& line) const {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    // Tested before the map, so a verb added as help would be listed but not reached.
    if(verb == "help") return help(words);
    auto found = verbs_.find(verb);
    if(found == verbs_.end()) return "error unknown command: " + verb;
    return found->second.handler(words);
}

std::string VerbTable::help(std::istringstream& words) const {
    std::string verb;
    if(words >> verb) {
        auto found = verbs_.find(verb);
        if(found == verbs_.end()) return "error unknown command: " + verb;
        return "ok " + verb + " " + found->second.usage;
    }
    std::string names;
    for(const auto& [name, entry] : verbs_) names += " " + name;
    return "ok help" + names;
}

}  // namespace sim::world
