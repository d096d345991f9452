/*
 * Builds the models around one chip and has each add its verbs to verbs_, so that one table
 * answers for cable, panel, air, phones, probes, power and faults.
 */
#include "world.h"

namespace sim::world {

World::World(board::Chip& chip, int link_fd, EventSink events)
    : cable_(chip, link_fd, events),
      panel_(chip),
      air_(events),
      phones_(controller_air(), events),
      probes_(chip),
      power_(chip, std::move(events)) {
    cable_.register_verbs(verbs_);
    panel_.register_verbs(verbs_);
    air_.register_verbs(verbs_);
    phones_.register_verbs(verbs_);
    probes_.register_verbs(verbs_);
    power_.register_verbs(verbs_);
    faults_.register_verbs(verbs_);
}

}  // namespace sim::world
