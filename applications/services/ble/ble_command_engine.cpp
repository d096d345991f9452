/*
 * Picks a handler for a system frame from a table indexed by command code, with one slot for
 * requests and one for responses. The engine keeps only a pointer to the caller's table, which
 * must outlive it. Hooks and handler share the same frame, so whatever one writes into it the next
 * one sees.
 */
#include "applications/services/ble/ble_command_engine.h"

#include <stdlib.h>

#include "nimo/core/check.h"

namespace {

BleCommandHandler handler_of(const BleCommandItem& item, BleIntercomFrameType type) {
    if(type == BleIntercomFrameTypeRequest) return item.request;
    if(type == BleIntercomFrameTypeResponse) return item.response;
    return nullptr;
}

}  // namespace

extern "C" {

BleCommandEngine* ble_command_engine_alloc(const BleCommandItem* commands, uint8_t commands_count,
                                           BleCommandHook pre_process, BleCommandHook post_process) {
    nimo_check(commands != nullptr);
    nimo_check(commands_count != 0);
    auto* engine = static_cast<BleCommandEngine*>(calloc(1, sizeof(BleCommandEngine)));
    engine->commands_count = commands_count;
    engine->commands = commands;
    engine->pre_process = pre_process;
    engine->post_process = post_process;
    return engine;
}

bool ble_command_engine_run(BleCommandEngine* engine, BleIntercomFrameGeneric* frame, void* context) {
    nimo_check(engine != nullptr);
    nimo_check(frame != nullptr);
    nimo_check(context != nullptr);
    // With a table of 6 the codes 1 to 5 pass. The check precedes the pre hook, so that hook must
    // not move `command` outside the table.
    if(frame->command == 0 || frame->command >= engine->commands_count) return false;
    if(engine->pre_process != nullptr) engine->pre_process(frame, context);
    const BleCommandHandler handler = handler_of(engine->commands[frame->command], frame->frame_type);
    const bool result = handler != nullptr && handler(frame, context);
    // Runs even when no handler was found or the handler returned false.
    if(engine->post_process != nullptr) engine->post_process(frame, context);
    return result;
}

}  // extern "C"
