// The key store's channel records as the host writes and reads them.
#include <gtest/gtest.h>

#include <vector>

#include "crypto_backup.h"
#include "tls_crypto.h"

namespace tessarin::host {
namespace {

TEST(TlsCryptoRecords, RequestsAreByteExactAndResponsesBounded) {
    const std::vector<uint8_t> data{0xAA, 0xBB};
    std::vector<uint8_t> request = tls_crypto::sign_request(5, data);
    // The request has a fixed size whatever the data: 4 bytes of type, 1 of slot, 4 of data size
    // and room for 256 data bytes make 265.
    ASSERT_EQ(request.size(), 265u);
    EXPECT_EQ((std::vector<uint8_t>(request.begin(), request.begin() + 11)),
              (std::vector<uint8_t>{0, 0, 0, 0, 5, 2, 0, 0, 0, 0xAA, 0xBB}));

    std::vector<uint8_t> response(265, 0);
    response[0] = 1;
    response[4] = 5;
    response[5] = 3;
    response[9] = 0x30;
    auto signature = tls_crypto::decode_response(response);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->slot, 5);
    EXPECT_EQ(signature->der, (std::vector<uint8_t>{0x30, 0, 0}));
    // Byte 6 is the second byte of the size, so the claim becomes 256 + 3 = 259, more than the 256
    // bytes of room.
    response[6] = 1;  // 259 bytes claimed
    EXPECT_FALSE(tls_crypto::decode_response(response));
    EXPECT_TRUE(tls_crypto::is_error(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(CryptoBackupRecords, EventsRoundTripAndOversizedOnesAreRefused) {
    crypto_backup::Event write{crypto_backup::Cmd::Write, 0x4E00, std::vector<uint8_t>(512, 0x5A)};
    std::vector<uint8_t> message = crypto_backup::encode(write);
    // 12 header bytes and 512 data bytes. The command, address and size take 4 bytes each, low
    // byte first, so 0x4E00 goes out as 0x00, 0x4E.
    ASSERT_EQ(message.size(), 524u);
    EXPECT_EQ((std::vector<uint8_t>(message.begin(), message.begin() + 12)),
              (std::vector<uint8_t>{1, 0, 0, 0, 0x00, 0x4E, 0, 0, 0x00, 0x02, 0, 0}));
    auto back = crypto_backup::decode(message);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->address, 0x4E00u);
    EXPECT_EQ(back->data, write.data);
    // The size turns from 0x0200 into 0x0300, past the 512 data bytes the message holds.
    message[9] = 0x03;  // 768 bytes claimed
    EXPECT_FALSE(crypto_backup::decode(message));
    message.pop_back();
    EXPECT_FALSE(crypto_backup::decode(message));
}

}  // namespace
}  // namespace tessarin::host
