// Data and counter objects: what each call answers, and what a restart keeps.
#include "nvm3_fixture.h"

namespace nvm3_test {

namespace {

// Needs 17 bits, so a store that cut keys to 16 would confuse it with key 1.
constexpr uint32_t kKey = 0x10001;

// The second write is shorter than the first, so a stale length or leftover bytes of the 116 would
// show. Key 7 holds an empty object, which is not the same as no object: after the restart it must
// read as zero bytes, not as missing.
TEST_F(Nvm3Test, DataObjectsAreCreatedReplacedAndKeptAcrossARestart) {
    boot([] {
        EXPECT_EQ(read(kKey), std::nullopt);
        ASSERT_EQ(write(kKey, pattern(116, 1)), ECODE_NVM3_OK);
        ASSERT_EQ(write(kKey, pattern(40, 2)), ECODE_NVM3_OK);
        ASSERT_EQ(write(7, {}), ECODE_NVM3_OK);
        // Neither 99 is a right answer, so the checks below fail if the call leaves an output
        // untouched.
        uint32_t type = 99;
        size_t length = 99;
        ASSERT_EQ(nvm3_getObjectInfo(nvm3_defaultHandle, kKey, &type, &length), ECODE_NVM3_OK);
        EXPECT_EQ(type, NVM3_OBJECTTYPE_DATA);
        EXPECT_EQ(length, 40u);
    });
    boot([] {
        EXPECT_EQ(read(kKey), pattern(40, 2));
        EXPECT_EQ(read(7), Bytes{});
    });
}

TEST_F(Nvm3Test, CountersCountAndKeepTheirKind) {
    boot([] {
        uint32_t value = 0;
        // Incrementing does not create a counter; it has to be written first.
        EXPECT_EQ(nvm3_incrementCounter(nvm3_defaultHandle, 9, &value), ECODE_NVM3_ERR_KEY_NOT_FOUND);
        // Starts two below the wrap: the first increment gives 0xFFFFFFFF, the second goes round
        // to 0 without an error. The second also passes no pointer for the new value, which is
        // allowed.
        ASSERT_EQ(nvm3_writeCounter(nvm3_defaultHandle, 9, 0xFFFFFFFE), ECODE_NVM3_OK);
        ASSERT_EQ(nvm3_incrementCounter(nvm3_defaultHandle, 9, &value), ECODE_NVM3_OK);
        EXPECT_EQ(value, 0xFFFFFFFFu);
        ASSERT_EQ(nvm3_incrementCounter(nvm3_defaultHandle, 9, nullptr), ECODE_NVM3_OK);
        EXPECT_EQ(counter(9), 0u);
        uint32_t type = 0;
        size_t length = 0;
        ASSERT_EQ(nvm3_getObjectInfo(nvm3_defaultHandle, 9, &type, &length), ECODE_NVM3_OK);
        EXPECT_EQ(type, NVM3_OBJECTTYPE_COUNTER);
        EXPECT_EQ(length, 4u);
        uint8_t byte = 0;
        EXPECT_EQ(nvm3_readData(nvm3_defaultHandle, 9, &byte, 1), ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA);
        ASSERT_EQ(write(10, pattern(3, 3)), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_readCounter(nvm3_defaultHandle, 10, &value), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER);
        EXPECT_EQ(nvm3_incrementCounter(nvm3_defaultHandle, 10, &value), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER);
        // Either kind replaces the other.
        ASSERT_EQ(nvm3_writeCounter(nvm3_defaultHandle, 10, 4), ECODE_NVM3_OK);
        // Keys 9 and 10 have now swapped kinds. The restart below checks that the newest object
        // decides the kind, not the first one found under the key.
        ASSERT_EQ(write(9, pattern(5, 5)), ECODE_NVM3_OK);
    });
    boot([] {
        EXPECT_EQ(counter(10), 4u);
        EXPECT_EQ(read(9), pattern(5, 5));
    });
}

// Deletion and erasure are checked across restarts, because a store that dropped an object only
// from memory would find it again in flash. Deleting a key twice answers the same as deleting one
// that never existed.
TEST_F(Nvm3Test, DeletedObjectsStayDeletedAndEraseAllTakesEverything) {
    boot([] {
        ASSERT_EQ(write(1, pattern(20, 1)), ECODE_NVM3_OK);
        ASSERT_EQ(nvm3_writeCounter(nvm3_defaultHandle, 2, 5), ECODE_NVM3_OK);
        ASSERT_EQ(write(3, pattern(20, 3)), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_deleteObject(nvm3_defaultHandle, 1), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_deleteObject(nvm3_defaultHandle, 2), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_deleteObject(nvm3_defaultHandle, 2), ECODE_NVM3_ERR_KEY_NOT_FOUND);
        EXPECT_EQ(nvm3_deleteObject(nvm3_defaultHandle, 4), ECODE_NVM3_ERR_KEY_NOT_FOUND);
    });
    boot([] {
        EXPECT_EQ(read(1), std::nullopt);
        EXPECT_EQ(counter(2), std::nullopt);
        EXPECT_EQ(read(3), pattern(20, 3));
        // A deleted key can be used again, and the new object must win over both the old data and
        // the record of its deletion.
        ASSERT_EQ(write(1, pattern(8, 9)), ECODE_NVM3_OK);
        EXPECT_EQ(read(1), pattern(8, 9));
        ASSERT_EQ(nvm3_eraseAll(nvm3_defaultHandle), ECODE_NVM3_OK);
        EXPECT_EQ(read(1), std::nullopt);
        EXPECT_EQ(read(3), std::nullopt);
    });
    boot([] {
        EXPECT_EQ(read(1), std::nullopt);
        EXPECT_EQ(read(3), std::nullopt);
        // After an erase the store has to be usable, not just empty.
        ASSERT_EQ(write(3, pattern(8, 4)), ECODE_NVM3_OK);
        EXPECT_EQ(read(3), pattern(8, 4));
    });
}

TEST_F(Nvm3Test, ReadsTakeAPrefixOrARangeWithinTheObject) {
    boot([] {
        const Bytes object = pattern(50, 7);
        ASSERT_EQ(write(kKey, object), ECODE_NVM3_OK);
        Bytes part(7);
        ASSERT_EQ(nvm3_readData(nvm3_defaultHandle, kKey, part.data(), part.size()), ECODE_NVM3_OK);
        EXPECT_EQ(part, Bytes(object.begin(), object.begin() + 7));
        // Offset 43 plus 7 is 50, the object's exact end, and is allowed. Further down, 44 plus 7
        // is 51, one byte past it, and is refused.
        ASSERT_EQ(nvm3_readPartialData(nvm3_defaultHandle, kKey, part.data(), 43, 7), ECODE_NVM3_OK);
        EXPECT_EQ(part, Bytes(object.begin() + 43, object.end()));
        ASSERT_EQ(nvm3_readPartialData(nvm3_defaultHandle, kKey, part.data(), 3, 5), ECODE_NVM3_OK);
        // This read filled five bytes of `part`; the last two still come from the read before, so
        // they are left out.
        EXPECT_EQ(Bytes(part.begin(), part.begin() + 5), Bytes(object.begin() + 3, object.begin() + 8));
        Bytes more(51);
        EXPECT_EQ(nvm3_readData(nvm3_defaultHandle, kKey, more.data(), 51), ECODE_NVM3_ERR_READ_DATA_SIZE);
        EXPECT_EQ(nvm3_readPartialData(nvm3_defaultHandle, kKey, part.data(), 44, 7), ECODE_NVM3_ERR_READ_DATA_SIZE);
        // An offset past the end is refused even for a length of zero, where no byte would be
        // read.
        EXPECT_EQ(nvm3_readPartialData(nvm3_defaultHandle, kKey, part.data(), 51, 0), ECODE_NVM3_ERR_READ_DATA_SIZE);
    });
}

// A page holds one object of the largest size with room to spare; the reserve page takes none.
TEST_F(Nvm3Test, ObjectsOfTheLargestSizeFitAPageEachAndOneByteMoreIsRefused) {
    boot([] {
        for(uint32_t key = 0; key < 4; key++) ASSERT_EQ(write(key, pattern(NVM3_MAX_OBJECT_SIZE, key)), ECODE_NVM3_OK);
        // Four objects of the largest size use up the room for objects of that size. The 2000-byte
        // write further down still succeeds, so a refused write leaves the store working and the
        // space left over in use.
        EXPECT_EQ(write(4, pattern(NVM3_MAX_OBJECT_SIZE, 4)), ECODE_NVM3_ERR_STORAGE_FULL);
        // The store has no room for this object either, yet the answer names the size: the length
        // is checked before the space.
        EXPECT_EQ(write(9, pattern(NVM3_MAX_OBJECT_SIZE + 1, 9)), ECODE_NVM3_ERR_WRITE_DATA_SIZE);
        EXPECT_EQ(read(9), std::nullopt);
        EXPECT_EQ(write(5, pattern(2000, 5)), ECODE_NVM3_OK);
    });
    boot([] {
        for(uint32_t key = 0; key < 4; key++) EXPECT_EQ(read(key), pattern(NVM3_MAX_OBJECT_SIZE, key)) << key;
        EXPECT_EQ(read(5), pattern(2000, 5));
    });
}

// A key beyond 20 bits is refused outright: taken modulo 2^20 it would reach another user's object.
TEST_F(Nvm3Test, KeysBeyondTwentyBitsAreRefusedByEveryCall) {
    boot([] {
        ASSERT_EQ(write(0x10001, pattern(4, 1)), ECODE_NVM3_OK);
        ASSERT_EQ(write(NVM3_KEY_MAX, pattern(4, 2)), ECODE_NVM3_OK);
        // Taken modulo 2^20, 0x110001 would become 0x10001, the object written above, and
        // 0xFFFFFFFF would become 0xFFFFF, the largest 20-bit key. 0x100000 is the first key out
        // of range.
        for(uint32_t key : {0x110001u, 0x100000u, 0xFFFFFFFFu}) {
            uint32_t value = 0;
            size_t length = 0;
            uint8_t byte = 0;
            EXPECT_EQ(write(key, pattern(4, 3)), ECODE_NVM3_ERR_KEY_INVALID);
            EXPECT_EQ(nvm3_writeCounter(nvm3_defaultHandle, key, 1), ECODE_NVM3_ERR_KEY_INVALID);
            EXPECT_EQ(nvm3_incrementCounter(nvm3_defaultHandle, key, &value), ECODE_NVM3_ERR_KEY_INVALID);
            EXPECT_EQ(nvm3_readCounter(nvm3_defaultHandle, key, &value), ECODE_NVM3_ERR_KEY_INVALID);
            EXPECT_EQ(nvm3_getObjectInfo(nvm3_defaultHandle, key, &value, &length), ECODE_NVM3_ERR_KEY_INVALID);
            EXPECT_EQ(nvm3_readData(nvm3_defaultHandle, key, &byte, 1), ECODE_NVM3_ERR_KEY_INVALID);
            EXPECT_EQ(nvm3_readPartialData(nvm3_defaultHandle, key, &byte, 0, 1), ECODE_NVM3_ERR_KEY_INVALID);
            EXPECT_EQ(nvm3_deleteObject(nvm3_defaultHandle, key), ECODE_NVM3_ERR_KEY_INVALID);
        }
        // The refused writes and deletes must not have touched the objects that the shortened keys
        // would reach.
        EXPECT_EQ(read(0x10001), pattern(4, 1));
        EXPECT_EQ(read(NVM3_KEY_MAX), pattern(4, 2));
    });
}

// Does without boot(), which would mount the store before the first call could be tried.
TEST_F(Nvm3Test, CallsBeforeTheStoreIsOpenedOrWithoutTheirPointersFail) {
    flash.reset();
    core_test::run([] {
        uint32_t value = 0;
        EXPECT_EQ(nvm3_readCounter(nvm3_defaultHandle, 1, &value), ECODE_NVM3_ERR_NOT_OPENED);
        EXPECT_EQ(nvm3_eraseAll(nvm3_defaultHandle), ECODE_NVM3_ERR_NOT_OPENED);
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        size_t length = 0;
        // The store is open by now, so these errors come from the pointers alone. Key 1 was never
        // written, and the answer is still not "key not found": the pointers are checked before
        // the key is looked up.
        EXPECT_EQ(nvm3_readCounter(nullptr, 1, &value), ECODE_NVM3_ERR_PARAMETER);
        EXPECT_EQ(nvm3_readCounter(nvm3_defaultHandle, 1, nullptr), ECODE_NVM3_ERR_PARAMETER);
        EXPECT_EQ(nvm3_getObjectInfo(nvm3_defaultHandle, 1, nullptr, &length), ECODE_NVM3_ERR_PARAMETER);
        EXPECT_EQ(nvm3_writeData(nvm3_defaultHandle, 1, nullptr, 1), ECODE_NVM3_ERR_PARAMETER);
        EXPECT_EQ(nvm3_readData(nvm3_defaultHandle, 1, nullptr, 1), ECODE_NVM3_ERR_PARAMETER);
    });
}

}  // namespace

}  // namespace nvm3_test
