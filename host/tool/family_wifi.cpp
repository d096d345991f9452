// `wifi`: the co-processor's Wi-Fi station, one request at a time, printing
// what the device answers.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "output.h"
#include "session.h"
#include "subcommand.h"
#include "usage.h"
#include "wifi_exchange.h"

namespace tessarin::host::tool {

namespace {

using namespace std::chrono_literals;

// A join may take three attempts of up to two minutes each, plus the address.
constexpr auto kConnectTimeout = 400s;
// A lower bound for a scan, not a fixed wait: with --timeout 5000 a scan gets 30 s, with --timeout
// 60000 it gets 60 s.
constexpr auto kScanTimeout = 30s;

// From the terminal without echo, or a line of standard input.
std::string read_passphrase() {
    // Prompt, echo change and restore all hang on this one test, so a piped pass phrase is read
    // with no terminal calls at all.
    const bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if(terminal) {
        std::fprintf(stderr, "Pass phrase: ");
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards what was typed before the prompt, so stray keys do not become
        // part of the pass phrase.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string passphrase;
    // getline() drops the newline; at end of input the result is an empty string.
    std::getline(std::cin, passphrase);
    if(terminal) {
        // Puts back the exact settings read above; otherwise the shell would be left without echo
        // after the tool ends.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter that ended the line was not echoed, so the cursor still stands behind the
        // prompt.
        std::fprintf(stderr, "\n");
    }
    return passphrase;
}

// A checked request together with how long to wait for its answer, since the wait depends on the
// kind of request.
struct Asked {
    wifi::Request request;
    std::chrono::milliseconds timeout;
};

// Expects the words "wifi", "connect" and the SSID. Mode and SSID are checked before the pass
// phrase is asked for, so nobody types one for a command that is then refused.
Asked connect_request(const Arguments& args) {
    const auto& words = args.words;
    if(words.size() != 3 || !args.security) bad_usage("wifi connect takes SSID --security MODE");
    auto security = wifi::parse_security(*args.security);
    if(!security) bad_usage("no such security mode: " + *args.security);
    // size() counts bytes, so an SSID with multi-byte characters reaches the limit with fewer than
    // 32 of them.
    if(words[2].size() > wifi::kSsidMax) bad_usage("an SSID has at most 32 characters");
    // An open network has no pass phrase, so nothing is read from standard input.
    std::string passphrase = *security == wifi::Security::Open ? "" : read_passphrase();
    if(passphrase.size() > wifi::kPassphraseMax) bad_usage("a pass phrase has at most 63 characters");
    return {wifi::connect_request(words[2], passphrase, *security), kConnectTimeout};
}

// Turns the command line into a request without touching the link, so a usage error exits before
// any connection is made.
Asked asked(const Arguments& args) {
    const auto& words = args.words;
    // Tested before the word count, because connect has three words and the other requests have
    // two.
    if(words.size() >= 2 && words[1] == "connect") return connect_request(args);
    if(words.size() != 2) bad_usage("wifi takes init, scan, connect SSID --security MODE, disconnect or info");
    const auto timeout = std::max<std::chrono::milliseconds>(args.timeout, kScanTimeout);
    if(words[1] == "init") return {wifi::request(wifi::RequestType::Init), args.timeout};
    if(words[1] == "scan") return {wifi::request(wifi::RequestType::Scan), timeout};
    if(words[1] == "disconnect") return {wifi::request(wifi::RequestType::Disconnect), args.timeout};
    if(words[1] == "info") return {wifi::request(wifi::RequestType::GetBackendInfo), args.timeout};
    bad_usage("no such wifi request: " + words[1]);
}

// Holds the output lock for the whole answer, so that a scan's list is not broken up by trace
// lines.
void print_response(const wifi::Response& response) {
    std::lock_guard guard(output_lock());
    std::printf("status %s\n", wifi::status_name(response.status).c_str());
    // A nonzero status leaves the status line as the whole output; the other fields are not
    // printed.
    if(response.status != 0) return;
    switch(static_cast<wifi::RequestType>(response.type)) {
    case wifi::RequestType::Init:
        std::printf("mac %s\n", wifi::mac_text(response.hw_address).c_str());
        break;
    case wifi::RequestType::Scan:
        for(const wifi::ScanResult& network : response.networks) {
            std::printf("%-32s %-16s %d dBm\n", network.ssid.c_str(), wifi::security_name(network.security).c_str(),
                        network.rssi_dbm);
        }
        break;
    case wifi::RequestType::GetBackendInfo:
        std::printf("bssid %s\nrssi %d dBm\nchannel %u\n", wifi::mac_text(response.info.bssid).c_str(),
                    static_cast<int>(response.info.rssi_dbm), static_cast<unsigned>(response.info.channel));
        break;
    // Connect and disconnect have nothing to show beyond their status.
    default:
        break;
    }
    std::fflush(stdout);
}

// The control channel is opened between connecting and synchronising. The exit status is 0 only
// when an answer came and its status is 0; link failures and refusals by the device both give 1.
int run_wifi(const Arguments& args) {
    const Asked what = asked(args);
    auto link = open_link(args);
    open_wifi_control(*link);
    if(!synchronise(*link, args)) return 1;
    auto response = wifi_exchange(*link, what.request, what.timeout, args);
    if(!response) return 1;
    print_response(*response);
    return response->status == 0 ? 0 : 1;
}

const SubcommandFamily wifi_family(50, {
    {"wifi",
     "wifi init|scan|disconnect|info\n"
     "wifi connect SSID --security open|wpa|wpa2|wep|wpa-wpa2|wpa3|wpa3-transition|unsupported\n",
     "  wifi             the co-processor's Wi-Fi station: its MAC address (init), the networks in range\n"
     "                   (scan), join a network (connect; the pass phrase is read from the terminal\n"
     "                   without echo, or from standard input), leave it (disconnect), the joined\n"
     "                   access point (info); prints the device's status and answer\n",
     run_wifi},
});

}  // namespace

}  // namespace tessarin::host::tool
