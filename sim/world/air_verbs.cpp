// The air's control-socket verbs: `ap` adds, changes, lists and bridges
// access points; `station` tells what the station is joined to and what
// became of its frames.
#include <algorithm>
#include <array>
#include <iomanip>

#include "air.h"
#include "np.h"

namespace sim::world {

namespace {

// The longest SSID that 802.11 allows, in bytes.
constexpr size_t kMaxSsid = 32;
// The lower bound in read_signal; the error texts of add and signal spell it out, so change them
// together.
constexpr int kWeakestDbm = -120;
constexpr const char* kHexPrefix = "hex:";

struct SecurityName {
    const char* name;
    sl_wifi_security_t security;
};

// Read in both directions, by parse_security and security_name. Keep the size equal to the number
// of rows: a spare row would have a null name, which parse_security would then compare with.
constexpr std::array<SecurityName, 11> kSecurities = {{
    {"open", SL_WIFI_OPEN},
    {"wpa", SL_WIFI_WPA},
    {"wpa2", SL_WIFI_WPA2},
    {"wep", SL_WIFI_WEP},
    {"wpa-enterprise", SL_WIFI_WPA_ENTERPRISE},
    {"wpa2-enterprise", SL_WIFI_WPA2_ENTERPRISE},
    {"wpa-wpa2", SL_WIFI_WPA_WPA2_MIXED},
    {"wpa3", SL_WIFI_WPA3},
    {"wpa3-transition", SL_WIFI_WPA3_TRANSITION},
    {"wpa3-enterprise", SL_WIFI_WPA3_ENTERPRISE},
    {"wpa3-transition-enterprise", SL_WIFI_WPA3_TRANSITION_ENTERPRISE},
}};

// Repeats the names in kSecurities, so a new kind has to be added in both places.
const char* kUsage =
    "add SSID [bssid B] [channel 1-13] [signal DBM] [security KIND] [passphrase P] | remove AP | off AP | on AP | "
    "signal AP DBM | bridge AP TAP | unbridge AP | list: access points on the air; SSID and P are a word, a "
    "\"quoted text\" or hex:BYTES; KIND is open, wpa, wpa2, wep, wpa-wpa2, wpa3, wpa3-transition, wpa-enterprise, "
    "wpa2-enterprise, wpa3-enterprise or wpa3-transition-enterprise; AP is a BSSID, or an SSID only one has; "
    "bridge joins the segment to the Linux TAP interface TAP (created when missing)";

// Two digits make one byte, so "0a1f" gives 0x0A and 0x1F. An odd length or a character that is no
// hex digit gives nullopt; an empty text gives an empty vector, not an error.
std::optional<std::vector<uint8_t>> from_hex(const std::string& hex) {
    if(hex.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    for(size_t i = 0; i < hex.size(); i += 2) {
        // Both digits are checked first because std::stoi would accept a sign or a space and stop
        // quietly at a bad second digit. The casts keep negative char values out of isxdigit,
        // where they are undefined.
        if(!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A word, a quoted text or hex:BYTES.
std::optional<std::vector<uint8_t>> read_bytes(std::istringstream& words) {
    std::string text;
    // std::quoted reads a plain word when there is no opening quote. The quotes are gone by the
    // time the prefix is tested, so a quoted "hex:41" also becomes the single byte 0x41.
    if(!(words >> std::quoted(text))) return std::nullopt;
    if(text.rfind(kHexPrefix, 0) == 0) return from_hex(text.substr(std::string(kHexPrefix).size()));
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Printable ASCII comes out quoted, with an empty value as a pair of quotes. One byte outside that
// range turns the whole value to hex: 41 00 42 becomes hex:410042.
std::string shown(const std::vector<uint8_t>& bytes) {
    bool plain = std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte >= 0x20 && byte < 0x7F; });
    std::ostringstream text;
    if(plain) {
        text << std::quoted(std::string(bytes.begin(), bytes.end()));
        return text.str();
    }
    text << kHexPrefix << std::hex << std::setfill('0');
    // The width applies to one output, so it is set again for each byte; without the conversion to
    // unsigned the byte would print as a character.
    for(uint8_t byte : bytes) text << std::setw(2) << unsigned(byte);
    return text.str();
}

std::optional<np::Bssid> parse_bssid(const std::string& text) {
    np::Bssid bssid;
    unsigned octets[6];
    char end;
    // The final %c is there to catch trailing text: "02:00:00:00:00:01x" converts seven items and
    // is refused, as is a short address. An octet may have a single digit, since %2x sets a
    // maximum width.
    if(std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &octets[0], &octets[1], &octets[2], &octets[3],
                   &octets[4], &octets[5], &end) != 6) {
        return std::nullopt;
    }
    for(size_t i = 0; i < bssid.size(); i++) bssid[i] = static_cast<uint8_t>(octets[i]);
    return bssid;
}

std::optional<sl_wifi_security_t> parse_security(const std::string& name) {
    for(const SecurityName& entry : kSecurities) {
        if(name == entry.name) return entry.security;
    }
    return std::nullopt;
}

const char* security_name(sl_wifi_security_t security) {
    for(const SecurityName& entry : kSecurities) {
        if(entry.security == security) return entry.name;
    }
    return "?";
}

// True for an empty key as well, so passphrase_error tests the length first.
bool is_hex_key(const std::vector<uint8_t>& key) {
    return std::all_of(key.begin(), key.end(), [](uint8_t byte) { return std::isxdigit(byte) != 0; });
}

bool printable(const std::vector<uint8_t>& key) {
    return std::all_of(key.begin(), key.end(), [](uint8_t byte) { return byte >= 0x20 && byte < 0x7F; });
}

// What the pass phrase of a network of `security` must be; empty when it is one.
std::string passphrase_error(sl_wifi_security_t security, const std::vector<uint8_t>& key) {
    switch(security) {
    case SL_WIFI_OPEN:
        return key.empty() ? "" : "an open network takes no pass phrase";
    case SL_WIFI_WEP:
        // A WEP key is 5 or 13 raw bytes of any value, or the same key written as 10 or 26 hex
        // digits.
        if(key.size() == 5 || key.size() == 13) return "";
        if((key.size() == 10 || key.size() == 26) && is_hex_key(key)) return "";
        return "a WEP key is 5 or 13 characters, or 10 or 26 hex digits";
    case SL_WIFI_WPA_ENTERPRISE:
    case SL_WIFI_WPA2_ENTERPRISE:
    case SL_WIFI_WPA3_ENTERPRISE:
    case SL_WIFI_WPA3_TRANSITION_ENTERPRISE:
        return key.empty() ? "" : "an enterprise network takes no pass phrase";
    default:
        // The personal WPA kinds share this rule. At 64 characters the key has to be hex digits:
        // 63 letters z pass, 64 of them do not.
        if(key.size() >= 8 && key.size() <= 63 && printable(key)) return "";
        if(key.size() == 64 && is_hex_key(key)) return "";
        return "a pass phrase is 8 to 63 printable characters, or 64 hex digits";
    }
}

// A name as the verbs take it: a word, or a quoted text.
std::string read_name(std::istringstream& words) {
    // With no word left the name stays empty, which find compares as an empty SSID.
    std::string name;
    words >> std::quoted(name);
    return name;
}

// Both bounds are included. The value may be overwritten even when the answer is false, so use it
// only on true.
bool read_signal(std::istringstream& words, int& dbm) {
    return words >> dbm && dbm >= kWeakestDbm && dbm <= 0;
}

}  // namespace

void Air::register_verbs(VerbTable& table) {
    // The handlers capture this, so the Air has to outlive any call the table makes to them.
    table.add("ap", kUsage, [this](std::istringstream& words) { return ap_command(words); });
    table.add("station", ": the station's network (or idle) and the counts of its frames", [this](std::istringstream&) {
        return station();
    });
}

std::string Air::ap_command(std::istringstream& words) {
    std::string action;
    // Takes the first word and leaves the stream at the next one, where the chosen method goes on
    // reading. A missing action matches nothing and gets the error.
    words >> action;
    if(action == "add") return add(words);
    if(action == "remove") return remove(words);
    if(action == "off" || action == "on") return set_on_air(words, action == "on");
    if(action == "signal") return signal(words);
    if(action == "list") return list();
    if(action == "bridge") return bridge(words);
    if(action == "unbridge") return unbridge(words);
    return "error ap takes add, remove, off, on, signal, bridge, unbridge or list";
}

// Reads the whole line into an access point of its own before taking lock_, so a malformed line
// changes nothing shared. Options come in any order, and a repeated one overrides the earlier
// value.
std::string Air::add(std::istringstream& words) {
    auto ap = std::make_unique<AccessPoint>();
    std::optional<std::vector<uint8_t>> ssid = read_bytes(words);
    if(!ssid || ssid->size() > kMaxSsid) return "error an SSID is 0 to 32 bytes";
    ap->network.ssid = *ssid;
    ap->network.channel = 6;
    ap->network.signal_dbm = -50;
    std::optional<np::Bssid> bssid;
    std::string key;
    while(words >> key) {
        std::string value;
        if(key == "bssid") {
            words >> value;
            bssid = parse_bssid(value);
            // The low bit of the first octet marks a group address, which cannot name a single
            // access point.
            if(!bssid || ((*bssid)[0] & 0x01) != 0) return "error a BSSID is a unicast address such as 02:00:00:00:00:01";
        } else if(key == "channel") {
            if(!(words >> ap->network.channel) || ap->network.channel < 1 || ap->network.channel > np::kChannels) {
                return "error a channel is 1 to 13";
            }
        } else if(key == "signal") {
            if(!read_signal(words, ap->network.signal_dbm)) return "error a signal is -120 to 0 dBm";
        } else if(key == "security") {
            words >> value;
            std::optional<sl_wifi_security_t> security = parse_security(value);
            if(!security) return "error unknown security: " + value;
            ap->network.security = *security;
        } else if(key == "passphrase") {
            std::optional<std::vector<uint8_t>> phrase = read_bytes(words);
            if(!phrase) return "error passphrase takes a word, a \"quoted text\" or hex:BYTES";
            ap->passphrase = *phrase;
        } else {
            return "error ap add takes bssid, channel, signal, security and passphrase, not " + key;
        }
    }
    // Waits for the end of the line because the pass phrase may stand before the security kind it
    // is judged by.
    std::string wrong = passphrase_error(ap->network.security, ap->passphrase);
    if(!wrong.empty()) return "error " + wrong;
    std::lock_guard guard(lock_);
    ap->id = next_id_++;
    // 0x02 marks a locally administered unicast address, and the last two octets are the low 16
    // bits of the id: id 1 gives 02:a1:00:00:00:01, id 300 gives 02:a1:00:00:01:2c. A generated
    // address goes through the duplicate check below too, since a user may have given it already.
    if(!bssid) bssid = np::Bssid{0x02, 0xA1, 0, 0, static_cast<uint8_t>(ap->id >> 8), static_cast<uint8_t>(ap->id)};
    for(const auto& other : aps_) {
        // Lookups by BSSID stop at the first match or expect a single one, so they rely on this.
        // The refused access point's id stays used up.
        if(other->network.bssid == *bssid) return "error an access point has BSSID " + bssid_text(*bssid) + " already";
    }
    ap->network.bssid = *bssid;
    ap->on_air_since = next_on_air_++;
    aps_.push_back(std::move(ap));
    return "ok " + bssid_text(*bssid);
}

// A name that parses as a BSSID is matched as one, so an SSID that looks like an address has to be
// given in hex: form. The pointer is good while lock_ is held.
Air::AccessPoint* Air::find(const std::string& name, std::string& error) {
    std::optional<np::Bssid> bssid = parse_bssid(name);
    std::vector<uint8_t> ssid(name.begin(), name.end());
    // If the digits do not decode, the name is kept as literal text.
    if(name.rfind(kHexPrefix, 0) == 0) ssid = from_hex(name.substr(std::string(kHexPrefix).size())).value_or(ssid);
    AccessPoint* found = nullptr;
    for(const auto& ap : aps_) {
        bool named = bssid ? ap->network.bssid == *bssid : ap->network.ssid == ssid;
        if(!named) continue;
        // Only a search by SSID gets here, as add keeps BSSIDs unique.
        if(found != nullptr) {
            error = "error more than one access point has SSID " + shown(ssid) + ": name it by its BSSID";
            return nullptr;
        }
        found = ap.get();
    }
    if(found == nullptr) error = "error no access point " + name;
    return found;
}

std::string Air::change(const std::string& name, const std::function<std::string(AccessPoint&, Gone&)>& action) {
    // Has to stay above the guard: locals are destroyed in reverse order, so the lock is released
    // before what the action moved in here is destroyed.
    Gone gone;
    std::lock_guard guard(lock_);
    std::string error;
    AccessPoint* ap = find(name, error);
    // The action runs under lock_, so it may call check_link or open_bridge but not change or
    // list, which lock again.
    return ap ? action(*ap, gone) : error;
}

std::string Air::remove(std::istringstream& words) {
    return change(read_name(words), [this](AccessPoint& ap, Gone& gone) {
        // Going off the air first makes check_link drop a station joined here, while the entry is
        // still in aps_ to supply the BSSID for the event.
        ap.on_air = false;
        check_link();
        auto at = std::find_if(aps_.begin(), aps_.end(), [&ap](const auto& entry) { return entry.get() == &ap; });
        // Ownership moves to gone, so the reference ap stays valid until change returns. The
        // search cannot miss, as find took ap from this list under the same lock.
        gone.ap = std::move(*at);
        aps_.erase(at);
        return std::string("ok");
    });
}

std::string Air::set_on_air(std::istringstream& words, bool on) {
    return change(read_name(words), [this, on](AccessPoint& ap, Gone&) {
        // Coming back on the air puts the access point last among those on its channel in
        // in_range; a repeated "on" keeps its place.
        if(on && !ap.on_air) ap.on_air_since = next_on_air_++;
        ap.on_air = on;
        check_link();
        return std::string("ok");
    });
}

std::string Air::signal(std::istringstream& words) {
    std::string name = read_name(words);
    int dbm = 0;
    // Checked before change is called, so a bad level is reported even when the name is unknown
    // too.
    if(!read_signal(words, dbm)) return "error a signal is -120 to 0 dBm";
    return change(name, [this, dbm](AccessPoint& ap, Gone&) {
        ap.network.signal_dbm = dbm;
        // A weaker level can cost the station its link. A stronger one does not bring it back, as
        // the association has been cleared and takes a new join.
        check_link();
        return std::string("ok");
    });
}

std::string Air::list() {
    std::lock_guard guard(lock_);
    std::ostringstream answer;
    answer << "ok " << aps_.size();
    for(const auto& ap : aps_) {
        const np::Network& n = ap->network;
        const uint64_t to_segment = ap->tap ? ap->tap->written() : 0;
        // "out" is the bridge's count of frames written, 0 without a bridge; "in" counts frames
        // that reached the station. shown formats in a stream of its own, so its hex setting does
        // not carry over to the numbers here.
        answer << " ; " << bssid_text(n.bssid) << " channel " << n.channel << " signal " << n.signal_dbm
               << " security " << security_name(n.security) << (ap->on_air ? " on" : " off") << " tap "
               << (ap->tap ? ap->tap->name() : std::string("none")) << " out " << to_segment << " in "
               << ap->from_segment << " oversized " << ap->oversized << " ssid " << shown(n.ssid);
    }
    return answer.str();
}

std::string Air::bridge(std::istringstream& words) {
    std::string name = read_name(words);
    std::string tap;
    if(!(words >> tap)) return "error ap bridge takes an access point and a TAP interface's name";
    // Capturing tap by reference works because change runs the action before it returns.
    return change(name, [this, &tap](AccessPoint& ap, Gone&) {
        if(ap.tap) return "error the access point is bridged to " + ap.tap->name() + " already";
        std::string error;
        // A frame the new bridge hands in at once waits for lock_ until this verb is done. On
        // failure ap.tap stays null, so the verb can be tried again.
        ap.tap = open_bridge(ap, tap, error);
        return ap.tap ? std::string("ok") : "error " + error;
    });
}

std::string Air::unbridge(std::istringstream& words) {
    return change(read_name(words), [](AccessPoint& ap, Gone& gone) {
        // An access point without a bridge gets "ok" as well, as moving a null pointer is
        // harmless. The station stays joined and a listener stays in place.
        gone.tap = std::move(ap.tap);
        return std::string("ok");
    });
}

std::string Air::station() {
    // Read before lock_ is taken, so the counts and the network are two separate snapshots: a
    // frame or a loss in between may show in one and not in the other.
    np::StationCounters counters = np::station_counters();
    std::ostringstream answer;
    {
        std::lock_guard guard(lock_);
        AccessPoint* ap = joined_ap();
        answer << "ok ";
        if(ap) {
            answer << "joined " << bssid_text(ap->network.bssid);
        } else {
            answer << "idle";
        }
    }
    answer << " received " << counters.received << " overflowed " << counters.overflowed << " without-hook "
           << counters.without_hook << " sent " << counters.sent;
    return answer.str();
}

}  // namespace sim::world
