// The world's phones and their control-socket verb `phone`: phones are
// added and removed by name, and each scans, connects, pairs and speaks
// GATT to the device when told (see README). Several may exist; the device
// takes one connection at a time.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "phone.h"
#include "verb_table.h"

namespace sim::world {

class Phones {
public:
    // Phone events go to `events` ("phone NAME connected" ...).
    Phones(PhoneAir& air, EventSink events);

    // phone.
    void register_verbs(VerbTable& table);

private:
    std::string command(std::istringstream& words);
    std::string add(std::istringstream& words);
    std::string remove(const std::string& name);
    std::string list();
    std::shared_ptr<Phone> find(const std::string& name);

    PhoneAir& air_;
    EventSink events_;
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<Phone>> phones_;
    // Removed phones stay, since the controller may be calling one still.
    std::vector<std::shared_ptr<Phone>> retired_;
};

}  // namespace sim::world
