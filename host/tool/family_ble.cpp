// `ble`: the co-processor's Bluetooth LE peripheral. The host starts the
// radio side and the four GATT services, publishes the device-information and
// battery values, and opens a serial-port service as a byte stream.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ble_channel.h"
#include "ble_serial.h"
#include "frame.h"
#include "output.h"
#include "session.h"
#include "stop_signals.h"
#include "subcommand.h"
#include "usage.h"

namespace tessarin::host::tool {

namespace {

using Values = std::vector<ble::Value>;
using Words = std::map<std::string, std::string>;

// Device information's lengths are those of the first strings it gets: the
// defaults leave room for longer ones later.
const Words kDefaults = {
    {"serial", "000000000000"}, {"hardware", "1.0"}, {"software", "1.0.0"}, {"level", "100"}, {"status", "000000"},
};
// The order matters: info_values pairs these names by position with its array of characteristic
// indexes. A name added here needs its index there, and a default in kDefaults for init.
const std::vector<std::string> kInfoWords = {"serial", "hardware", "software"};
const std::vector<std::string> kBatteryWords = {"level", "status"};

// "KEY VALUE" pairs after the request's name, each key one of `allowed` and given once.
Words pairs(const std::vector<std::string>& words, const std::vector<std::string>& allowed) {
    // Pairs start at word 2, after "ble" and the request. In "ble info serial A software B" the
    // keys are at 2 and 4 and their values at 3 and 5.
    Words given;
    for(size_t i = 2; i < words.size(); i += 2) {
        if(std::find(allowed.begin(), allowed.end(), words[i]) == allowed.end()) {
            bad_usage("ble " + words[1] + " takes no " + words[i]);
        }
        // An odd number of words leaves the last key without a value, which must be caught before
        // words[i + 1] is read.
        if(i + 1 >= words.size()) bad_usage(words[i] + " needs a value");
        // emplace does not replace an existing key, so its false result is what reveals a repeated
        // one.
        if(!given.emplace(words[i], words[i + 1]).second) bad_usage(words[i] + " given twice");
    }
    return given;
}

// The limit counts bytes, not characters, so a non-ASCII letter in UTF-8 uses two or more. The
// value carries no terminating zero.
std::vector<uint8_t> text_value(const std::string& key, const std::string& text) {
    if(text.empty() || text.size() > ble::kMaxValueSize) bad_usage(key + " takes 1 to 240 bytes");
    return {text.begin(), text.end()};
}

std::vector<uint8_t> level_value(const std::string& text) {
    char* end = nullptr;
    long level = std::strtol(text.c_str(), &end, 10);
    // strtol gives 0 for an empty string with nothing left over, hence the separate test. *end
    // catches trailing text such as the % in "50%", and a number too large for long is clamped by
    // strtol and then fails the range test.
    if(text.empty() || *end || level < 0 || level > 100) bad_usage("level takes a percentage, 0 to 100");
    return {static_cast<uint8_t>(level)};
}

std::vector<uint8_t> status_value(const std::string& text) {
    auto bytes = parse_hex(text);
    if(!bytes || bytes->size() != 3) bad_usage("status takes 3 bytes in hex (6 digits)");
    return *bytes;
}

// Builds values just for the keys present, so an Update leaves out what the user did not name:
// "ble info software 2.0" yields one value, at kSoftwareRevision. For init the map has been filled
// with defaults first, and all three come out.
Values info_values(const Words& given) {
    const uint8_t indexes[] = {ble::device_info::kSerialNumber, ble::device_info::kHardwareRevision,
                               ble::device_info::kSoftwareRevision};
    Values values;
    for(size_t i = 0; i < kInfoWords.size(); i++) {
        auto found = given.find(kInfoWords[i]);
        if(found != given.end()) values.push_back({indexes[i], text_value(found->first, found->second)});
    }
    return values;
}

// As with info_values, an absent key gives no value; an empty result is turned down by the caller
// in the case of an Update.
Values battery_values(const Words& given) {
    Values values;
    if(auto level = given.find("level"); level != given.end()) {
        values.push_back({ble::battery::kLevel, level_value(level->second)});
    }
    if(auto status = given.find("status"); status != given.end()) {
        values.push_back({ble::battery::kStatus, status_value(status->second)});
    }
    return values;
}

// Both serial services start with one zero byte in each characteristic: an
// Init needs a value, and a characteristic left out would keep its whole
// capacity of zeros for a phone that reads it before the host has sent
// anything.
Values uart_values() {
    return {{ble::uart::kRx, {0}}, {ble::uart::kTx, {0}}};
}

// Every value the service is started with, from the given words or the defaults.
std::vector<ble::Frame> service_inits(Words given) {
    // insert keeps keys that are already there, so the user's words win over the defaults: with
    // "level 50" given, level stays 50 and the other four keys are filled in. The map is taken by
    // value because of this change.
    given.insert(kDefaults.begin(), kDefaults.end());
    const std::pair<ble::Service, Values> services[] = {
        {ble::Service::DeviceInfo, info_values(given)},
        {ble::Service::Battery, battery_values(given)},
        {ble::Service::NordicUart, uart_values()},
        {ble::Service::Hm10Uart, uart_values()},
    };
    std::vector<ble::Frame> inits;
    for(const auto& [service, values] : services) {
        inits.push_back(ble::service_request(service, ble::ServiceCommand::Init, values));
    }
    return inits;
}

// A request line turned into frames before the link is opened. frames holds at least one entry,
// which run_requests and report rely on when they use the last response and the last frame.
struct Asked {
    std::vector<ble::Frame> frames;  // one after the other, each once the previous one is answered
    bool must_be_ready = false;      // the last asks for the state, which fails the run unless ready
};

// Makes six frames: the system Init, one Init for each of the four services, then GetState. The
// state is asked for last so that it reflects the services' Inits, and must_be_ready makes the
// exit status depend on it.
Asked init_requests(const std::vector<std::string>& words) {
    std::vector<std::string> allowed = kInfoWords;
    allowed.insert(allowed.end(), kBatteryWords.begin(), kBatteryWords.end());
    Asked asked{{ble::system_request(ble::Command::Init)}, true};
    for(auto& init : service_inits(pairs(words, allowed))) asked.frames.push_back(std::move(init));
    asked.frames.push_back(ble::system_request(ble::Command::GetState));
    return asked;
}

// What the words ask for, checked before the link is touched.
Asked requests(const std::vector<std::string>& words) {
    const std::string& name = words[1];
    // Shared by info and battery. Both may leave out any key, but an Update with no value at all
    // is refused here.
    auto update = [&](ble::Service service, const Values& values) {
        if(values.empty()) bad_usage("ble " + name + " takes at least one value");
        return Asked{{ble::service_request(service, ble::ServiceCommand::Update, values)}};
    };
    if(name == "init") return init_requests(words);
    if(name == "info") return update(ble::Service::DeviceInfo, info_values(pairs(words, kInfoWords)));
    if(name == "battery") return update(ble::Service::Battery, battery_values(pairs(words, kBatteryWords)));
    const std::pair<const char*, ble::Command> commands[] = {{"enable", ble::Command::Enable},
                                                             {"disable", ble::Command::Disable},
                                                             {"state", ble::Command::GetState},
                                                             {"forget", ble::Command::ForgetPairing}};
    for(const auto& [word, command] : commands) {
        if(name != word) continue;
        if(words.size() != 2) bad_usage("ble " + name + " takes no argument");
        // must_be_ready keeps its default of false, so "ble state" succeeds whatever state is
        // reported, unlike the GetState at the end of init.
        return Asked{{ble::system_request(command)}};
    }
    bad_usage("no such ble request: " + name);
}

// The source is compared as well as the command because service requests take their command from
// another enum, so the byte alone does not tell which request it is.
bool asks(const ble::Frame& request, ble::Command command) {
    return request.source == ble::Source::System && request.command == static_cast<uint8_t>(command);
}

// Prints what the last response says; the exit status.
int report(const Asked& asked, const ble::Frame& response) {
    // The response passed in belongs to the last frame, so that frame decides how it is read. For
    // init this is the GetState, not one of the Inits before it.
    const ble::Frame& request = asked.frames.back();
    std::lock_guard guard(output_lock());
    if(asks(request, ble::Command::GetState)) {
        // A response that does not decode as a state leaves the if chain and ends at the error
        // message below, with exit status 1. The same goes for forget.
        if(auto state = ble::state_of(response)) {
            std::printf("state %s\n", ble::state_name(*state).c_str());
            std::fflush(stdout);
            return !asked.must_be_ready || *state == static_cast<uint8_t>(ble::State::Ready) ? 0 : 1;
        }
    } else if(asks(request, ble::Command::ForgetPairing)) {
        if(auto deleted = ble::bond_deleted(response)) {
            // Having no bond to delete is a success too; both texts give exit status 0.
            std::printf("%s\n", *deleted ? "bond deleted" : "no bond");
            std::fflush(stdout);
            return 0;
        }
    } else {
        // The remaining requests have nothing to print; that an answer came back is enough for
        // success.
        return 0;
    }
    std::fprintf(stderr, "tessarin-host: %s answered %s\n", request_name(request).c_str(),
                 to_hex(response.data).c_str());
    return 1;
}

int run_requests(const Arguments& args) {
    // Parsing comes first so that a usage error ends the run before the link is opened.
    const Asked asked = requests(args.words);
    auto link = open_link(args);
    BleChannel channel(*link, args);
    if(!synchronise(*link, args)) return 1;
    std::optional<ble::Frame> response;
    for(const ble::Frame& request : asked.frames) {
        // Each request waits for the previous one's response, and the first without one stops the
        // run, so later frames are not sent. Only the last response is kept.
        response = channel.exchange(request);
        if(!response) return 1;
    }
    return report(asked, *response);
}

int run_serial(const Arguments& args) {
    const auto& words = args.words;
    if(words.size() > 3) bad_usage("ble serial takes nordic or hm10");
    BleSerialOptions options;
    const std::string layout = words.size() == 3 ? words[2] : "nordic";
    if(layout == "hm10") {
        options.service = ble::Service::Hm10Uart;
    } else if(layout != "nordic") {
        bad_usage("no such serial service: " + layout);
    }
    // Here --wait is the quiet time after the end of the input, not a limit on the whole run;
    // without it the 1000 ms of BleSerialOptions applies.
    if(args.wait) options.linger = *args.wait;
    block_stop_signals();  // before the link's threads start
    return run_ble_serial(args, options);
}

// Word 0 is "ble" itself, so a request needs at least two. serial is taken out here because it is
// a stream with its own loop, while the other requests are a fixed list of frames.
int run_ble(const Arguments& args) {
    if(args.words.size() < 2) bad_usage("ble takes a request");
    if(args.words[1] == "serial") return run_serial(args);
    return run_requests(args);
}

// The help text repeats the values of kDefaults and the default linger by hand, so a change to
// either has to be made here too.
const SubcommandFamily ble_family(55, {
    {"ble",
     "ble init [serial TEXT] [hardware TEXT] [software TEXT] [level 0-100] [status HEX]\n"
     "ble enable|disable|state|forget\n"
     "ble info [serial TEXT] [hardware TEXT] [software TEXT]\n"
     "ble battery [level 0-100] [status HEX]\n"
     "ble serial [nordic|hm10] [--wait MS]\n",
     "  ble              the co-processor's Bluetooth LE peripheral. init starts the radio side and\n"
     "                   the four GATT services (device information: serial number, hardware and\n"
     "                   software revision, default 000000000000, 1.0, 1.0.0, whose lengths stay the\n"
     "                   most a later value may have; battery: level, default 100, and 3 status bytes,\n"
     "                   default 000000; the two serial services) and prints the state, ready once\n"
     "                   all four are registered; once per start of the device. enable advertises,\n"
     "                   disable stops, state prints the state, forget deletes the stored bond.\n"
     "                   info and battery publish new values. serial opens the Nordic UART (or HM10)\n"
     "                   service: what the phone writes comes to standard output, standard input goes\n"
     "                   to the phone; it ends with the input, once the phone has been quiet for\n"
     "                   --wait MS (default 1000), or when interrupted\n",
     run_ble},
});

}  // namespace

}  // namespace tessarin::host::tool
