// The internal flash as NOR: erase to 0xFF, programs that only clear bits,
// its file in the state folder, and power cuts between words.
#include <gtest/gtest.h>
#include <unistd.h>

#include "internal_flash.h"
#include "sim_cpu.h"
#include "state_folder.h"

namespace {

using sim::board::InternalFlash;
using Result = InternalFlash::Result;

constexpr uint32_t kPage1 = InternalFlash::kBase + InternalFlash::kPageSize;

// A refused read marks the test as failed and the result stays 0, not the erased value, so it
// cannot pass for a blank word.
uint32_t word_at(const InternalFlash& flash, uint32_t address) {
    uint32_t word = 0;
    EXPECT_EQ(flash.read(address, {reinterpret_cast<uint8_t*>(&word), 4}), Result::Ok);
    return word;
}

TEST(InternalFlashModel, ProgramsClearBitsOnlyAndErasesSetThemAgain) {
    InternalFlash flash;
    EXPECT_EQ(word_at(flash, kPage1), 0xFFFFFFFFu);
    const uint32_t first[] = {0x12345678, 0xF0F0F0F0};
    ASSERT_EQ(flash.program(kPage1, first), Result::Ok);
    EXPECT_EQ(word_at(flash, kPage1 + 4), 0xF0F0F0F0u);
    // 0xF0F0F0F0 & 0x3C3C3C3C is 0x30303030. It only clears bits of the word already there, so no
    // erase is needed before it.
    const uint32_t fewer[] = {0xF0F0F0F0 & 0x3C3C3C3C};
    EXPECT_EQ(flash.program(kPage1 + 4, fewer), Result::Ok);
    // A bit that is 0 stays 0: the word keeps old AND new, the call fails, the words after it are not written.
    const uint32_t more[] = {0xFFFFFFFF, 0x0};
    // 0x12345678 has zeros that 0xFFFFFFFF would have to set, so the call fails on its first word.
    // The 0x0 meant for the second word is not written, and 0x30303030 remains.
    EXPECT_EQ(flash.program(kPage1, more), Result::BitSet);
    EXPECT_EQ(word_at(flash, kPage1), 0x12345678u);
    EXPECT_EQ(word_at(flash, kPage1 + 4), 0x30303030u);
    EXPECT_EQ(flash.erase_page(kPage1), Result::Ok);
    EXPECT_EQ(word_at(flash, kPage1), 0xFFFFFFFFu);
    EXPECT_EQ(flash.page_erases(), 1u);
}

TEST(InternalFlashModel, RefusesWhatLiesOutsideTheRegionOrOffItsGrid) {
    InternalFlash flash;
    const uint32_t word[] = {0};
    uint8_t byte = 0;
    // Inside the region but not at the start of a page; the next line is on the grid but one page
    // past the end.
    EXPECT_EQ(flash.erase_page(kPage1 + 4), Result::OutOfRange);
    EXPECT_EQ(flash.erase_page(InternalFlash::kBase + InternalFlash::kSize), Result::OutOfRange);
    EXPECT_EQ(flash.program(kPage1 + 2, word), Result::OutOfRange);
    EXPECT_EQ(flash.program(InternalFlash::kBase - 4, word), Result::OutOfRange);
    EXPECT_EQ(flash.read(InternalFlash::kBase + InternalFlash::kSize, {&byte, 1}), Result::OutOfRange);
}

TEST(InternalFlashModel, TheStateFolderKeepsEveryWordAsProgrammed) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    auto folder = std::filesystem::temp_directory_path() / ("internal-flash-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    sim::board::set_state_folder(folder);
    {
        // The folder must be set before the flash is constructed, since the file already has its
        // full size here, before any word is programmed.
        InternalFlash flash;
        EXPECT_EQ(std::filesystem::file_size(folder / InternalFlash::kStateFile), InternalFlash::kSize);
        const uint32_t words[] = {1, 2, 3};
        ASSERT_EQ(flash.program(kPage1, words), Result::Ok);
    }
    {
        // A new object over the same folder stands for a restart, so what it reads can only come
        // from the file. Word 3 was not programmed and is still erased.
        InternalFlash flash;
        EXPECT_EQ(word_at(flash, kPage1 + 8), 3u);
        EXPECT_EQ(word_at(flash, kPage1 + 12), 0xFFFFFFFFu);
    }
    // The folder is a global setting, so it is cleared before the directory is deleted; otherwise
    // later tests would use a path that is gone.
    sim::board::set_state_folder({});
    std::filesystem::remove_all(folder);
}

TEST(InternalFlashModel, APowerCutStopsBetweenTwoWordsUntilTheChipResets) {
    InternalFlash flash;
    bool heard = false;
    flash.on_power_cut([&] { heard = true; });
    // Two words are allowed: 1 and 2 are stored, then the power goes before 3, which leaves that
    // word erased.
    flash.cut_power_after(2);
    const uint32_t words[] = {1, 2, 3, 4};
    EXPECT_EQ(flash.program(kPage1, words), Result::PoweredOff);
    EXPECT_TRUE(heard);
    EXPECT_FALSE(flash.powered());
    EXPECT_EQ(flash.erase_page(kPage1), Result::PoweredOff);
    // The power comes back with the reset the cut asked for.
    sim::cpu::step();
    flash.reset();
    EXPECT_EQ(word_at(flash, kPage1 + 4), 2u);
    EXPECT_EQ(word_at(flash, kPage1 + 8), 0xFFFFFFFFu);
    // The count covers the words actually stored, not the four requested, and it survives the
    // reset.
    EXPECT_EQ(flash.programmed_words(), 2u);
    // Continues with the words 3 and 4 where the cut fell. The space is still erased, so they can
    // be programmed without erasing the page.
    EXPECT_EQ(flash.program(kPage1 + 8, {words + 2, 2}), Result::Ok);
}

}  // namespace
