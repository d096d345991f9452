// The control socket's verbs (see README), as the world's models offer them:
// each model adds its own verbs, with their help text, from its own files;
// tessarin-sim only hands each command line to the table. Every model may
// also send event lines to every control client.
#pragma once

#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace sim::world {

// Sends an event line to every control client; may be called from any thread.
using EventSink = std::function<void(const std::string& line)>;

class VerbTable {
public:
    // Answers a command line's words after its verb: "ok", "ok VALUE" or "error WHY".
    using Handler = std::function<std::string(std::istringstream& words)>;

    // `usage` is the verb's arguments and what it does, as `help VERB` shows it.
    void add(const std::string& verb, const std::string& usage, Handler handler);
    // The answer line to one command line. `help` lists the verbs; `help VERB` tells one's usage.
    std::string answer(const std::string& line) const;

private:
    struct Verb {
        std::string usage;
        Handler handler;
    };

    std::string help(std::istringstream& words) const;

    std::map<std::string, Verb> verbs_;
};

}  // namespace sim::world
