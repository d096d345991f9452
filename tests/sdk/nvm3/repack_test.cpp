// Repacking: a store that fills keeps working under churn, a full store says
// so and keeps everything, and more objects than the cache holds are found.
#include "nvm3_fixture.h"

namespace nvm3_test {

namespace {

TEST_F(Nvm3Test, ChurnRepacksAndKeepsTheNewestOfEveryObject) {
    boot([] {
        ASSERT_EQ(write(100, pattern(3000, 100)), ECODE_NVM3_OK);
        ASSERT_EQ(nvm3_writeCounter(nvm3_defaultHandle, 101, 0), ECODE_NVM3_OK);
        for(uint32_t round = 0; round < 600; round++) {
            ASSERT_EQ(write(round % 3, pattern(100 + round % 200, round)), ECODE_NVM3_OK) << round;
            ASSERT_EQ(nvm3_incrementCounter(nvm3_defaultHandle, 101, nullptr), ECODE_NVM3_OK) << round;
            if(round % 50 == 0) {
                ASSERT_EQ(nvm3_deleteObject(nvm3_defaultHandle, round % 3), ECODE_NVM3_OK);
            }
        }
    });
    EXPECT_GT(flash.page_erases(), 10u);
    boot([] {
        for(uint32_t round = 597; round < 600; round++) EXPECT_EQ(read(round % 3), pattern(100 + round % 200, round));
        EXPECT_EQ(read(100), pattern(3000, 100));
        EXPECT_EQ(counter(101), 600u);
    });
}

TEST_F(Nvm3Test, AFullStoreAnswersFullAndKeepsItsObjects) {
    const size_t kSize = 1000;
    static uint32_t stored = 0;
    boot([&] {
        while(write(stored, pattern(kSize, stored)) == ECODE_NVM3_OK) stored++;
        EXPECT_EQ(write(stored, pattern(kSize, stored)), ECODE_NVM3_ERR_STORAGE_FULL);
        // Most of the region holds live data: one page is the repack's reserve.
        EXPECT_GT(stored * (kSize + 12), 3u * NVM3_DEFAULT_NVM_SIZE / 5) << stored;
        for(uint32_t key = 0; key < stored; key++) ASSERT_EQ(read(key), pattern(kSize, key)) << key;
        // Room made by deleting is found again by a repack.
        ASSERT_EQ(nvm3_deleteObject(nvm3_defaultHandle, 0), ECODE_NVM3_OK);
        ASSERT_EQ(nvm3_deleteObject(nvm3_defaultHandle, 1), ECODE_NVM3_OK);
        EXPECT_EQ(write(stored, pattern(kSize, stored)), ECODE_NVM3_OK);
    });
    boot([&] {
        EXPECT_EQ(read(0), std::nullopt);
        for(uint32_t key = 2; key <= stored; key++) EXPECT_EQ(read(key), pattern(kSize, key)) << key;
    });
}

TEST_F(Nvm3Test, MoreObjectsThanTheCacheHoldsAreFoundInFlash) {
    constexpr uint32_t kObjects = NVM3_DEFAULT_CACHE_SIZE + 100;
    boot([] {
        for(uint32_t key = 0; key < kObjects; key++) ASSERT_EQ(write(key, pattern(16, key)), ECODE_NVM3_OK);
        for(uint32_t key = 0; key < kObjects; key += 2) ASSERT_EQ(nvm3_deleteObject(nvm3_defaultHandle, key), ECODE_NVM3_OK);
        // Enough churn to repack pages holding uncached objects.
        for(uint32_t round = 0; round < 400; round++) ASSERT_EQ(write(kObjects + round % 2, pattern(200, round)), ECODE_NVM3_OK);
    });
    boot([] {
        for(uint32_t key = 0; key < kObjects; key++) {
            EXPECT_EQ(read(key), key % 2 ? std::optional<Bytes>(pattern(16, key)) : std::nullopt) << key;
        }
        EXPECT_EQ(read(kObjects + 1), pattern(200, 399));
    });
}

}  // namespace

}  // namespace nvm3_test
