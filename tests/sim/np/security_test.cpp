// The network processor's security side: its common flash as NOR flash kept
// in the state folder, key wrapping, the accelerator's operations and the
// random generator's protocol.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "np.h"
#include "security.h"
#include "sl_si91x_common_flash.h"
#include "sl_si91x_crypto.h"
#include "sl_wifi.h"
#include "state_folder.h"
#include "task.h"

namespace {

// Checks the simulated network processor's security calls against known answers, against each
// other and against the simulator's own view of its state. The fixture gives the chip a state
// folder and a reset before a test, and its run() boots the processor inside a task before the
// body starts, since the calls are refused until then. Flash contents and the wrapping key go with
// the folder, while the random generator's progress is lost at a reset. The helpers build key
// descriptions, wrap keys and read flash, so a key wrapped in one step can be fed to AES, HMAC or
// ECDSA in the next. This one IV serves for wrapping and unwrapping alike, and the two must agree.
constexpr uint8_t kIv[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

class NpSecurity : public ::testing::Test {
protected:
    // The process id in the name keeps test programs that run side by side out of each other's
    // folder. The reset comes after the folder is set, so the chip starts with this folder in
    // place.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("np-security-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        sim::board::set_state_folder(folder_);
        sim::np::reset();
    }
    // The chip is reset and let go of the folder before the folder is deleted, so no later test
    // starts with a state folder that is gone.
    void TearDown() override {
        sim::np::reset();
        sim::board::set_state_folder({});
        std::filesystem::remove_all(folder_);
    }
    // An ASSERT leaves only the function it stands in: if the start fails, the test is marked as
    // failed but the caller still goes on to its next line.
    static void boot() {
        sl_wifi_device_configuration_t config{};
        ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
    }
    // `body` in a task of a freshly reset chip, once it has booted the network processor.
    static void run(const std::function<void()>& body) {
        core_test::run([&] {
            boot();
            body();
        });
    }
    std::filesystem::path folder_;
};

// The description holds the pointer, not a copy of the key bytes, so the caller's buffer must
// outlive each call that uses the result. The IV is filled in for plain keys too, which lets one
// helper serve both types.
sl_si91x_crypto_key_t key_of(const uint8_t* value, uint32_t size, sl_si91x_crypto_key_type_t type) {
    sl_si91x_crypto_key_t key{};
    key.type = type;
    key.size = size;
    key.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    std::memcpy(key.wrap_iv, kIv, sizeof(kIv));
    key.value = value;
    return key;
}

std::vector<uint8_t> wrapped(const std::vector<uint8_t>& key, sl_si91x_wrap_padding_t padding) {
    sl_si91x_wrap_config_t config{key_of(key.data(), static_cast<uint32_t>(key.size()), SL_SI91X_TRANSPARENT_KEY),
                                  padding};
    // Padding adds at most one whole block, so 16 spare bytes are enough: a 64-byte key comes out
    // as 80.
    std::vector<uint8_t> out(key.size() + 16);
    // The length goes in as the room in the buffer and comes back as the bytes written, to which
    // the result is then cut. A padded 20-byte key has room for 36 and ends as 32.
    uint32_t length = static_cast<uint32_t>(out.size());
    EXPECT_EQ(sl_si91x_wrap(&config, out.data(), &length), SL_STATUS_OK);
    out.resize(length);
    return out;
}

std::vector<uint8_t> flash_bytes(uint32_t address, size_t length) {
    std::vector<uint8_t> out(length);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns one.
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(address, length, out.data()), SL_STATUS_OK);
    return out;
}

TEST_F(NpSecurity, FlashProgramsOnlyClearBitsAndErasesSectorsToOnes) {
    run([&] {
        // A last argument of 1 erases and needs no data, 0 programs. Erasing the whole region
        // first means the test does not depend on what the flash of a new folder holds.
        ASSERT_EQ(sl_si91x_command_to_write_common_flash(0, nullptr, SL_SI91X_COMMON_FLASH_SIZE, 1), SL_STATUS_OK);
        const uint8_t first[2] = {0xF0, 0x0F};
        const uint8_t second[2] = {0x3C, 0xFF};
        ASSERT_EQ(sl_si91x_command_to_write_common_flash(0x4FFE, first, 2, 0), SL_STATUS_OK);
        ASSERT_EQ(sl_si91x_command_to_write_common_flash(0x4FFE, second, 2, 0), SL_STATUS_OK);
        // Programming can turn ones into zeros but not back, so the two writes combine as an AND:
        // 0xF0 & 0x3C is 0x30, and 0x0F & 0xFF stays 0x0F.
        EXPECT_EQ(flash_bytes(0x4FFE, 2), (std::vector<uint8_t>{0x30, 0x0F}));

        // The sector runs from 0x4000 to 0x4FFF and so takes in the two bytes at 0x4FFE, the last
        // of the region.
        ASSERT_EQ(sl_si91x_command_to_write_common_flash(0x4000, nullptr, 0x1000, 1), SL_STATUS_OK);
        EXPECT_EQ(flash_bytes(0x4FFE, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    });
}

TEST_F(NpSecurity, FlashRefusesRangesOutsideTheRegionAndTouchesNothing) {
    run([&] {
        ASSERT_EQ(sl_si91x_command_to_write_common_flash(0, nullptr, SL_SI91X_COMMON_FLASH_SIZE, 1), SL_STATUS_OK);
        const uint8_t zeros[4] = {};
        uint8_t out[4] = {};
        // Starts inside the region but would end at 0x5002, two bytes past its end. The data is
        // zeros so that even a partial write would show in the final comparison.
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0x4FFE, zeros, 4, 0), SL_STATUS_INVALID_PARAMETER);
        // In 32 bits 0xFFFFFFFE + 4 wraps round to 2, so a check that looked only at the computed
        // end would let this range through.
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0xFFFFFFFE, zeros, 4, 0), SL_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(sl_si91x_command_to_read_common_flash(0x5000, 1, out), SL_STATUS_INVALID_PARAMETER);
        // The range lies within the region, but an erase has to start on a sector boundary and
        // 0x100 is not one.
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0x100, nullptr, 0x1000, 1), SL_STATUS_INVALID_PARAMETER);
        // The last argument must be 0 or 1; another value is refused, not taken as an erase.
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, zeros, 4, 2), SL_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(sim::np::common_flash(), std::vector<uint8_t>(SL_SI91X_COMMON_FLASH_SIZE, 0xFF));
    });
}

TEST_F(NpSecurity, FlashAndWrappingKeyStayWithTheStateFolder) {
    run([&] {
        const uint8_t data[3] = {1, 2, 3};
        ASSERT_EQ(sl_si91x_command_to_write_common_flash(0, nullptr, SL_SI91X_COMMON_FLASH_SIZE, 1), SL_STATUS_OK);
        ASSERT_EQ(sl_si91x_command_to_write_common_flash(0x10, data, 3, 0), SL_STATUS_OK);
        const std::vector<uint8_t> key(32, 0x5A);
        const std::vector<uint8_t> first = wrapped(key, SL_SI91X_WRAP_PADDING_OFF);

        // Without the folder the chip wraps under a different key, so the same input gives other
        // bytes.
        sim::board::set_state_folder({});
        EXPECT_NE(wrapped(key, SL_SI91X_WRAP_PADDING_OFF), first);  // another chip
        sim::board::set_state_folder(folder_);
        // The reset and the new boot drop what the running processor held, so the flash bytes and
        // the wrapping key read below must come from the folder.
        sim::np::reset();
        boot();
        EXPECT_EQ(flash_bytes(0x10, 3), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(wrapped(key, SL_SI91X_WRAP_PADDING_OFF), first);
    });
}

TEST_F(NpSecurity, CallsNeedTheProcessorRunning) {
    run([&] {
        // run() has already booted the processor, so it is stopped here to see one call each of
        // flash, accelerator and random generator refused.
        ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        uint8_t out[64] = {};
        EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 4, out), SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(sl_si91x_sha(SL_SI91X_SHA_256, out, 4, out), SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(sl_si91x_trng_entropy(), SL_STATUS_NOT_INITIALIZED);
    });
}

struct WrapCase {
    size_t key_size;
    sl_si91x_wrap_padding_t padding;
    size_t wrapped_size;
};

TEST_F(NpSecurity, WrappingKeepsTheLengthWithoutPaddingAndPadsToWholeBlocksWithIt) {
    run([&] {
        // Without padding even 28 bytes, which is no whole number of blocks, keep their length.
        // With it a key grows to the next whole block, and one that already fills its blocks gets
        // another: 20 becomes 32, 64 becomes 80.
        const WrapCase cases[] = {{28, SL_SI91X_WRAP_PADDING_OFF, 28}, {32, SL_SI91X_WRAP_PADDING_OFF, 32},
                                  {20, SL_SI91X_WRAP_PADDING_ON, 32},  {64, SL_SI91X_WRAP_PADDING_ON, 80}};
        for(const WrapCase& c : cases) {
            SCOPED_TRACE(c.key_size);
            std::vector<uint8_t> key(c.key_size);
            for(size_t i = 0; i < key.size(); i++) key[i] = static_cast<uint8_t>(i);
            std::vector<uint8_t> out = wrapped(key, c.padding);
            EXPECT_EQ(out.size(), c.wrapped_size);
            // Unwrapping has to be told whether padding was used, as the wrapped bytes are only
            // compared with the original key once the padding is off again.
            auto back = sim::np::unwrap(out, SL_SI91X_WRAP_IV_CBC_MODE, kIv, c.padding == SL_SI91X_WRAP_PADDING_ON);
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, key);
            // The round trip alone would also pass if wrapping merely copied the key; this shows
            // that the first block was changed. The shortest key here has 20 bytes, so 16 can be
            // taken from each.
            EXPECT_NE(std::vector<uint8_t>(out.begin(), out.begin() + 16), std::vector<uint8_t>(key.begin(), key.begin() + 16));
        }
    });
}

// FIPS-197 appendix C.1 and C.3.
TEST_F(NpSecurity, AesMatchesTheStandardsVectorsWithPlainAndWrappedKeys) {
    run([&] {
        // The bytes count up from 0 to 31, and the first 16 of them are the 128-bit key of the
        // other vector, so one buffer gives both keys.
        std::vector<uint8_t> key(32);
        for(size_t i = 0; i < key.size(); i++) key[i] = static_cast<uint8_t>(i);
        const uint8_t plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
        const uint8_t expected128[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                         0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
        const uint8_t expected256[16] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                         0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};
        // Wrapped without padding, the keys keep their 16 and 32 bytes, and so the size in the
        // table is the same for the plain and the wrapped form. Both vectors must live until the
        // loop ends, since the table only points into them.
        const std::vector<uint8_t> wrapped_key = wrapped(key, SL_SI91X_WRAP_PADDING_OFF);
        const std::vector<uint8_t> wrapped128 = wrapped(std::vector<uint8_t>(key.begin(), key.begin() + 16),
                                                        SL_SI91X_WRAP_PADDING_OFF);
        struct Case {
            const uint8_t* key;
            uint32_t size;
            sl_si91x_crypto_key_type_t type;
            const uint8_t* expected;
        } cases[] = {{key.data(), 16, SL_SI91X_TRANSPARENT_KEY, expected128},
                     {key.data(), 32, SL_SI91X_TRANSPARENT_KEY, expected256},
                     {wrapped128.data(), 16, SL_SI91X_WRAPPED_KEY, expected128},
                     {wrapped_key.data(), 32, SL_SI91X_WRAPPED_KEY, expected256}};
        for(const Case& c : cases) {
            sl_si91x_aes_config_t config{SL_SI91X_AES_ECB, SL_SI91X_AES_ENCRYPT, plain, 16, nullptr,
                                         key_of(c.key, c.size, c.type)};
            uint8_t out[16] = {};
            ASSERT_EQ(sl_si91x_aes(&config, out), SL_STATUS_OK);
            EXPECT_EQ(std::memcmp(out, c.expected, 16), 0) << c.size << " " << c.type;
        }
    });
}

TEST_F(NpSecurity, AesRefusesPartBlocksLongMessagesAndAMissingIv) {
    run([&] {
        const uint8_t key[16] = {};
        std::vector<uint8_t> msg(1416), out(1416);
        sl_si91x_aes_config_t config{SL_SI91X_AES_CBC, SL_SI91X_AES_ENCRYPT, msg.data(), 15, kIv,
                                     key_of(key, 16, SL_SI91X_TRANSPARENT_KEY)};
        EXPECT_EQ(sl_si91x_aes(&config, out.data()), SL_STATUS_INVALID_PARAMETER);
        config.msg_length = 1416;
        EXPECT_EQ(sl_si91x_aes(&config, out.data()), SL_STATUS_INVALID_PARAMETER);
        // One whole block with a valid key leaves the missing IV as the only thing to refuse, and
        // that has a status of its own.
        config.msg_length = 16;
        config.iv = nullptr;
        EXPECT_EQ(sl_si91x_aes(&config, out.data()), SL_STATUS_NULL_POINTER);
    });
}

// SHA-224 of "abc" (FIPS 180-4 examples).
TEST_F(NpSecurity, ShaAndHmacGiveTheStandardDigests) {
    run([&] {
        const uint8_t abc[3] = {'a', 'b', 'c'};
        const uint8_t sha224[28] = {0x23, 0x09, 0x7d, 0x22, 0x34, 0x05, 0xd8, 0x22, 0x86, 0x42, 0xa4, 0x77, 0xbd, 0xa2,
                                    0x55, 0xb3, 0x2a, 0xad, 0xbc, 0xe4, 0xbd, 0xa0, 0xb3, 0xf7, 0xe3, 0x6c, 0x9d, 0xa7};
        uint8_t digest[64] = {};
        ASSERT_EQ(sl_si91x_sha(SL_SI91X_SHA_224, abc, 3, digest), SL_STATUS_OK);
        EXPECT_EQ(std::memcmp(digest, sha224, 28), 0);

        // RFC 4231 test case 2.
        const std::vector<uint8_t> key{'J', 'e', 'f', 'e'};
        const std::string msg = "what do ya want for nothing?";
        const uint8_t hmac256[8] = {0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e};
        // A 4-byte key fills no block, so it is wrapped with padding. The size passed below is
        // then the wrapped 16, not the original 4, and the same MAC must still come out.
        const std::vector<uint8_t> wrapped_key = wrapped(key, SL_SI91X_WRAP_PADDING_ON);
        for(auto [value, size, type] : {std::tuple{key.data(), 4u, SL_SI91X_TRANSPARENT_KEY},
                                        std::tuple{wrapped_key.data(), 16u, SL_SI91X_WRAPPED_KEY}}) {
            sl_si91x_hmac_config_t config{SL_SI91X_HMAC_SHA_256, reinterpret_cast<const uint8_t*>(msg.data()),
                                          static_cast<uint32_t>(msg.size()), key_of(value, size, type)};
            ASSERT_EQ(sl_si91x_hmac(&config, digest), SL_STATUS_OK);
            // Only the first 8 of the 32 MAC bytes are compared.
            EXPECT_EQ(std::memcmp(digest, hmac256, 8), 0) << type;
        }
    });
}

std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    // Two digits make one byte, so "C9AF" gives 0xC9, 0xAF. A single digit left at the end is
    // dropped, and an empty text gives no bytes.
    for(size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The key pairs of RFC 6979's appendix A.2.4 and A.2.5.
struct Pair {
    sl_si91x_ecc_curve_t curve;
    // The private key in hex, as long as the curve's order: 56 digits are 28 bytes for P-224, 64
    // are 32 for P-256.
    std::string scalar;
    // The public key as an uncompressed point: the byte 04, then X and Y, which makes 57 or 65
    // bytes.
    std::string point;
};

const Pair kPairs[] = {
    {SL_SI91X_ECC_SECP224R1, "F220266E1105BFE3083E03EC7A3A654651F45E37167E88600BF257C1",
     "04" "00CF08DA5AD719E42707FA431292DEA11244D64FC51610D94B130D6C"
     "EEAB6F3DEBE455E3DBF85416F7030CBD94F34F2D6F232C69F3C1385A"},
    {SL_SI91X_ECC_SECP256R1, "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721",
     "04" "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
     "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299"},
};

uint8_t verdict(sl_si91x_ecc_curve_t curve, const std::vector<uint8_t>& point, const uint8_t* msg, uint32_t msg_length,
                const uint8_t* signature, uint8_t length) {
    sl_si91x_ecdsa_config_t verify{};
    verify.operation = SL_SI91X_ECDSA_VERIFY;
    verify.curve = curve;
    // The digest must be the one used for signing; the test below signs with SHA-384 too.
    verify.sha_mode = SL_SI91X_ECDSA_SHA_384;
    verify.msg = msg;
    verify.msg_length = msg_length;
    verify.public_key = point.data();
    verify.public_key_length = static_cast<uint32_t>(point.size());
    verify.signature = signature;
    verify.signature_length = length;
    // Neither 0 nor 1, so a call that returned without writing its verdict would not pass for
    // either answer.
    uint8_t valid = 0xEE;
    // The status says only that the check was carried out. A signature that does not match also
    // returns OK, with 0 in the verdict byte.
    EXPECT_EQ(sl_si91x_ecdsa(&verify, &valid, nullptr), SL_STATUS_OK);
    return valid;
}

TEST_F(NpSecurity, EcdsaSignaturesVerifyOnBothCurvesWithPlainAndWrappedKeys) {
    run([&] {
        for(const Pair& pair : kPairs) {
            SCOPED_TRACE(pair.curve);
            std::vector<uint8_t> scalar = hex(pair.scalar);
            const uint32_t scalar_size = static_cast<uint32_t>(scalar.size());
            std::vector<uint8_t> padded = scalar;
            // Fills the 28-byte P-224 scalar with four zeros at its end to make 32 bytes for
            // wrapping; the P-256 scalar is that long already. The wrapped key is therefore passed
            // with size 32 on both curves, the plain P-224 key with 28.
            padded.resize(32);
            const std::vector<uint8_t> wrapped_key = wrapped(padded, SL_SI91X_WRAP_PADDING_OFF);
            const std::vector<uint8_t> point = hex(pair.point);
            uint8_t msg[5] = {'h', 'e', 'l', 'l', 'o'};
            for(bool wrap : {false, true}) {
                sl_si91x_ecdsa_config_t sign{};
                sign.operation = SL_SI91X_ECDSA_SIGN;
                sign.curve = pair.curve;
                sign.sha_mode = SL_SI91X_ECDSA_SHA_384;
                sign.msg = msg;
                sign.msg_length = 5;
                sign.private_key = wrap ? key_of(wrapped_key.data(), 32, SL_SI91X_WRAPPED_KEY)
                                        : key_of(scalar.data(), scalar_size, SL_SI91X_TRANSPARENT_KEY);
                uint8_t signature[255] = {};
                // The length is one byte wide, so 255 is the most room that can be offered. The
                // call replaces it with the size of the signature.
                uint8_t length = sizeof(signature);
                ASSERT_EQ(sl_si91x_ecdsa(&sign, signature, &length), SL_STATUS_OK);
                // The signature is a DER sequence: the tag 0x30, one byte with the length of the
                // content, then the content. The whole is thus two bytes longer than its second
                // byte says.
                EXPECT_EQ(signature[0], 0x30);
                EXPECT_EQ(signature[1] + 2u, length);
                EXPECT_EQ(verdict(pair.curve, point, msg, 5, signature, length), 1) << wrap;
                // One flipped bit turns 'h' into 'i', and the signature must no longer fit.
                // Flipping it again restores the message for the next round, which signs the same
                // buffer.
                msg[0] ^= 1;
                EXPECT_EQ(verdict(pair.curve, point, msg, 5, signature, length), 0) << wrap;
                msg[0] ^= 1;
            }
        }
    });
}

TEST_F(NpSecurity, EcdsaRefusesASignatureThatDoesNotFitAndKeysOfTheWrongSize) {
    run([&] {
        std::vector<uint8_t> scalar = hex(kPairs[1].scalar);
        const uint8_t msg[1] = {0};
        sl_si91x_ecdsa_config_t sign{};
        sign.operation = SL_SI91X_ECDSA_SIGN;
        sign.curve = SL_SI91X_ECC_SECP256R1;
        sign.sha_mode = SL_SI91X_ECDSA_SHA_256;
        sign.msg = msg;
        sign.msg_length = 1;
        sign.private_key = key_of(scalar.data(), 32, SL_SI91X_TRANSPARENT_KEY);
        uint8_t signature[255] = {};
        // A P-256 signature in DER takes about 70 bytes, so 8 are too few and the call must refuse
        // instead of writing past them.
        uint8_t length = 8;
        EXPECT_EQ(sl_si91x_ecdsa(&sign, signature, &length), SL_STATUS_INVALID_PARAMETER);
        // 28 bytes would suit P-224 but not the P-256 curve chosen above. The length is set back
        // to the full buffer so that only the key size is wrong.
        sign.private_key.size = 28;
        length = sizeof(signature);
        EXPECT_EQ(sl_si91x_ecdsa(&sign, signature, &length), SL_STATUS_INVALID_PARAMETER);
    });
}

TEST_F(NpSecurity, RandomNumbersNeedTheCheckAndTheKeyAndMayAskForARetry) {
    run([&] {
        uint8_t out[1024] = {};
        const uint32_t key[4] = {1, 2, 3, 4};
        // The order is entropy check, then key, then numbers. A request before the check is
        // refused, and so is one after the check but before the key.
        EXPECT_EQ(sl_si91x_trng_get_random_num(out, 16), SL_STATUS_INVALID_STATE);
        ASSERT_EQ(sl_si91x_trng_entropy(), SL_STATUS_OK);
        EXPECT_EQ(sl_si91x_trng_get_random_num(out, 16), SL_STATUS_INVALID_STATE);
        EXPECT_EQ(sl_si91x_trng_program_key(key, 3), SL_STATUS_INVALID_PARAMETER);
        ASSERT_EQ(sl_si91x_trng_program_key(key, 4), SL_STATUS_OK);
        // The next two requests are told to try again and the third succeeds, without a new check
        // or key in between.
        sim::np::trng_busy_for(2);
        EXPECT_EQ(sl_si91x_trng_get_random_num(out, 16), SL_STATUS_TRNG_DUPLICATE_ENTROPY);
        EXPECT_EQ(sl_si91x_trng_get_random_num(out, 16), SL_STATUS_TRNG_DUPLICATE_ENTROPY);
        EXPECT_EQ(sl_si91x_trng_get_random_num(out, 1024), SL_STATUS_OK);
        // 1024 bytes is the most one request may ask for, and also the size of this buffer.
        EXPECT_EQ(sl_si91x_trng_get_random_num(out, 1025), SL_STATUS_INVALID_PARAMETER);
        EXPECT_NE(std::vector<uint8_t>(out, out + 32), std::vector<uint8_t>(32, 0));

        // A reset forgets both the check and the key, so the steps have to be gone through again.
        sim::np::reset();
        boot();
        EXPECT_EQ(sl_si91x_trng_get_random_num(out, 16), SL_STATUS_INVALID_STATE);
    });
}

TEST_F(NpSecurity, CommandsTakeTheirTimeAndQueueBehindEachOther) {
    TickType_t one = 0, both = 0;
    run([&] {
        const uint8_t data[1] = {0};
        TickType_t start = xTaskGetTickCount();
        sl_si91x_command_to_write_common_flash(0, nullptr, 0x1000, 1);
        one = xTaskGetTickCount() - start;
        start = xTaskGetTickCount();
        // The higher priority lets this task put in its one-byte write before the erase below is
        // issued, so the erase has to wait for it.
        core_test::Task other("Other", NimoThreadPriorityHigh,
                              [&] { sl_si91x_command_to_write_common_flash(0, data, 1, 0); });
        // A different sector from the one the other task writes to: the wait comes from the
        // commands queueing, not from a shared address.
        sl_si91x_command_to_write_common_flash(0x1000, nullptr, 0x1000, 1);
        both = xTaskGetTickCount() - start;
    });
    EXPECT_EQ(one, 20u);
    // The erase takes its 20 ticks as before, after 2 ticks behind the other task's write. Had the
    // two run side by side, this would be 20 as well.
    EXPECT_EQ(both, 22u);
}

}  // namespace
