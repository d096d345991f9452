// The verb `phone`: its actions, their words and their answers.
#include <algorithm>
#include <array>
#include <functional>

#include "phone_text.h"
#include "phones.h"

namespace sim::world {

namespace {

using phone::parse_number;

constexpr uint16_t kMinInterval = 6;     // 7.5 ms
constexpr uint16_t kMaxInterval = 3200;  // 4 s
// In units of 1.25 ms like the two limits above, so 24 asks for 30 ms when connect names no
// interval.
constexpr uint16_t kDefaultInterval = 24;

struct IoName {
    const char* name;
    IoCapability io;
};
// Searched from the front by read_settings. kUsage and the error text there spell the same words
// by hand, so a new entry has to be added in all three.
constexpr std::array<IoName, 5> kIoNames = {{{"display", IoCapability::DisplayOnly},
                                             {"yesno", IoCapability::DisplayYesNo},
                                             {"keyboard", IoCapability::KeyboardOnly},
                                             {"none", IoCapability::None},
                                             {"keyboard-display", IoCapability::KeyboardDisplay}}};

const char* kUsage =
    "add NAME [address AA:BB:CC:DD:EE:FF [public|random]] [mtu 23-517] [features HEX] "
    "[io display|yesno|keyboard|none|keyboard-display] | remove NAME | list | scan NAME | "
    "connect NAME [interval 6-3200] | disconnect NAME | pair NAME | forget NAME | info NAME | discover NAME | "
    "read NAME HANDLE | write NAME HANDLE HEX [noresp] | subscribe NAME HANDLE notify|indicate|off | "
    "hold NAME on|off | confirm NAME | received NAME: BLE centrals in the air; the verbs that need the air answer "
    "once it has, or \"error timeout\" after 5 s";

using Action = std::function<std::string(Phone&, std::istringstream&)>;

// Takes the next word as an attribute handle; nothing if it is no number, 0 (which ATT reserves)
// or above 0xFFFF. The range is checked on the 64-bit value, before the cast, since 65537 would
// otherwise become handle 1.
std::optional<uint16_t> read_handle(std::istringstream& words) {
    std::string word;
    words >> word;
    std::optional<uint64_t> handle = parse_number(word);
    if(!handle || *handle == 0 || *handle > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(*handle);
}

std::string connect(Phone& phone, std::istringstream& words) {
    std::string key;
    uint64_t interval = kDefaultInterval;
    // With no word left the default stands; once there is one, it has to be interval with a number
    // in range, so a misspelt key is an error and not a silent default.
    if(words >> key) {
        std::string value;
        words >> value;
        std::optional<uint64_t> asked = parse_number(value);
        if(key != "interval" || !asked || *asked < kMinInterval || *asked > kMaxInterval) {
            return "error phone connect takes NAME [interval 6-3200] (1.25 ms)";
        }
        interval = *asked;
    }
    return phone.connect(static_cast<uint16_t>(interval));
}

std::string read(Phone& phone, std::istringstream& words) {
    std::optional<uint16_t> handle = read_handle(words);
    if(!handle) return "error phone read takes NAME HANDLE (1-65535)";
    return phone.read(*handle);
}

std::string write(Phone& phone, std::istringstream& words) {
    std::optional<uint16_t> handle = read_handle(words);
    std::string text, flag;
    words >> text;
    std::optional<std::vector<uint8_t>> value = phone::parse_hex(text);
    // Any third word sets noresp, and the check below then accepts only that exact word. It is
    // passed on negated: phone.write's last argument is true when a response is wanted.
    bool noresp = static_cast<bool>(words >> flag);
    if(!handle || !value || (noresp && flag != "noresp")) return "error phone write takes NAME HANDLE HEX [noresp]";
    return phone.write(*handle, *value, !noresp);
}

// Subscribing is an ordinary write of two bytes, least significant first: 01 00 for notify, 02 00
// for indicate, 00 00 for off. HANDLE is used as given, so it has to be the client configuration
// descriptor's, not the characteristic value's.
std::string subscribe(Phone& phone, std::istringstream& words) {
    std::optional<uint16_t> handle = read_handle(words);
    std::string kind;
    words >> kind;
    uint8_t bits = kind == "notify" ? 0x01 : kind == "indicate" ? 0x02 : 0x00;
    if(!handle || (bits == 0 && kind != "off")) return "error phone subscribe takes NAME HANDLE notify|indicate|off";
    const std::vector<uint8_t> value{bits, 0x00};
    return phone.write(*handle, value, true);
}

std::string hold(Phone& phone, std::istringstream& words) {
    std::string state;
    words >> state;
    if(state != "on" && state != "off") return "error phone hold takes NAME on|off";
    return phone.hold(state == "on");
}

// Actions on one existing phone; command() handles add, list and remove itself, as they work on
// the map of phones. An entry whose lambda leaves the stream unnamed ignores further words.
const std::map<std::string, Action>& actions() {
    static const std::map<std::string, Action> table = {
        {"scan", [](Phone& p, std::istringstream&) { return p.scan(); }},
        {"connect", connect},
        {"disconnect", [](Phone& p, std::istringstream&) { return p.disconnect(); }},
        {"pair", [](Phone& p, std::istringstream&) { return p.pair(); }},
        {"forget", [](Phone& p, std::istringstream&) { return p.forget(); }},
        {"info", [](Phone& p, std::istringstream&) { return p.info(); }},
        {"discover", [](Phone& p, std::istringstream&) { return p.discover(); }},
        {"read", read},
        {"write", write},
        {"subscribe", subscribe},
        {"hold", hold},
        {"confirm", [](Phone& p, std::istringstream&) { return p.confirm(); }},
        {"received", [](Phone& p, std::istringstream&) { return p.received(); }},
    };
    return table;
}

// The settings after NAME; "" or why they are wrong.
std::string read_settings(std::istringstream& words, PhoneSettings& settings) {
    // Gathered first because address has to look one word past its value to see whether a type
    // follows.
    std::vector<std::string> rest;
    for(std::string word; words >> word;) rest.push_back(word);
    for(size_t at = 0; at < rest.size(); at++) {
        const std::string& key = rest[at];
        // Moves at on to the value, so the loop's own step lands on the next key; a key that comes
        // last gets an empty value.
        const std::string value = at + 1 < rest.size() ? rest[++at] : "";
        if(key == "address") {
            bool typed = at + 1 < rest.size() && (rest[at + 1] == "random" || rest[at + 1] == "public");
            // The type word is consumed only if there is one. In "address AA:BB:CC:DD:EE:FF mtu
            // 100" typed is false, at stays on the address and mtu is read as the next key.
            bool random = typed && rest[++at] == "random";
            std::optional<np::ble::DeviceAddress> address = phone::parse_address(value, random);
            if(!address) return "an address is AA:BB:CC:DD:EE:FF, then public (the default) or random";
            settings.address = *address;
        } else if(key == "mtu") {
            std::optional<uint64_t> mtu = parse_number(value);
            if(!mtu || *mtu < Phone::kMinMtu || *mtu > Phone::kMaxMtu) return "an MTU is 23 to 517";
            settings.mtu = static_cast<uint16_t>(*mtu);
        } else if(key == "features") {
            // parse_number reads bare digits as decimal, so 0x is put in front where it is absent:
            // 10 means 16 here, as does 0x10.
            std::optional<uint64_t> features = parse_number(value.rfind("0x", 0) == 0 ? value : "0x" + value);
            if(!features) return "features are a 64-bit hex number";
            settings.features = *features;
        } else if(key == "io") {
            auto found =
                std::find_if(kIoNames.begin(), kIoNames.end(), [&](const IoName& io) { return value == io.name; });
            if(found == kIoNames.end()) return "io is display, yesno, keyboard, none or keyboard-display";
            settings.io = found->io;
        } else {
            return "phone add takes address, mtu, features and io, not " + key;
        }
    }
    return "";
}

}  // namespace

Phones::Phones(PhoneAir& air, EventSink events) : air_(air), events_(std::move(events)) {}

void Phones::register_verbs(VerbTable& table) {
    table.add("phone", kUsage, [this](std::istringstream& words) { return command(words); });
}

std::string Phones::command(std::istringstream& words) {
    std::string action, name;
    words >> action;
    if(action == "add") return add(words);
    if(action == "list") return list();
    words >> name;
    if(action == "remove") return remove(name);
    // Looked up before the phone, so an unknown action is answered with the list of actions even
    // if the name is unknown too.
    auto found = actions().find(action);
    if(found == actions().end()) {
        return "error phone takes add, remove, list, scan, connect, disconnect, pair, forget, info, discover, read, "
               "write, subscribe, hold, confirm or received";
    }
    // The shared pointer keeps the phone alive through the action even if another thread removes
    // it meanwhile; lock_ is free again, so an action that waits for the air does not block the
    // map.
    std::shared_ptr<Phone> phone = find(name);
    if(!phone) return "error no phone " + name;
    return found->second(*phone, words);
}

std::string Phones::add(std::istringstream& words) {
    PhoneSettings settings;
    if(!(words >> settings.name)) return "error phone add takes a name";
    settings.address = phone::static_address(settings.name);
    if(std::string wrong = read_settings(words, settings); !wrong.empty()) return "error " + wrong;
    // Held from the checks to the insertion, so that two adds at once cannot both find a name or
    // address free.
    std::lock_guard guard(lock_);
    if(phones_.count(settings.name) != 0) return "error a phone is called " + settings.name + " already";
    for(const auto& [name, other] : phones_) {
        if(other->settings().address == settings.address) return "error phone " + name + " has that address already";
    }
    std::string address = phone::address_text(settings.address);
    std::string name = settings.name;
    phones_[name] = std::make_shared<Phone>(std::move(settings), air_, events_);
    return "ok " + address;
}

std::string Phones::remove(const std::string& name) {
    std::shared_ptr<Phone> phone;
    {
        std::lock_guard guard(lock_);
        auto found = phones_.find(name);
        if(found == phones_.end()) return "error no phone " + name;
        phone = found->second;
        phones_.erase(found);
        retired_.push_back(phone);
    }
    // Called after lock_ is released, so list and find need not wait for it. The phone has left
    // the map by then, so no later command can find it.
    phone->disconnect();
    return "ok";
}

// Answers the count, then one part per phone in name order, as in "ok 2 ; a ... ; b ...", with
// each phone's summary() called while lock_ is held.
std::string Phones::list() {
    std::lock_guard guard(lock_);
    std::string answer = "ok " + std::to_string(phones_.size());
    for(const auto& [name, phone] : phones_) answer += " ; " + name + " " + phone->summary();
    return answer;
}

std::shared_ptr<Phone> Phones::find(const std::string& name) {
    std::lock_guard guard(lock_);
    auto found = phones_.find(name);
    return found == phones_.end() ? nullptr : found->second;
}

}  // namespace sim::world
