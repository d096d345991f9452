// The key store on the common flash: records, their checks, damage it meets
// and refuses, its writers from several threads, and what it derives from
// stored keys (the CSR checked by OpenSSL).
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "core_fixture.h"
#include "crypto_fixture.h"
#include "nimo/core/thread.h"
#include "nimo_hal/crypto.h"
#include "nimo_hal/crypto_storage.h"
#include "security.h"
#include "sl_si91x_common_flash.h"

namespace {

using KeyStore = crypto_test::CryptoFixture;

// Builds a record in memory and leaves the flash alone. The caller owns it and must release it
// with nimo_hal_crypto_storage_free. `size` is not checked here, so it must fit the record's data
// buffer; the largest size these tests store is 996.
NimoHalCryptoKey* record(NimoHalCryptoPartition partition, NimoHalCryptoKeyType type, uint32_t id, uint16_t size,
                         uint8_t fill, uint32_t flags = 0) {
    NimoHalCryptoKey* key = nimo_hal_crypto_storage_alloc(partition);
    key->header.type = type;
    key->header.id = id;
    key->header.flags = flags;
    key->header.size = size;
    std::memset(key->data, fill, size);
    return key;
}

// Writes one record and frees it whatever the outcome, so callers have just the status to look at.
NimoHalCryptoStatus store(NimoHalCryptoPartition partition, NimoHalCryptoKeyType type, uint32_t id, uint16_t size,
                          uint8_t fill, uint32_t flags = 0) {
    NimoHalCryptoKey* key = record(partition, type, id, size, fill, flags);
    NimoHalCryptoStatus status = nimo_hal_crypto_storage_write(key);
    nimo_hal_crypto_storage_free(key);
    return status;
}

// Looks a record up by partition, type and id. The header is copied out before the record is freed
// and whatever the status says, so its content means something only after Ok.
NimoHalCryptoStatus fetch(NimoHalCryptoPartition partition, NimoHalCryptoKeyType type, uint32_t id,
                          NimoHalCryptoKeyHeader* header = nullptr) {
    NimoHalCryptoKey* key = nimo_hal_crypto_storage_alloc(partition);
    NimoHalCryptoStatus status = nimo_hal_crypto_storage_read(key, type, id);
    if(header) *header = key->header;
    nimo_hal_crypto_storage_free(key);
    return status;
}

// Puts raw bytes on the flash behind the store's back. The last argument, 0, means program; the
// erase calls pass 1. ASSERT_EQ leaves this helper only, so the calling test goes on after a
// failure.
void program(uint32_t address, const void* bytes, size_t size) {
    ASSERT_EQ(sl_si91x_command_to_write_common_flash(address, static_cast<const uint8_t*>(bytes),
                                                     static_cast<uint32_t>(size), 0),
              SL_STATUS_OK);
}

TEST_F(KeyStore, RecordsReadBackAndKeepTheirFormatOnFlash) {
    run([] {
        ASSERT_EQ(store(NimoHalCryptoPartitionMain, NimoHalCryptoKeyTypeAes128, 7, 16, 0xAB), NimoHalCryptoStatusOk);
        NimoHalCryptoKey* key = nimo_hal_crypto_storage_alloc(NimoHalCryptoPartitionMain);
        ASSERT_EQ(nimo_hal_crypto_storage_read(key, NimoHalCryptoKeyTypeAes128, 7), NimoHalCryptoStatusOk);
        // The Main partition starts at flash address 0, and this is its first record.
        EXPECT_EQ(key->address, 0u);
        EXPECT_EQ(key->header.size, 16);
        EXPECT_EQ(key->data[15], 0xAB);
        // Buffer bytes past the record's size read as zero.
        EXPECT_EQ(key->data[16], 0);
        nimo_hal_crypto_storage_free(key);
    });
    const std::vector<uint8_t> flash = KeyStore::flash();
    // Fields are little-endian: the magic, two bytes left erased, the size 16, then type 0, flags
    // 0 and id 7 as 32-bit words, and one more erased word. The comparison stops at byte 24, so
    // the header's last four bytes are left out.
    const uint8_t header[24] = {0x4C, 0x44, 0x52, 0x56, 0xFF, 0xFF, 16, 0, 0, 0, 0, 0,
                                0,    0,    0,    0,    7,    0,    0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(flash.data(), header, 24), 0);
    // Data starts right after the 28-byte header, so 16 bytes of it end at offset 44.
    EXPECT_EQ(flash[28], 0xAB);
    EXPECT_EQ(flash[44], 0xFF);  // the free space after the record
}

TEST_F(KeyStore, DuplicatesAreRefusedPerPartition) {
    run([] {
        ASSERT_EQ(store(NimoHalCryptoPartitionMain, NimoHalCryptoKeyTypeEcdsaPriv256, 0x10, 32, 1),
                  NimoHalCryptoStatusOk);
        const std::vector<uint8_t> before = KeyStore::flash();
        // The fill differs from the first record's, so type and id alone make a duplicate. The
        // flash must stay byte for byte the same after the refusal.
        EXPECT_EQ(store(NimoHalCryptoPartitionMain, NimoHalCryptoKeyTypeEcdsaPriv256, 0x10, 32, 2),
                  NimoHalCryptoStatusDuplicate);
        EXPECT_EQ(KeyStore::flash(), before);
        EXPECT_EQ(store(NimoHalCryptoPartitionUser, NimoHalCryptoKeyTypeEcdsaPriv256, 0x10, 32, 2),
                  NimoHalCryptoStatusOk);
    });
}

TEST_F(KeyStore, AWrappedKeyIsStoredInWholeBlocksAndNotInTheClear) {
    run([] {
        ASSERT_EQ(store(NimoHalCryptoPartitionMain, NimoHalCryptoKeyTypeEcdsaPriv224, 1, 28, 0x5A,
                        NimoHalCryptoKeyFlagWrap),
                  NimoHalCryptoStatusOk);
        NimoHalCryptoKeyHeader header{};
        ASSERT_EQ(fetch(NimoHalCryptoPartitionMain, NimoHalCryptoKeyTypeEcdsaPriv224, 1, &header),
                  NimoHalCryptoStatusOk);
        // 28 bytes are rounded up to two 16-byte cipher blocks, and the header records the stored
        // size, not the one passed in.
        EXPECT_EQ(header.size, 32);
        EXPECT_EQ(header.flags, 1u);
    });
    const std::vector<uint8_t> flash = KeyStore::flash();
    // In the clear, 28 of these 32 bytes would be 0x5A. Ciphertext can hit that value by chance,
    // about once in 256 bytes, so up to three matches are allowed.
    EXPECT_EQ(std::count(flash.begin() + 28, flash.begin() + 60, 0x5A) < 4, true);
}

TEST_F(KeyStore, AFlippedDataByteIsACrcError) {
    run([] {
        // The data is all 0xFF because programming flash can clear bits but not set them; 0xFF to
        // 0xFE clears one bit without an erase.
        ASSERT_EQ(store(NimoHalCryptoPartitionUser, NimoHalCryptoKeyTypeHmacSha1, 1, 20, 0xFF), NimoHalCryptoStatusOk);
        const uint8_t flipped = 0xFE;
        // 0x4000 is where the User partition starts, so this address is the record's fourth data
        // byte, behind the 28-byte header.
        program(0x4000 + 28 + 3, &flipped, 1);
        EXPECT_EQ(fetch(NimoHalCryptoPartitionUser, NimoHalCryptoKeyTypeHmacSha1, 1), NimoHalCryptoStatusErrorCrc);
    });
}

TEST_F(KeyStore, IterationWalksThePartitionAndEndsWithNotFound) {
    run([] {
        NimoHalCryptoKey* key = nimo_hal_crypto_storage_alloc(NimoHalCryptoPartitionUser);
        EXPECT_EQ(nimo_hal_crypto_storage_get_next_key(key), NimoHalCryptoStatusNotFound);
        ASSERT_EQ(store(NimoHalCryptoPartitionUser, NimoHalCryptoKeyTypeAes128, 1, 16, 1), NimoHalCryptoStatusOk);
        ASSERT_EQ(store(NimoHalCryptoPartitionUser, NimoHalCryptoKeyTypeAes256, 2, 32, 2), NimoHalCryptoStatusOk);
        // The record's address is the walk's cursor. Setting it to NONE starts again from the
        // beginning of the partition.
        key->address = NIMO_HAL_CRYPTO_KEY_ADDRESS_NONE;
        ASSERT_EQ(nimo_hal_crypto_storage_get_next_key(key), NimoHalCryptoStatusOk);
        EXPECT_EQ(key->header.id, 1u);
        ASSERT_EQ(nimo_hal_crypto_storage_get_next_key(key), NimoHalCryptoStatusOk);
        EXPECT_EQ(key->header.id, 2u);
        // The second record follows the first one's header and 16 data bytes directly: 0x4000 + 44
        // = 0x402C.
        EXPECT_EQ(key->address, 0x4000u + 28 + 16);
        EXPECT_EQ(nimo_hal_crypto_storage_get_next_key(key), NimoHalCryptoStatusNotFound);
        nimo_hal_crypto_storage_free(key);
    });
}

TEST_F(KeyStore, ARecordThatWouldPassThePartitionsEndIsRefused) {
    run([] {
        // The User partition's 4096 bytes: three records of 28 + 996 bytes, one of 28 + 900, then 96 bytes.
        for(uint32_t id = 0; id < 3; id++) {
            ASSERT_EQ(store(NimoHalCryptoPartitionUser, NimoHalCryptoKeyTypeMatterSetup, id, 996, 1),
                      NimoHalCryptoStatusOk);
        }
        ASSERT_EQ(store(NimoHalCryptoPartitionUser, NimoHalCryptoKeyTypeMatterSetup, 3, 900, 1), NimoHalCryptoStatusOk);
        // 28 + 69 is 97 bytes, one more than the 96 that are left. The next write, 28 + 68, fills
        // the partition to its last byte.
        EXPECT_EQ(store(NimoHalCryptoPartitionUser, NimoHalCryptoKeyTypeMatterSetup, 9, 69, 1),
                  NimoHalCryptoStatusStorageFull);
        EXPECT_EQ(store(NimoHalCryptoPartitionUser, NimoHalCryptoKeyTypeMatterSetup, 9, 68, 1), NimoHalCryptoStatusOk);
        // Even a record without data needs 28 bytes for its header, and none are left.
        EXPECT_EQ(store(NimoHalCryptoPartitionUser, NimoHalCryptoKeyTypeMatterSetup, 10, 0, 1),
                  NimoHalCryptoStatusStorageFull);
        // A full partition has no erased space to mark its end, so the scan must stop at the
        // boundary and report NotFound, not a failure.
        EXPECT_EQ(fetch(NimoHalCryptoPartitionUser, NimoHalCryptoKeyTypeMatterSetup, 10), NimoHalCryptoStatusNotFound);
    });
}

struct DamageCase {
    const char* what;
    NimoHalCryptoKeyHeader header;
};

// Headers no write of the store makes: each ends the walk, nothing is copied
// beyond the record buffer or the partition, and the device goes on.
TEST_F(KeyStore, DamagedHeadersEndTheScanWithoutHalting) {
    // In the first case the magic's low half is still erased. In the second the size is one byte
    // above the 996 that fit the buffer. In the third the size is allowed, but the record would
    // run over the partition's end.
    const DamageCase cases[] = {
        {"interrupted write", {0x5652FFFF, 0xFFFF, 0xFFFF, NimoHalCryptoKeyTypeNone, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                               0xFFFFFFFF}},
        {"size above the buffer", {NIMO_HAL_CRYPTO_KEY_MAGIC, 0xFFFF, 997, NimoHalCryptoKeyTypeAes128, 0, 1, 0xFFFFFFFF, 0}},
        {"past the partition", {NIMO_HAL_CRYPTO_KEY_MAGIC, 0xFFFF, 996, NimoHalCryptoKeyTypeAes128, 0, 1, 0xFFFFFFFF, 0}},
    };
    for(const DamageCase& damage : cases) {
        SCOPED_TRACE(damage.what);
        run([&] {
            // The fixture erases the flash once per test, not once per run, so each case has to
            // clear the damage of the one before.
            ASSERT_EQ(sl_si91x_command_to_write_common_flash(0, nullptr, SL_SI91X_COMMON_FLASH_SIZE, 1), SL_STATUS_OK);
            // The last one sits within 100 bytes of the User partition's end, behind records of no data.
            uint32_t address = 0x4000;
            if(std::string(damage.what) == "past the partition") {
                // (4096 - 100) / 28 rounds down to 142 headers, or 3976 bytes. That leaves 120
                // bytes, far fewer than the 28 + 996 the damaged header claims.
                address += (0x1000 - 100) / 28 * 28;
                NimoHalCryptoKeyHeader filler{NIMO_HAL_CRYPTO_KEY_MAGIC, 0xFFFF, 0, NimoHalCryptoKeyTypeAes128, 0, 0,
                                              0xFFFFFFFF, 0};
                for(uint32_t at = 0x4000; at < address; at += 28) {
                    // The ids start at 100 + 0x4000 and differ from each other, so no filler
                    // matches the ids 1 and 5 used below.
                    filler.id = 100 + at;
                    program(at, &filler, 28);
                }
            }
            program(address, &damage.header, sizeof(damage.header));
            // Fail and not NotFound: behind a damaged header the store cannot tell whether the
            // record exists.
            EXPECT_EQ(fetch(NimoHalCryptoPartitionUser, NimoHalCryptoKeyTypeAes128, 1), NimoHalCryptoStatusFail);
            // Writing is refused as well, since the scan cannot get past the damage to find free
            // space.
            EXPECT_EQ(store(NimoHalCryptoPartitionUser, NimoHalCryptoKeyTypeAes256, 5, 32, 1), NimoHalCryptoStatusFail);
            NimoHalCryptoKey* key = nimo_hal_crypto_storage_alloc(NimoHalCryptoPartitionUser);
            NimoHalCryptoStatus status = NimoHalCryptoStatusOk;
            while(status == NimoHalCryptoStatusOk) status = nimo_hal_crypto_storage_get_next_key(key);
            EXPECT_EQ(status, NimoHalCryptoStatusFail);
            nimo_hal_crypto_storage_free(key);
            // The Main partition is untouched by it.
            EXPECT_EQ(store(NimoHalCryptoPartitionMain, NimoHalCryptoKeyTypeAes256, 5, 32, 1), NimoHalCryptoStatusOk);
        });
    }
}

// Two threads write at once: each must take a slot of its own.
TEST_F(KeyStore, WritersFromSeveralThreadsNeverShareAFreeSlot) {
    run([] {
        auto writer = [](void* context) -> int32_t {
            // The context pointer carries the id itself, not an address, so nothing has to outlive
            // the loop that starts the threads.
            auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
            return store(NimoHalCryptoPartitionMain, NimoHalCryptoKeyTypeAes256, id, 32, static_cast<uint8_t>(id));
        };
        NimoThread* threads[3];
        for(uintptr_t i = 0; i < 3; i++) {
            threads[i] = nimo_thread_alloc_ex("Writer", 4096, writer, reinterpret_cast<void*>(i + 1));
            nimo_thread_start(threads[i]);
        }
        // All three writers must be finished before the reads below, and a thread is freed only
        // after its join.
        for(NimoThread* thread : threads) {
            nimo_thread_join(thread);
            nimo_thread_free(thread);
        }
        for(uint32_t id = 1; id <= 3; id++) {
            // If two writers took the same slot, at least one id would be missing or its data
            // would fail the CRC. Ok for all three rules that out.
            EXPECT_EQ(fetch(NimoHalCryptoPartitionMain, NimoHalCryptoKeyTypeAes256, id), NimoHalCryptoStatusOk) << id;
        }
    });
}

TEST_F(KeyStore, RandomNumbersRetryWhileTheGeneratorGathersEntropy) {
    run([] {
        uint8_t buffer[1024] = {};
        // The two counts sit on either side of the retry limit: nine busy answers must still end
        // in success, ten must end in failure. The second request is for a single byte, so its
        // failure has nothing to do with length.
        sim::np::trng_busy_for(9);
        EXPECT_EQ(nimo_hal_crypto_storage_gen_random_buf(buffer, sizeof(buffer)), NimoHalCryptoStatusOk);
        sim::np::trng_busy_for(10);
        EXPECT_EQ(nimo_hal_crypto_storage_gen_random_buf(buffer, 1), NimoHalCryptoStatusFail);
    });
}

// OpenSSL reads the stored CSR and checks its signature with the stored public key.
TEST_F(KeyStore, ThePublicKeyAndTheCsrComeFromTheStoredKey) {
    // Declared outside the run so that the bytes outlive it; the OpenSSL checks follow after the
    // simulated chip has finished.
    std::vector<uint8_t> point, csr;
    run([&] {
        NimoHalCryptoKey* key = record(NimoHalCryptoPartitionMain, NimoHalCryptoKeyTypeEcdsaPriv256, 0x20, 32, 0);
        // Random bytes serve as the private scalar. A value outside the valid range for P-256 has
        // a chance of about one in 2^32.
        ASSERT_EQ(nimo_hal_crypto_storage_gen_random_buf(key->data, 32), NimoHalCryptoStatusOk);
        // Both derivations take the private key from this record in memory; the test itself makes
        // no call to write it.
        ASSERT_EQ(nimo_hal_crypto_storage_gen_asymmetric_pub_key(key), NimoHalCryptoStatusOk);
        ASSERT_EQ(nimo_hal_crypto_storage_gen_csr_der_ecdsa256(key, "CN=Desk light 7, O=Tessarin, C=NL"),
                  NimoHalCryptoStatusOk);
        nimo_hal_crypto_storage_free(key);
        // The public key and the CSR are stored under the private key's id, 0x20, so the type is
        // what tells them apart.
        for(auto [type, out] : {std::pair{NimoHalCryptoKeyTypeEcdsaPub256, &point},
                                std::pair{NimoHalCryptoKeyTypeCsrDerEcdsa256, &csr}}) {
            NimoHalCryptoKey* stored = nimo_hal_crypto_storage_alloc(NimoHalCryptoPartitionMain);
            ASSERT_EQ(nimo_hal_crypto_storage_read(stored, type, 0x20), NimoHalCryptoStatusOk);
            // The bytes belong to the record, so they are copied before it is freed.
            out->assign(stored->data, stored->data + stored->header.size);
            nimo_hal_crypto_storage_free(stored);
        }
    });
    ASSERT_EQ(point.size(), 65u);
    const uint8_t* der = csr.data();
    // d2i_X509_REQ moves the pointer it is given past the parsed data, so it gets `der` and not
    // the vector's own pointer.
    X509_REQ* request = d2i_X509_REQ(nullptr, &der, static_cast<long>(csr.size()));
    ASSERT_NE(request, nullptr);
    // A get0 call lends the key without passing on ownership: it must not be freed, and it is
    // valid only until X509_REQ_free.
    EVP_PKEY* key = X509_REQ_get0_pubkey(request);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(X509_REQ_verify(request, key), 1);
    size_t length = 0;
    // The first call has no buffer and just reports the length; the second fills a vector of that
    // size.
    EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", nullptr, 0, &length);
    std::vector<uint8_t> encoded(length);
    EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", encoded.data(), encoded.size(), &length);
    // Ties the CSR to the stored public key: the signature check above shows only that the request
    // agrees with the key inside it.
    EXPECT_EQ(encoded, point);
    char subject[256] = {};
    X509_NAME_oneline(X509_REQ_get_subject_name(request), subject, sizeof(subject));
    // X509_NAME_oneline puts a slash before each part, so the comma-separated input comes back in
    // this form, with the order of its parts kept.
    EXPECT_STREQ(subject, "/CN=Desk light 7/O=Tessarin/C=NL");
    X509_REQ_free(request);
}

}  // namespace
