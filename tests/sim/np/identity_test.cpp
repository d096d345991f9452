// The chip's device-unique addresses: made once per state folder and kept there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "np.h"
#include "state_folder.h"

namespace {

// Gives each test two empty state folders, so one process can play two chips. The process id in
// the path keeps test processes running at the same time apart.
class Identity : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("np-identity-" + std::to_string(getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "a");
        std::filesystem::create_directories(folder_ / "b");
    }
    void TearDown() override {
        // The state folder is a process-wide setting, so it is cleared before the directory it
        // points to is deleted.
        sim::board::set_state_folder({});
        std::filesystem::remove_all(folder_);
    }
    std::filesystem::path folder_;
};

// Bit 0 of an address's first octet marks a group address and bit 1 a locally administered one. So
// 0x02 passes, while 0x03 (group) and 0x00 (universal) fail.
bool locally_administered_unicast(uint8_t first) {
    return (first & 0x03) == 0x02;
}

TEST_F(Identity, AddressesAreMadeOncePerStateFolderAndKept) {
    sim::board::set_state_folder(folder_ / "a");
    sim::np::Identity first = sim::np::load_identity();
    sim::np::Identity again = sim::np::load_identity();
    EXPECT_EQ(std::memcmp(first.wifi_mac.octet, again.wifi_mac.octet, 6), 0);
    EXPECT_EQ(first.ble_address, again.ble_address);
    EXPECT_TRUE(locally_administered_unicast(first.wifi_mac.octet[0]));
    EXPECT_TRUE(locally_administered_unicast(first.ble_address[5]));  // kept least significant byte first

    sim::board::set_state_folder(folder_ / "b");
    sim::np::Identity other = sim::np::load_identity();
    EXPECT_NE(std::memcmp(first.wifi_mac.octet, other.wifi_mac.octet, 6), 0);

    // A file that is not one of ours is made anew.
    ASSERT_TRUE(sim::board::write_state_file("np_addresses", std::vector<uint8_t>{1, 2, 3}));
    sim::np::Identity remade = sim::np::load_identity();
    EXPECT_TRUE(locally_administered_unicast(remade.wifi_mac.octet[0]));
    // The three bytes were replaced by a full record of 12, the size of two six-byte addresses.
    EXPECT_EQ(sim::board::read_state_file("np_addresses")->size(), 12u);
}

TEST_F(Identity, WithoutAFolderTheAddressesAreFixed) {
    sim::board::set_state_folder({});
    sim::np::Identity identity = sim::np::load_identity();
    const uint8_t wifi[] = {0x02, 0x54, 0x53, 0x00, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(identity.wifi_mac.octet, wifi, 6), 0);
    // Index 5 is the most significant byte here, so this matches the 0x02 that opens the Wi-Fi
    // address.
    EXPECT_EQ(identity.ble_address[5], 0x02);
}

}  // namespace
