// The key store end to end, checked by a tool nobody here wrote: a key and its
// CSR made on the device through the terminal, data signed through the TLS
// crypto channel and verified by openssl, the store backed up, wiped and
// restored across a reset, and the crypto self-test's verdicts. The device
// needs its Wi-Fi service, which brings the network processor up and
// publishes the record "wifi" that these commands wait for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sim_process.h"

namespace {

using namespace std::chrono_literals;

std::string quote(const std::string& text) {
    std::string quoted = "'";
    for(char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class KeyStoreEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("key-store-e2e-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string host(const std::string& words) const {
        return std::string(TESSARIN_HOST_PROGRAM) + " --timeout 30000 --link " + sim_.link_path() + " --control " +
               sim_.control_path() + " " + words;
    }
    // Lines typed at the device's command line; its output once it has been quiet for a while.
    // Key generation and the self-test are quiet for long stretches under the sanitizers.
    std::string terminal(const std::string& lines, int quiet_ms = 2000) const {
        return e2e::run_command("printf %s " + quote(lines) + " | " +
                                host("terminal --wait " + std::to_string(quiet_ms)) + " 2>&1").text;
    }
    std::filesystem::path file(const std::string& name) const { return dir_ / name; }
    // The device answers the crypto command only once its Wi-Fi service runs.
    bool device_has_key_store() const { return terminal("crypto list 1\r").find("RET: 0") != std::string::npos; }

    std::filesystem::path dir_;
    e2e::SimProcess sim_;
};

// The data rows "%08lx: xx xx ..." of a `crypto read`.
std::vector<uint8_t> record_bytes(const std::string& output) {
    std::vector<uint8_t> bytes;
    std::istringstream lines(output.substr(output.find("key_data:")));
    for(std::string line; std::getline(lines, line);) {
        bool row_address = line.size() > 9 && line[8] == ':' &&
                           line.find_first_not_of("0123456789abcdef") == 8;
        if(!row_address) continue;
        std::istringstream row(line.substr(9));
        for(std::string byte; row >> byte;) bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return bytes;
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A P-256 public point as the SubjectPublicKeyInfo openssl reads.
std::vector<uint8_t> public_key_der(const std::vector<uint8_t>& point) {
    std::vector<uint8_t> der{0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
                             0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
    der.insert(der.end(), point.begin(), point.end());
    return der;
}

TEST_F(KeyStoreEndToEnd, OpensslVerifiesTheCsrAndSignaturesAcrossBackupWipeRestoreAndReset) {
    if(!device_has_key_store()) GTEST_SKIP() << "the device has no Wi-Fi service to bring the network processor up";
    std::string made = terminal("crypto gen_csr 0 10 0 CN=Desk light 7, O=Tessarin, C=NL\r", 6000);
    ASSERT_NE(made.find("Key 0:8:10 write SUCCESS"), std::string::npos) << made;

    std::vector<uint8_t> point = record_bytes(terminal("crypto read 0 10 10\r"));
    ASSERT_EQ(point.size(), 65u);
    write_file(file("public.der"), public_key_der(point));
    ASSERT_EQ(e2e::run_command("openssl pkey -pubin -inform DER -in " + file("public.der").string() + " -out " +
                               file("public.pem").string()).status, 0);
    write_file(file("csr.der"), record_bytes(terminal("crypto read 0 11 10\r")));
    e2e::CommandOutput csr = e2e::run_command("openssl req -inform DER -in " + file("csr.der").string() +
                                              " -verify -noout -subject 2>&1");
    EXPECT_EQ(csr.status, 0) << csr.text;
    EXPECT_NE(csr.text.find("CN = Desk light 7"), std::string::npos) << csr.text;

    write_file(file("data.txt"), std::vector<uint8_t>{'s', 'i', 'g', 'n', ' ', 'm', 'e', '\n'});
    auto sign_and_verify = [&](const std::string& name) {
        e2e::CommandOutput signing = e2e::run_command(host("crypto sign --slot 0 " + file("data.txt").string() +
                                                           " -o " + file(name).string() + " 2>&1"));
        ASSERT_EQ(signing.status, 0) << signing.text;
        e2e::CommandOutput verified =
            e2e::run_command("openssl dgst -sha256 -verify " + file("public.pem").string() + " -signature " +
                             file(name).string() + " " + file("data.txt").string() + " 2>&1");
        EXPECT_EQ(verified.status, 0) << verified.text;
        EXPECT_NE(verified.text.find("Verified OK"), std::string::npos) << verified.text;
    };
    sign_and_verify("before.sig");

    ASSERT_EQ(e2e::run_command(host("backup save " + file("store.bin").string())).status, 0);
    ASSERT_EQ(e2e::run_command(host("backup wipe")).status, 0);
    for(const char* read : {"crypto read 0 8 10\r", "crypto read 0 10 10\r", "crypto read 0 11 10\r"}) {
        EXPECT_NE(terminal(read).find("ERROR: Key not found"), std::string::npos) << read;
    }
    ASSERT_EQ(e2e::run_command(host("backup restore " + file("store.bin").string())).status, 0);
    e2e::Control control(sim_.control_path());
    EXPECT_EQ(control.command("reset"), "ok");
    ASSERT_EQ(e2e::run_command(host("backup save " + file("again.bin").string())).status, 0);
    EXPECT_EQ(read_file(file("again.bin")), read_file(file("store.bin")));
    sign_and_verify("after.sig");
}

TEST_F(KeyStoreEndToEnd, EveryCheckOfTheCryptoSelfTestSucceeds) {
    if(!device_has_key_store()) GTEST_SKIP() << "the device has no Wi-Fi service to bring the network processor up";
    std::string output = terminal("crypto_test\raes\recdsa\rhmac\rsha\rmbedtls_edsa\rcsr\rexit\r", 6000);
    EXPECT_EQ(e2e::count_of(output, "\033[31m"), 0u) << output;
    EXPECT_EQ(e2e::count_of(output, "\033[32m"), 18u + 13 + 8 + 5 + 11 + 7) << output;
    for(const char* done : {"Crypto AES Encryption done", "Crypto ECDSA done", "Crypto HMAC done", "Crypto SHA done",
                            "Crypto MbedTLS ECDSA done", "CSR in DER format generated successfully"}) {
        EXPECT_NE(output.find(done), std::string::npos) << done;
    }
}

}  // namespace
