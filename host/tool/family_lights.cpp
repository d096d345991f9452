// `lights`: the status light's presets and brightness.
#include <cstdlib>

#include "lights.h"
#include "session.h"
#include "subcommand.h"
#include "usage.h"

namespace tessarin::host::tool {

namespace {

// Turns the words of the command line into one lights::Command and sends it on the lights channel.
// The command is built completely before the link is opened, so a wrong name, colour or number
// ends the run without reaching the device.
lights::Command preset_command(const std::vector<std::string>& words) {
    auto preset = lights::parse_preset(words[2]);
    auto color = lights::parse_color(words.size() == 4 ? words[3] : "FFFFFF");
    if(!preset) bad_usage("no such preset: " + words[2]);
    // A failure here means a colour was given, since the default FFFFFF parses; that is why
    // words[3] can be read.
    if(!color) bad_usage("not a colour (RRGGBB in hex): " + words[3]);
    return lights::run_preset(*preset, *color);
}

lights::Command brightness_command(const std::string& text) {
    char* end = nullptr;
    float brightness = std::strtof(text.c_str(), &end);
    // The range is written as a negated condition so that "nan", which strtof accepts, is refused:
    // comparisons with NaN are false. Both ends, 0.0 and 1.0, are allowed.
    if(text.empty() || *end || !(brightness >= 0.0f && brightness <= 1.0f)) {
        bad_usage("brightness takes a number from 0.0 to 1.0");
    }
    return lights::set_brightness(brightness);
}

lights::Command lights_command(const std::vector<std::string>& words) {
    if(words.size() >= 3 && words.size() <= 4 && words[1] == "preset") return preset_command(words);
    if(words.size() == 3 && words[1] == "brightness") return brightness_command(words[2]);
    bad_usage("lights takes preset NAME [RRGGBB] or brightness VALUE");
}

int run_lights(const Arguments& args) {
    lights::Command command = lights_command(args.words);
    auto link = open_link(args);
    link->open(lights::kChannel);
    if(!synchronise(*link, args)) return 1;
    // The exit status reports the sending; no reply is read here.
    return send_to_service(*link, lights::kChannel, command, args) ? 0 : 1;
}

const SubcommandFamily lights_family(30, {
    {"lights",
     "lights preset off|static|fade|rainbow|blink [RRGGBB]\n"
     "lights brightness 0.0-1.0\n",
     "  lights           run a preset of the status light in a colour (hex RRGGBB, default FFFFFF;\n"
     "                   the rainbow ignores it), or scale the light's brightness\n",
     run_lights},
});

}  // namespace

}  // namespace tessarin::host::tool
