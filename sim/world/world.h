// What surrounds the chip in tessarin-sim: the host-link cable, the front
// panel, the air with its access points, the phones, the bench's probes, the power supply
// and a fault trigger for tests, each answering its own control-socket verbs.
// A new model of the world joins here and adds its verbs from its own files.
#pragma once

#include <string>

#include "air.h"
#include "chip.h"
#include "fault_trigger.h"
#include "link_cable.h"
#include "panel.h"
#include "phones.h"
#include "power_supply.h"
#include "probes.h"
#include "verb_table.h"

namespace sim::world {

class World {
public:
    // `link_fd`: the link socket, listening. Event lines go to `events`.
    World(board::Chip& chip, int link_fd, EventSink events);
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // The answer line to one control-socket command line.
    std::string answer(const std::string& line) const { return verbs_.answer(line); }

private:
    LinkCable cable_;
    FrontPanel panel_;
    Air air_;
    Phones phones_;
    Probes probes_;
    PowerSupply power_;
    FaultTrigger faults_;
    VerbTable verbs_;
};

}  // namespace sim::world
