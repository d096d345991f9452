/*
 * Holds at most one waiting status per call name, behind one mutex. A second `fail_next` for a
 * name replaces the first; `take_failure` erases what it returns, so one setting fails one call.
 */
#include <map>
#include <mutex>

#include "np.h"

namespace sim::np {

namespace {

std::mutex lock;

std::map<std::string, sl_status_t, std::less<>>& failures() {
    static auto* waiting = new std::map<std::string, sl_status_t, std::less<>>;
    return *waiting;
}

}  // namespace

void fail_next(const std::string& call, sl_status_t status) {
    std::lock_guard guard(lock);
    failures()[call] = status;
}

std::optional<sl_status_t> take_failure(const char* call) {
    std::lock_guard guard(lock);
    auto found = failures().find(call);
    if(found == failures().end()) return std::nullopt;
    sl_status_t status = found->second;
    failures().erase(found);
    return status;
}

void clear_failures() {
    std::lock_guard guard(lock);
    failures().clear();
}

}  // namespace sim::np
