// The state folder keeps whole contents across restarts, and nothing without a folder.
#include "state_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace {

// Gives each test an empty folder of its own as the state folder, then writes and reads named
// files through it and checks that replacing, missing files and an unset folder behave as callers
// expect.
class StateFolder : public testing::Test {
protected:
    void SetUp() override {
        // The process ID keeps test processes running side by side out of each other's folder.
        folder_ = std::filesystem::temp_directory_path() / ("state-folder-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        sim::board::set_state_folder(folder_);
    }
    void TearDown() override {
        sim::board::set_state_folder({});
        std::filesystem::remove_all(folder_);
    }
    std::filesystem::path folder_;
};

TEST_F(StateFolder, ReplacesAFileWholeAndReadsItBack) {
    // The second content is shorter, so any remainder of the first would show up as extra bytes.
    const std::vector<uint8_t> first{1, 2, 3, 4}, second{9};
    ASSERT_TRUE(sim::board::write_state_file("identity", first));
    ASSERT_TRUE(sim::board::write_state_file("identity", second));
    EXPECT_EQ(sim::board::read_state_file("identity"), second);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "identity.new"));
}

TEST_F(StateFolder, AMissingFileReadsAsNone) {
    EXPECT_FALSE(sim::board::read_state_file("never-written"));
}

TEST_F(StateFolder, WithoutAFolderNothingIsKept) {
    sim::board::set_state_folder({});
    const std::vector<uint8_t> bytes{7};
    EXPECT_FALSE(sim::board::write_state_file("identity", bytes));
    EXPECT_FALSE(sim::board::read_state_file("identity"));
    EXPECT_FALSE(sim::board::state_file("identity"));
}

}  // namespace
