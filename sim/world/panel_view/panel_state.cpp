/*
 * Parses the control socket's answers into fields, draws those fields as one string of terminal
 * escapes, and turns typed bytes into control commands. steps_for changes no field itself: whether
 * a capital holds or lets go is decided by the keys in the last answer read, so read_panel has to
 * run before it.
 */
#include "panel_state.h"

#include <array>
#include <sstream>

namespace tessarin::panel {

namespace {

constexpr int kTapMs = 100;  // longer than the device's debounce
// Digits 1 to 5 pick from this list, and its words are both sent with `switch` and compared with
// the answer to `panel`.
constexpr std::array<const char*, 5> kPositions = {"tessarin", "status", "off", "apps", "settings"};
constexpr std::array<const char*, 3> kKeys = {"ok", "back", "start"};

std::string background(int red, int green, int blue) {
    return "\033[48;2;" + std::to_string(red) + ';' + std::to_string(green) + ';' + std::to_string(blue) + 'm';
}

bool held(const std::string& keys, const std::string& key) {
    std::istringstream list(keys);
    for(std::string item; std::getline(list, item, ',');) {
        if(item == key) return true;
    }
    return false;
}

// A held key gets brackets where the others get blanks, so both take the same width and the row
// does not shift.
std::string key_cap(const std::string& keys, const char* key) {
    std::string label = std::string(" ") + key + " ";
    return held(keys, key) ? "\033[7m[" + label + "]\033[0m" : " " + label + " ";
}

int key_index(char typed) {
    switch(typed) {
    case 'o': case 'O': return 0;
    case 'b': case 'B': return 1;
    case 's': case 'S': return 2;
    default: return -1;
    }
}

}  // namespace

void PanelState::read_light(const std::string& answer) {
    std::istringstream words(answer);
    std::string ok, rgb;
    connected = static_cast<bool>(words >> ok >> rgb >> red >> green >> blue) && ok == "ok";
}

void PanelState::read_panel(const std::string& answer) {
    std::istringstream words(answer);
    std::string ok, keys_word, switch_word;
    if(words >> ok >> keys_word >> keys >> switch_word >> position && ok == "ok") return;
    // A failed answer may have filled keys by now: `error no answer` leaves "answer" in it. Hence
    // both fields are reset.
    keys = "none";
    position = "?";
}

std::string PanelState::render() const {
    std::ostringstream view;
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", red, green, blue);
    // Goes to the corner rather than clearing the screen, which could flicker; each line then ends
    // by erasing what a longer earlier one left.
    view << "\033[H\033[0m Tessarin front panel" << (connected ? "" : "  (device not answering)");
    view << "\033[K\r\n\033[K\r\n";
    for(int row = 0; row < 3; row++) {
        view << "   " << background(red, green, blue) << "            " << "\033[0m";
        view << (row == 1 ? std::string("  status light ") + hex : std::string()) << "\033[K\r\n";
    }
    view << "\033[K\r\n keys   ";
    for(const char* key : kKeys) view << key_cap(keys, key);
    view << "\033[K\r\n switch ";
    for(size_t i = 0; i < kPositions.size(); i++) {
        bool here = position == kPositions[i];
        view << (here ? "\033[7m" : "") << ' ' << i + 1 << ' ' << kPositions[i] << ' ' << (here ? "\033[0m" : "");
    }
    view << "\033[K\r\n\033[K\r\n o b s tap a key, O B S hold or let go, 1-5 switch, <- -> turn the encoder, q quit";
    view << "\033[K";
    return view.str();
}

std::vector<Step> PanelState::steps_for(std::string_view typed) const {
    std::vector<Step> steps;
    for(size_t i = 0; i < typed.size(); i++) {
        char c = typed[i];
        if(typed.substr(i, 3) == "\033[D" || c == ',') {
            steps.push_back({"encoder -1"});
            // An arrow is three bytes: the two skipped here and the one the loop itself steps
            // over. A comma is one byte and needs no skip.
            if(c == '\033') i += 2;
        } else if(typed.substr(i, 3) == "\033[C" || c == '.') {
            steps.push_back({"encoder 1"});
            if(c == '\033') i += 2;
        } else if(c >= '1' && c <= '5') {
            steps.push_back({std::string("switch ") + kPositions[static_cast<size_t>(c - '1')]});
        } else if(int key = key_index(c); key >= 0) {
            std::string name = kKeys[static_cast<size_t>(key)];
            // Small letters come after capitals in ASCII, and key_index has let through only o, b
            // and s in either case.
            if(c >= 'a') {
                steps.push_back({"key " + name + " press", kTapMs});
                steps.push_back({"key " + name + " release"});
            } else {
                steps.push_back({"key " + name + (held(keys, name) ? " release" : " press")});
            }
        }
    }
    return steps;
}

}  // namespace tessarin::panel
