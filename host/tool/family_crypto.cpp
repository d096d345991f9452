// `crypto sign`: data signed on the device with the key of a slot, which the host never sees.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "frame.h"
#include "session.h"
#include "subcommand.h"
#include "tls_crypto.h"
#include "usage.h"

namespace tessarin::host::tool {

namespace {

// Sends the contents of a file to the device for signing and delivers the DER signature as hex on
// standard output or as raw bytes in a file. run_crypto reads and measures the file before it
// opens the link, so a bad path or size ends the run without touching the device. After
// synchronising, one request is answered by one response, and a failure at any step gives exit
// status 1.
std::vector<uint8_t> read_data(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if(!in) bad_usage("cannot read " + path);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if(data.size() > tls_crypto::kMaxData) bad_usage("the device signs at most 256 bytes: " + path);
    return data;
}

bool write_signature(const std::string& path, const std::vector<uint8_t>& der) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    if(!out) std::fprintf(stderr, "tessarin-host: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

int run_crypto(const Arguments& args) {
    // The slot has no default: leaving out --slot is a usage error, so no key is picked for the
    // user.
    if(args.words.size() != 3 || args.words[1] != "sign" || !args.slot) {
        bad_usage("crypto takes sign --slot N FILE [-o SIGNATURE]");
    }
    std::vector<uint8_t> data = read_data(args.words[2]);
    auto link = open_link(args);
    link->open(tls_crypto::kChannel);
    if(!synchronise(*link, args)) return 1;
    auto request = tls_crypto::sign_request(static_cast<uint8_t>(*args.slot), data);
    if(!send_to_service(*link, tls_crypto::kChannel, request, args)) return 1;
    auto answer = link->receive(tls_crypto::kChannel, args.timeout);
    if(!answer) {
        std::fprintf(stderr, "tessarin-host: no answer from the device\n");
        return 1;
    }
    // An answer that yields no signature is reported as the slot being unable to sign, in contrast
    // to the timeout above, where nothing came.
    auto signature = tls_crypto::decode_response(*answer);
    if(!signature) {
        std::fprintf(stderr, "tessarin-host: the device could not sign with slot %u\n", *args.slot);
        return 1;
    }
    // A failed write makes the run fail, although the device has signed by then.
    if(!args.output.empty()) return write_signature(args.output, signature->der) ? 0 : 1;
    // The empty separator prints the bytes as one unbroken run of digits.
    std::printf("%s\n", to_hex(signature->der, "").c_str());
    return 0;
}

const SubcommandFamily crypto_family(60, {
    {"crypto", "crypto sign --slot N FILE [-o SIGNATURE]\n",
     "  crypto           sign FILE (at most 256 bytes) with the P-256 key of slot N on the device\n"
     "                   (ECDSA with SHA-256); print the DER signature in hex, or write it to -o\n",
     run_crypto},
});

}  // namespace

}  // namespace tessarin::host::tool
