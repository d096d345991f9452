// The crypto backup server: the whole key store out, back in, and wiped, as raw bytes.
#include <cstring>

#include "applications/system/crypto_backup/crypto_backup_server.h"
#include "key_store_fixture.h"
#include "nimo_hal/crypto_storage.h"
#include "security.h"

namespace key_store_test {
namespace {

using CryptoBackup = KeyStoreServices;

// 40 packets of 512 bytes make 20480 bytes (0x5000), the size of the whole store. A different
// store size needs a different count here.
constexpr size_t kPackets = 40;

// Builds a zero-filled event, so unused data bytes are 0. The copy is limited to the event's
// array, but data_size keeps the full length of the data passed in.
CryptoBackupEvent command(CryptoBackupCmd cmd, uint32_t address = 0, const Bytes& data = {}) {
    CryptoBackupEvent event{};
    event.cmd = cmd;
    event.address = address;
    event.data_size = static_cast<uint32_t>(data.size());
    if(!data.empty()) std::memcpy(event.data, data.data(), std::min(data.size(), sizeof(event.data)));
    return event;
}

// A wrong length is reported without stopping the test, so the copy is bounded by the shorter of
// the two sizes and any missing bytes stay 0.
CryptoBackupEvent event_of(const Bytes& payload) {
    CryptoBackupEvent event{};
    EXPECT_EQ(payload.size(), sizeof(event));
    std::memcpy(&event, payload.data(), std::min(payload.size(), sizeof(event)));
    return event;
}

// Fills the 32 key bytes with the id, for example 32 times 0x10 for id 0x10, so that two records
// differ in content as well as in header. The type must match the one read_record asks for.
void store_record(uint32_t id) {
    NimoHalCryptoKey* key = nimo_hal_crypto_storage_alloc(NimoHalCryptoPartitionMain);
    key->header.type = NimoHalCryptoKeyTypeEcdsaPriv256;
    key->header.id = id;
    key->header.size = 32;
    std::memset(key->data, static_cast<int>(id), 32);
    ASSERT_EQ(nimo_hal_crypto_storage_write(key), NimoHalCryptoStatusOk);
    nimo_hal_crypto_storage_free(key);
}

// Only the status matters to the callers: it tells whether the store finds the record after a wipe
// or a restore. The key buffer is freed before returning.
NimoHalCryptoStatus read_record(uint32_t id) {
    NimoHalCryptoKey* key = nimo_hal_crypto_storage_alloc(NimoHalCryptoPartitionMain);
    NimoHalCryptoStatus status = nimo_hal_crypto_storage_read(key, NimoHalCryptoKeyTypeEcdsaPriv256, id);
    nimo_hal_crypto_storage_free(key);
    return status;
}

// A backup is one Ask and 40 packets 10 ms apart; a wipe leaves nothing; restoring
// the packets gives the store back byte for byte.
TEST_F(CryptoBackup, BackupWipeAndRestoreGiveTheStoreBack) {
    run_services([&] {
        store_record(0x10);
        store_record(0x11);
        // A copy taken after both records are written and before any command is sent. The backup
        // and the restored flash are both compared with it.
        const std::vector<uint8_t> before = sim::np::common_flash();
        host_send(IntercomChannelIdCryptoBackup, bytes_of(command(CryptoBackupCmdRead)));
        ASSERT_TRUE(wait_for_payloads(IntercomChannelIdCryptoBackup, 1 + kPackets, 2000));
        const std::vector<Bytes> payloads = host_payloads(IntercomChannelIdCryptoBackup);
        EXPECT_EQ(event_of(payloads[0]).cmd, CryptoBackupCmdAsk);
        Bytes backup;
        for(size_t i = 1; i <= kPackets; i++) {
            CryptoBackupEvent packet = event_of(payloads[i]);
            EXPECT_EQ(packet.cmd, CryptoBackupCmdRead);
            EXPECT_EQ(packet.data_size, 512u);
            // Packets are joined in order of arrival, so equality with the flash also proves that
            // they came in ascending address order with none missing or repeated.
            backup.insert(backup.end(), packet.data, packet.data + 512);
        }
        EXPECT_EQ(backup, before);
        std::vector<uint64_t> times;
        for(const auto& frame : host.frames()) {
            if(frame.channel_id == IntercomChannelIdCryptoBackup) times.push_back(frame.at_ns);
        }
        // Entry 0 is the Ask and entry 1 the first packet, so the first gap measured is between
        // packets 1 and 2. Times are in nanoseconds: each gap must be at least 10 ms and under 15
        // ms.
        for(size_t i = 2; i < times.size(); i++) {
            EXPECT_GE(times[i] - times[i - 1], 10'000'000u) << i;
            EXPECT_LT(times[i] - times[i - 1], 15'000'000u) << i;
        }

        host_send(IntercomChannelIdCryptoBackup, bytes_of(command(CryptoBackupCmdUserDataWipe)));
        // Payloads accumulate over the run, so the wait counts from the start: 1 Ask and 40
        // packets, plus 1 answer to the wipe, make 42.
        ASSERT_TRUE(wait_for_payloads(IntercomChannelIdCryptoBackup, 2 + kPackets, 1000));
        EXPECT_EQ(event_of(host_payloads(IntercomChannelIdCryptoBackup).back()).cmd, CryptoBackupCmdAsk);
        EXPECT_EQ(sim::np::common_flash(), std::vector<uint8_t>(NIMO_HAL_CRYPTO_STORE_SIZE, 0xFF));
        // Besides the raw bytes, the storage functions must also stop finding the record.
        EXPECT_EQ(read_record(0x10), NimoHalCryptoStatusNotFound);

        // Sent back to back: the link's receive thread waits while each is handled.
        for(size_t i = 0; i < kPackets; i++) {
            Bytes packet(backup.begin() + static_cast<long>(i * 512), backup.begin() + static_cast<long>(i * 512 + 512));
            host_send(IntercomChannelIdCryptoBackup,
                      bytes_of(command(CryptoBackupCmdWrite, static_cast<uint32_t>(i * 512), packet)));
        }
        // Each write earns one answer, which brings the total to 82. The new answers start at
        // index 42, just after the wipe's.
        ASSERT_TRUE(wait_for_payloads(IntercomChannelIdCryptoBackup, 2 + 2 * kPackets, 3000));
        const std::vector<Bytes> answers = host_payloads(IntercomChannelIdCryptoBackup);
        for(size_t i = 2 + kPackets; i < answers.size(); i++) EXPECT_EQ(event_of(answers[i]).cmd, CryptoBackupCmdAsk);
        EXPECT_EQ(sim::np::common_flash(), before);
        EXPECT_EQ(read_record(0x11), NimoHalCryptoStatusOk);
    });
}

// Nothing is read beyond what came, nor written beyond the packet or the store.
TEST_F(CryptoBackup, InvalidCommandsAreRefusedAndTouchNothing) {
    struct Case {
        const char* what;
        Bytes payload;
        CryptoBackupCmd answer;
    };
    // data_size is raised to 513 afterwards because command() takes it from the data. The event
    // keeps its normal length and only the claimed size is one too large.
    CryptoBackupEvent oversized = command(CryptoBackupCmdWrite, 0, Bytes(512, 0));
    oversized.data_size = 513;
    Bytes short_write = bytes_of(command(CryptoBackupCmdWrite, 0, Bytes(512, 0)));
    short_write.resize(100);
    // Address 0x4F00 lies inside the store, but 512 bytes from there end at 0x5100, past 0x5000.
    // 0xFFFFFF00 plus 512 wraps in 32 bits to 0x100, which would pass a check on the sum alone.
    // The init command is accepted and answered with Ask, but must leave the flash unchanged too.
    const Case cases[] = {
        {"short", short_write, CryptoBackupCmdError},
        {"oversized", bytes_of(oversized), CryptoBackupCmdNack},
        {"past the store", bytes_of(command(CryptoBackupCmdWrite, 0x4F00, Bytes(512, 0))), CryptoBackupCmdNack},
        {"wrapping address", bytes_of(command(CryptoBackupCmdWrite, 0xFFFFFF00, Bytes(512, 0))), CryptoBackupCmdNack},
        {"unknown", bytes_of(command(CryptoBackupCmdMax)), CryptoBackupCmdError},
        {"init", bytes_of(command(CryptoBackupCmdNwpInit)), CryptoBackupCmdAsk},
    };
    run_services([&] {
        size_t answers = 0;
        for(const Case& c : cases) {
            SCOPED_TRACE(c.what);
            host_send(IntercomChannelIdCryptoBackup, c.payload);
            // The counter grows by one for each case, so every command must be answered before the
            // next is sent, and the last payload belongs to the current case.
            ASSERT_TRUE(wait_for_payloads(IntercomChannelIdCryptoBackup, ++answers, 1000));
            EXPECT_EQ(event_of(host_payloads(IntercomChannelIdCryptoBackup).back()).cmd, c.answer);
        }
        // The refused writes carry zeros, so any byte that reached the erased flash would show up
        // against 0xFF.
        EXPECT_EQ(sim::np::common_flash(), std::vector<uint8_t>(NIMO_HAL_CRYPTO_STORE_SIZE, 0xFF));
    });
}

}  // namespace
}  // namespace key_store_test
