// The bond record: its stored object, address resolution from it, and the
// log lines that describe it without ever showing a key.
#include <cstring>

#include "np.h"
#include "worker_fixture.h"

namespace ble_worker_test {
namespace {

using BleSecurity = BleWorkerTest;

// A bond as a pairing leaves it, with every key byte recognisable.
BleSecurityData bond() {
    // Zeroed first, because the tests compare and store the record as raw bytes: a field not set
    // below must have the same value in every copy.
    BleSecurityData sec{};
    const uint8_t identity[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    memcpy(sec.irk.dev_addr, identity, 6);
    // Each of the four keys gets a fill byte of its own, 5A, 6B, 7C and 8D, none of which occurs
    // in the addresses, identifiers or random values. A log search for one of them can therefore
    // only hit that key.
    memset(sec.irk.local_irk, 0x5A, 16);
    memset(sec.irk.remote_irk, 0x6B, 16);
    sec.irk.remote_ediv = 0x1234;
    memset(sec.irk.remote_rand, 0x21, 16);
    memset(sec.irk.remote_ltk, 0x7C, 16);
    sec.irk.Identity_addr_type = 0;
    memcpy(sec.irk.Identity_addr, identity, 6);
    memcpy(sec.ltk.dev_addr, identity, 6);
    sec.ltk.enabled = 1;
    sec.ltk.localediv = 0xBEEF;
    memset(sec.ltk.localrand, 0x42, 8);
    memset(sec.ltk.localltk, 0x8D, 16);
    return sec;
}

std::string repeated(const std::string& text, size_t times) {
    std::string out;
    for(size_t i = 0; i < times; i++) out += text;
    return out;
}

// The record's memory as it stands, which is also the form it is stored in. Adding, removing or
// reordering a field changes the stored object.
Bytes bytes_of(const BleSecurityData& sec) {
    const auto* begin = reinterpret_cast<const uint8_t*>(&sec);
    return Bytes(begin, begin + sizeof(sec));
}

TEST_F(BleSecurity, TheRecordIsStoredAsItsHundredAndSixteenBytesAndLoadsBack) {
    run([&] {
        BleSecurityData* sec = ble_security_alloc();
        *sec = bond();
        ASSERT_TRUE(ble_security_save_data(sec));
        EXPECT_EQ(stored_bond(), bytes_of(bond()));
        // A second record, so that the comparison sees what came from the store and not what the
        // first one still holds.
        BleSecurityData* loaded = ble_security_alloc();
        EXPECT_TRUE(ble_security_load_data(loaded));
        EXPECT_EQ(bytes_of(*loaded), bytes_of(bond()));
        EXPECT_TRUE(ble_security_init(loaded));
        EXPECT_EQ(log_count("RPA init done"), 1u);
    });
}

TEST_F(BleSecurity, AStoredObjectOfAnotherSizeIsNoBond) {
    run([&] {
        // A well-formed bond has 116 bytes. One of 100 must be rejected as a whole: the record
        // stays zero, with no part of the stored bytes copied in.
        store_bond(Bytes(100, 0x5A));
        BleSecurityData* sec = ble_security_alloc();
        EXPECT_FALSE(ble_security_init(sec));
        EXPECT_EQ(log_count("Wrong entity size 100 != 116"), 1u);
        EXPECT_EQ(bytes_of(*sec), Bytes(116, 0));
    });
}

TEST_F(BleSecurity, NothingStoredIsMissingAndNoBond) {
    run([&] {
        BleSecurityData* sec = ble_security_alloc();
        EXPECT_FALSE(ble_security_load_data(sec));
        EXPECT_EQ(log_count("Security data missing"), 1u);
    });
}

TEST_F(BleSecurity, ARecordWithoutLocalIrkTouchesNoResolvingList) {
    run([&] {
        BleSecurityData record = bond();
        // Only the local IRK is cleared and the rest of the bond stays valid, so this alone must
        // stop the initialisation, before it asks the controller for the resolving list.
        memset(record.irk.local_irk, 0, 16);
        store_bond(bytes_of(record));
        BleSecurityData* sec = ble_security_alloc();
        EXPECT_FALSE(ble_security_init(sec));
        EXPECT_EQ(log_count("IRK not present"), 1u);
        EXPECT_EQ(log_count("Resolving list size"), 0u);
    });
}

TEST_F(BleSecurity, DeletingWhenNothingIsStoredAnswersTheStoresResultAndStillZeroesTheRecord) {
    run([&] {
        BleSecurityData* sec = ble_security_alloc();
        *sec = bond();
        // The return value tells whether the store deleted something, not whether the record was
        // cleared. The record is zeroed in both cases, so no key stays in memory after a delete
        // that found nothing.
        EXPECT_FALSE(ble_security_delete_data(sec));
        EXPECT_EQ(bytes_of(*sec), Bytes(116, 0));
        store_bond(bytes_of(bond()));
        *sec = bond();
        EXPECT_TRUE(ble_security_delete_data(sec));
        EXPECT_FALSE(stored_bond().has_value());
    });
}

TEST_F(BleSecurity, TheLogShowsAddressesAndIdentifiersButNoKey) {
    run([&] {
        BleSecurityData* sec = ble_security_alloc();
        *sec = bond();
        ble_security_log_keys(sec);
        // Each section is expected as one piece of text, so a reordered field or a changed line
        // end fails here. The trailing space after each address and random value is part of the
        // format.
        EXPECT_EQ(log_count("Privacy:\r\nDev addr type: 00\r\nDev addr: 11 22 33 44 55 66 \r\nIdentity addr type: 00"
                            "\r\nIdentity addr: 11 22 33 44 55 66 \r\nRemote Rand: " +
                            repeated("21 ", 16)),
                  1u);
        EXPECT_EQ(log_count("Pairing:\r\nEncryption: 01, sc: 00 addr type: 00\r\nDev addr: 11 22 33 44 55 66 "
                            "\r\nLocal EDIV: BEEF\r\nLocal Rand: " + repeated("42 ", 8)),
                  1u);
        // Searches for pairs, both spaced and run together, because a dump could be printed either
        // way and a single byte might turn up by chance in other text.
        for(const char* key : {"5A 5A", "6B 6B", "7C 7C", "8D 8D", "5A5A", "6B6B", "7C7C", "8D8D"}) {
            EXPECT_EQ(log_count(key), 0u) << key;
        }
    });
}

// `call` names the platform function to fail once and `logged` is the text that failure must leave
// in the log.
struct RpaFailure {
    const char* call;
    const char* logged;
};

class BleSecurityRpaFailures : public BleWorkerTest, public ::testing::WithParamInterface<RpaFailure> {};

// Each failure leaves the device without resolution, and so without a usable bond.
TEST_P(BleSecurityRpaFailures, AreLoggedAndReportedFalse) {
    run([&] {
        // The bond is complete and valid, so initialisation gets past loading and the IRK check,
        // and the injected failure is the only reason for it to return false.
        store_bond(bytes_of(bond()));
        sim::np::fail_next(GetParam().call, RSI_BLE_ERROR_INVALID_PARAMETER);
        BleSecurityData* sec = ble_security_alloc();
        EXPECT_FALSE(ble_security_init(sec));
        EXPECT_EQ(log_count(GetParam().logged), 1u);
    });
}

// Only the named call fails, so the steps before it must have succeeded. The status is the same
// 0x4E12 in each case, but the messages print it in different widths and cases, so each text is
// matched exactly.
INSTANTIATE_TEST_SUITE_P(
    EachStep, BleSecurityRpaFailures,
    ::testing::Values(RpaFailure{"rsi_ble_set_local_irk_value", "Failed to set IRK: 00004E12"},
                      RpaFailure{"rsi_ble_get_resolving_list_size", "Failed to get resolving list size: 0x00004e12"},
                      RpaFailure{"rsi_ble_resolvlist", "rsi_ble_resolvlist status: 0x00004e12"},
                      RpaFailure{"rsi_ble_set_addr_resolution_enable", "line 247 -> status: 0x4e12"},
                      RpaFailure{"rsi_ble_set_privacy_mode", "line 255 -> status: 0x4e12"}));

TEST_F(BleSecurity, DisablingReportsEachFailureInItsWords) {
    run([&] {
        // Disabling has two steps that can fail: switching address resolution off and clearing the
        // resolving list. An injected failure is used up by one call, so the second attempt gets
        // past the first step and the third succeeds.
        sim::np::fail_next("rsi_ble_set_addr_resolution_enable", RSI_BLE_ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(ble_security_rpa_disable());
        EXPECT_EQ(log_count("line 270 -> status: 0x4e12"), 1u);
        sim::np::fail_next("rsi_ble_resolvlist", RSI_BLE_ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(ble_security_rpa_disable());
        EXPECT_EQ(log_count("Unable to clear resolvlist 00004E12"), 1u);
        EXPECT_TRUE(ble_security_rpa_disable());
        EXPECT_EQ(log_count("RPA disabled"), 1u);
    });
}

}  // namespace
}  // namespace ble_worker_test
