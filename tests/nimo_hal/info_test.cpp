/*
 * Checks the device report that nimo_hal_info_get hands out one property at a time through a
 * callback, using a simulated network processor. A test first changes the simulated identity, the
 * boot record or the outcome of a driver call, then has the fixture run a kernel session that
 * brings Wi-Fi up and gathers the report into a vector. Keys, order and values are compared after
 * that session ends. Because the simulated processor's state outlives a test, the fixture saves it
 * and puts it back. The last two tests need no fixture: they check the version formatter and the
 * API version directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "nimo/core/record.h"
#include "nimo/core/thread.h"
#include "nimo_hal/chip/mbr.h"
#include "nimo_hal/info.h"
#include "nimo_hal/nwp_version.h"
#include "nimo_hal/version.h"
#include "np.h"

namespace {

// One callback invocation, copied into owned strings so that the checks don't depend on how long
// the reported pointers stay valid.
struct Property {
    std::string key;
    std::string value;
    bool last;
};

// The context must be the vector to append to; appending keeps the order of the calls, which the
// key tests rely on.
void collect(const char* key, const char* value, bool last, void* context) {
    static_cast<std::vector<Property>*>(context)->push_back(Property{key, value, last});
}

class Info : public ::testing::Test {
protected:
    void SetUp() override {
        sim::np::reset();
        // Copied after the reset, so TearDown writes back the bytes the reset left and not those
        // of an earlier test.
        saved_mbr_.assign(sim::np::boot_record().begin(), sim::np::boot_record().end());
    }
    void TearDown() override {
        sim::np::write_boot_record(0, saved_mbr_);
        sim::np::identity() = saved_identity_;
        sim::np::reset();
    }

    // The report as the Wi-Fi service's start leaves the network processor.
    std::vector<Property> report(char sep) {
        // Declared outside the kernel session and captured by reference, so the collected
        // properties are still there once the session has ended.
        std::vector<Property> properties;
        core_test::run([&] {
            sl_wifi_device_configuration_t config{};
            sl_wifi_init(&config, nullptr, nullptr);
            // The report waits for the Wi-Fi service, so the driver start and this record both
            // come before the request. Everything here runs on one thread, and nobody else could
            // end that wait.
            nimo_record_create("wifi", nullptr);
            nimo_hal_info_get(collect, sep, &properties);
        });
        return properties;
    }

    // Returns the first match. A missing key records a failure and yields an empty string, so the
    // test goes on; ADD_FAILURE is used because the fatal assertions need a function returning
    // void.
    std::string value_of(const std::vector<Property>& properties, const std::string& key) {
        for(const Property& property : properties) {
            if(property.key == key) return property.value;
        }
        ADD_FAILURE() << "no property " << key;
        return {};
    }

    // Rewrites one field inside its byte and keeps the other bits. With shift 2, width 2 and value
    // 1 the mask is 0x0C, so a byte of 0xF0 becomes 0xF4. Value bits beyond the width are cut off,
    // and the field must fit in a single byte.
    void set_mbr_bits(MbrField field, uint8_t value) {
        uint8_t byte = sim::np::boot_record()[field.offset];
        uint8_t mask = static_cast<uint8_t>(((1u << field.width) - 1u) << field.shift);
        uint8_t changed = static_cast<uint8_t>((byte & ~mask) | ((value << field.shift) & mask));
        sim::np::write_boot_record(field.offset, std::span<const uint8_t>(&changed, 1));
    }

private:
    std::vector<uint8_t> saved_mbr_;
    // Initialised when the fixture is constructed, which is before SetUp resets the simulation and
    // before a test body edits the identity.
    sim::np::Identity saved_identity_ = sim::np::identity();
};

// The expected keys in report order. The array's size is also the expected property count in other
// tests, and the dotted test indexes by the same positions, so a new property shifts both.
const char* const kKeys[] = {
    "sl_firmware_commit",     "sl_firmware_commit_dirty", "sl_firmware_branch",      "sl_firmware_version",
    "sl_firmware_builddate",  "sl_firmware_target",       "sl_firmware_api_major",   "sl_firmware_api_minor",
    "sl_firmware_origin_fork", "sl_firmware_origin_git",  "sl_wifi_mac",             "sl_ble_mac",
    "sl_nwp_firmware",        "sl_nwp_antirollback",      "sl_nwp_signature",        "sl_nwp_encrypt",
    "sl_nwp_secureboot",      "sl_m4_antirollback",       "sl_m4_signature",         "sl_m4_encrypt",
    "sl_m4_secureboot",       "sl_m4_encryptionmode",     "sl_m4_accessfromtass",    "sl_m4_debug",
    "sl_nwp_debug",           "sl_mbr_variant",
};

TEST_F(Info, KeysInOrderWithTheirValues) {
    std::vector<Property> properties = report('_');
    // Fatal on purpose: the loop below uses the same index for kKeys and would run past its end if
    // the report were longer.
    ASSERT_EQ(properties.size(), std::size(kKeys));
    for(size_t i = 0; i < properties.size(); i++) {
        EXPECT_EQ(properties[i].key, kKeys[i]);
        // The flag stays false even on the final property, so a receiver can't take it as the end
        // of this report.
        EXPECT_FALSE(properties[i].last) << kKeys[i];
    }
    // Build details differ from build to build, so they are compared with the version record
    // instead of with literals.
    const Version* version = version_get();
    EXPECT_EQ(value_of(properties, "sl_firmware_commit"), version->git_hash);
    EXPECT_EQ(value_of(properties, "sl_firmware_commit_dirty"), version->build_is_dirty ? "true" : "false");
    EXPECT_EQ(value_of(properties, "sl_firmware_branch"), version->git_branch);
    EXPECT_EQ(value_of(properties, "sl_firmware_version"), version->version);
    EXPECT_EQ(value_of(properties, "sl_firmware_builddate"), version->build_date);
    EXPECT_EQ(value_of(properties, "sl_firmware_target"), std::to_string(version->target));
    EXPECT_EQ(value_of(properties, "sl_firmware_api_major"), "0");
    EXPECT_EQ(value_of(properties, "sl_firmware_api_minor"), "0");
    EXPECT_EQ(value_of(properties, "sl_firmware_origin_fork"), "Official");
    EXPECT_EQ(value_of(properties, "sl_firmware_origin_git"), version->git_origin);
    EXPECT_EQ(value_of(properties, "sl_wifi_mac"), "02:54:53:00:00:01");
    EXPECT_EQ(value_of(properties, "sl_ble_mac"), "02:54:53:00:00:02");
    EXPECT_EQ(value_of(properties, "sl_nwp_firmware"), "1b.2.12.5.3.0.7");
    // An unsecured development device.
    for(const char* key : {"sl_nwp_antirollback", "sl_nwp_signature", "sl_nwp_secureboot", "sl_m4_antirollback",
                           "sl_m4_signature", "sl_m4_encrypt", "sl_m4_secureboot"}) {
        EXPECT_EQ(value_of(properties, key), "false") << key;
    }
    EXPECT_EQ(value_of(properties, "sl_nwp_encrypt"), "none");
    EXPECT_EQ(value_of(properties, "sl_m4_encryptionmode"), "none");
    // The boot record stores these three as disable bits, so a cleared bit is reported as true.
    for(const char* key : {"sl_m4_accessfromtass", "sl_m4_debug", "sl_nwp_debug"}) {
        EXPECT_EQ(value_of(properties, key), "true") << key;
    }
    EXPECT_EQ(value_of(properties, "sl_mbr_variant"), "02");
}

// The separator does more than replace underscores: some keys gain a closing word, as
// sl_firmware_commit becomes sl.firmware.commit.hash, while sl_firmware_version only changes its
// separators.
TEST_F(Info, DotSelectsTheDottedKeyShapes) {
    std::vector<Property> properties = report('.');
    ASSERT_EQ(properties.size(), std::size(kKeys));
    EXPECT_EQ(properties[0].key, "sl.firmware.commit.hash");
    EXPECT_EQ(properties[1].key, "sl.firmware.commit.dirty");
    EXPECT_EQ(properties[2].key, "sl.firmware.branch.name");
    EXPECT_EQ(properties[3].key, "sl.firmware.version");
    EXPECT_EQ(properties[6].key, "sl.firmware.api.major");
    EXPECT_EQ(properties[10].key, "sl.wifi.mac");
    EXPECT_EQ(properties[25].key, "sl.mbr.variant");
}

struct FailingQuery {
    const char* call;
    const char* key;
    const char* log;
};

const FailingQuery kFailingQueries[] = {
    {"sl_wifi_get_firmware_version", "sl_nwp_firmware", "Failed to get firmware version: 0x00010021"},
    {"rsi_bt_get_local_device_address", "sl_ble_mac", "Failed to get local device address: 0x00010021"},
    {"sl_wifi_get_mac_address", "sl_wifi_mac", "Failed to get WiFi MAC address: 0x00010021"},
};

TEST_F(Info, FailingQueryReadsUnknownAndTheReportCompletes) {
    for(const FailingQuery& query : kFailingQueries) {
        SCOPED_TRACE(query.call);
        // Armed before the session starts, so the failure hits the query made while the report is
        // built.
        sim::np::fail_next(query.call, 0x10021);
        std::vector<Property> properties = report('_');
        EXPECT_EQ(properties.size(), std::size(kKeys));
        for(const char* key : {"sl_nwp_firmware", "sl_ble_mac", "sl_wifi_mac"}) {
            // Compares two conditions: a value must read unknown exactly when its key belongs to
            // the failing call. This also catches a failure that spills over to the other two
            // queries.
            EXPECT_EQ(value_of(properties, key) == "unknown", std::string(key) == query.key) << key;
        }
        EXPECT_NE(core_test::log_output().find(query.log), std::string::npos) << core_test::log_output();
        EXPECT_NE(core_test::log_output().find("[NimoHalInfo] "), std::string::npos);
    }
}

TEST_F(Info, BleAddressIsShownMostSignificantByteFirst) {
    // The stack keeps this address least significant byte first, so the byte at index 5, 0x66, is
    // printed first. The Wi-Fi address below is printed in array order.
    sim::np::identity().ble_address = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_EQ(value_of(report('_'), "sl_ble_mac"), "66:55:44:33:22:11");
}

TEST_F(Info, WifiAddressIsShownInOrder) {
    sim::np::identity().wifi_mac = {{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}};
    EXPECT_EQ(value_of(report('_'), "sl_wifi_mac"), "a0:b1:c2:d3:e4:f5");
}

TEST_F(Info, WaitsUntilTheWifiServiceIsUp) {
    std::vector<Property> properties;
    core_test::run([&] {
        NimoThread* reader = nimo_thread_alloc_ex(
            "InfoReader", 4096,
            [](void* context) -> int32_t {
                nimo_hal_info_get(collect, '_', context);
                return 0;
            },
            &properties);
        nimo_thread_start(reader);
        // Gives the reader time to reach its wait; an empty vector afterwards shows that not even
        // the properties unrelated to Wi-Fi are sent early.
        nimo_delay_ms(100);
        EXPECT_TRUE(properties.empty());

        sl_wifi_device_configuration_t config{};
        sl_wifi_init(&config, nullptr, nullptr);
        nimo_record_create("wifi", nullptr);
        // Joining guarantees that the reader has finished appending before it is freed and the
        // vector is checked.
        nimo_thread_join(reader);
        nimo_thread_free(reader);
    });
    EXPECT_EQ(properties.size(), std::size(kKeys));
    EXPECT_EQ(value_of(properties, "sl_nwp_firmware"), "1b.2.12.5.3.0.7");
}

struct MbrCase {
    MbrField field;
    uint8_t value;
    const char* key;
    const char* shown;
    // A field in the same byte that keeps its value.
    const char* neighbour = nullptr;
    const char* neighbour_shown = nullptr;
};

// The encryption fields take two bits: 0 reads none, 1 ctr, 2 xts and 3 unknown. Setting a disable
// field to 1 turns its property false. Two cases also name a neighbour, which shows that changing
// one bit leaves another field of that byte alone.
const MbrCase kMbrCases[] = {
    {MBR_TA_ANTI_ROLL_BACK, 1, "sl_nwp_antirollback", "true", "sl_nwp_secureboot", "false"},
    {MBR_TA_DIGITAL_SIGNATURE_VALIDATION, 1, "sl_nwp_signature", "true"},
    {MBR_TA_ENCRYPT_FIRMWARE, 1, "sl_nwp_encrypt", "ctr"},
    {MBR_TA_ENCRYPT_FIRMWARE, 2, "sl_nwp_encrypt", "xts"},
    {MBR_TA_ENCRYPT_FIRMWARE, 3, "sl_nwp_encrypt", "unknown"},
    {MBR_TA_SECURE_BOOT_ENABLE, 1, "sl_nwp_secureboot", "true"},
    {MBR_M4_ANTI_ROLL_BACK, 1, "sl_m4_antirollback", "true"},
    {MBR_M4_DIGITAL_SIGNATURE_VALIDATION, 1, "sl_m4_signature", "true"},
    {MBR_M4_ENCRYPT_FIRMWARE, 1, "sl_m4_encrypt", "true"},
    {MBR_M4_SECURE_BOOT_ENABLE, 1, "sl_m4_secureboot", "true"},
    {MBR_M4_FW_ENCRYPTION_MODE, 1, "sl_m4_encryptionmode", "ctr"},
    {MBR_M4_FW_ENCRYPTION_MODE, 2, "sl_m4_encryptionmode", "xts"},
    {MBR_M4_FW_ENCRYPTION_MODE, 3, "sl_m4_encryptionmode", "unknown"},
    {MBR_DISABLE_M4_ACCESS_FRM_TASS_SEC, 1, "sl_m4_accessfromtass", "false"},
    {MBR_DISABLE_M4_JTAG, 1, "sl_m4_debug", "false", "sl_m4_accessfromtass", "true"},
    {MBR_DISABLE_TA_JTAG, 1, "sl_nwp_debug", "false"},
    {MBR_MBR_VARIANT, 0xA7, "sl_mbr_variant", "a7"},
};

TEST_F(Info, BootRecordFieldsAtTheirBits) {
    std::vector<uint8_t> unsecured(sim::np::boot_record().begin(), sim::np::boot_record().end());
    for(const MbrCase& c : kMbrCases) {
        SCOPED_TRACE(c.key);
        // Starts again from the unsecured record; otherwise bits set by earlier cases would add up
        // and could hide a wrong offset.
        sim::np::write_boot_record(0, unsecured);
        set_mbr_bits(c.field, c.value);
        std::vector<Property> properties = report('_');
        EXPECT_EQ(value_of(properties, c.key), c.shown);
        if(c.neighbour) {
            EXPECT_EQ(value_of(properties, c.neighbour), c.neighbour_shown);
        }
    }
}

TEST(NwpVersion, FormatsHexIdsThenDecimalFields) {
    core_test::run([] {
        NimoString* text = nimo_string_alloc();
        // The output order differs from the initialiser order. The seventh and sixth values come
        // first in hex without separator or padding, 0x1F and 0xA giving 1fa, followed in decimal
        // by the first, second, fifth, third, eighth and fourth.
        SlRpsNwpVersion version{1, 2, 3, 4, 5, 0xA, 0x1F, 6};
        sl_rps_format_nwp_version(text, &version);
        EXPECT_STREQ(nimo_string_get_cstr(text), "1fa.1.2.5.3.6.4");
        SlRpsNwpVersion zeros{};
        sl_rps_format_nwp_version(text, &zeros);
        EXPECT_STREQ(nimo_string_get_cstr(text), "00.0.0.0.0.0.0");
        nimo_string_free(text);
    });
}

TEST(InfoApi, VersionIsZeroZero) {
    // Starting from 1 makes the check fail if the call leaves an output untouched.
    uint8_t major = 1;
    uint8_t minor = 1;
    nimo_hal_info_get_api_version(&major, &minor);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(nimo_hal_version_get_firmware_version(), version_get());
}

}  // namespace
