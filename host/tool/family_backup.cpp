// `backup`: the device's whole key store saved to a file, restored from one, or wiped.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "crypto_backup.h"
#include "session.h"
#include "subcommand.h"
#include "usage.h"

namespace tessarin::host::tool {

namespace {

using crypto_backup::Cmd;
using crypto_backup::Event;

// How many writes a restore makes. The division has to leave no remainder: restore sends exactly
// this many packets, and save stops once it has gathered kStoreSize bytes from whole packets.
constexpr size_t kPackets = crypto_backup::kStoreSize / crypto_backup::kPacket;

// Both failures, silence for args.timeout and a message that does not decode, come back as nullopt
// with the reason already printed, so callers need no message of their own for them.
std::optional<Event> next_event(Link& link, const Arguments& args) {
    auto message = link.receive(crypto_backup::kChannel, args.timeout);
    if(!message) {
        std::fprintf(stderr, "tessarin-host: no answer from the device\n");
        return std::nullopt;
    }
    auto event = crypto_backup::decode(*message);
    if(!event) std::fprintf(stderr, "tessarin-host: not a backup event\n");
    return event;
}

// Sends `command` and expects the acknowledgement.
bool acknowledged(Link& link, const Event& command, const Arguments& args) {
    if(!send_to_service(link, crypto_backup::kChannel, crypto_backup::encode(command), args)) return false;
    auto answer = next_event(link, args);
    // The test on answer comes first because next_event has already reported a missing one; this
    // line is for an answer that arrived but is not the acknowledgement.
    if(answer && answer->cmd != Cmd::Ask) {
        std::fprintf(stderr, "tessarin-host: the device refused (answer %lu)\n", static_cast<unsigned long>(answer->cmd));
    }
    return answer && answer->cmd == Cmd::Ask;
}

// One Read command starts the transfer; after its acknowledgement the packets are taken as they
// come, with nothing sent in between, and appended in order of arrival.
bool save(Link& link, const std::string& path, const Arguments& args) {
    if(!acknowledged(link, Event{Cmd::Read, 0, {}}, args)) return false;
    std::vector<uint8_t> store;
    while(store.size() < crypto_backup::kStoreSize) {
        auto packet = next_event(link, args);
        if(!packet || packet->cmd != Cmd::Read || packet->data.size() != crypto_backup::kPacket) {
            std::fprintf(stderr, "tessarin-host: the backup stopped after %zu bytes\n", store.size());
            return false;
        }
        store.insert(store.end(), packet->data.begin(), packet->data.end());
    }
    // Opened once the store is complete, so a transfer that breaks off leaves an existing file at
    // this path as it was.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(store.data()), static_cast<std::streamsize>(store.size()));
    if(!out) std::fprintf(stderr, "tessarin-host: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

bool restore(Link& link, const std::string& path, const Arguments& args) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> store((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is checked before the first write, so a short or overlong file changes nothing on
    // the device.
    if(!in.is_open() || store.size() != crypto_backup::kStoreSize) bad_usage("not a 20480-byte backup: " + path);
    for(size_t i = 0; i < kPackets; i++) {
        auto first = store.begin() + static_cast<long>(i * crypto_backup::kPacket);
        // The offset advances with the data: packet 0 goes to 0, packet 1 to kPacket, the last to
        // kStoreSize - kPacket. The next packet waits for this one's acknowledgement, and a
        // refusal ends the restore with the earlier packets already sent.
        Event write{Cmd::Write, static_cast<uint32_t>(i * crypto_backup::kPacket),
                    std::vector<uint8_t>(first, first + static_cast<long>(crypto_backup::kPacket))};
        if(!acknowledged(link, write, args)) return false;
    }
    return true;
}

int run_backup(const Arguments& args) {
    const auto& words = args.words;
    bool with_file = words.size() == 3 && (words[1] == "save" || words[1] == "restore");
    if(!with_file && !(words.size() == 2 && words[1] == "wipe")) bad_usage("backup takes save FILE, restore FILE or wipe");
    auto link = open_link(args);
    link->open(crypto_backup::kChannel);
    if(!synchronise(*link, args)) return 1;
    // The check on the words has left three possibilities, so the last branch can only be wipe,
    // which is a single acknowledged command.
    bool done = words[1] == "save"      ? save(*link, words[2], args)
                : words[1] == "restore" ? restore(*link, words[2], args)
                                        : acknowledged(*link, Event{Cmd::UserDataWipe, 0, {}}, args);
    return done ? 0 : 1;
}

const SubcommandFamily backup_family(70, {
    {"backup", "backup save FILE\nbackup restore FILE\nbackup wipe\n",
     "  backup           save the device's whole key store (20 KiB) to FILE, write FILE back into it\n"
     "                   (a reset then reads it), or erase it\n",
     run_backup},
});

}  // namespace

}  // namespace tessarin::host::tool
