// The "crypto" command as the terminal shows it.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>

#include "crypto_shell.h"
#include "nimo_hal/crypto_storage.h"

namespace {

using cli_commands_test::output_of;
using cli_test::ShellSession;

using CryptoCommand = crypto_test::CryptoShell;

// Looks for a fragment of the terminal text. The tests use it where the rest of the output is not
// pinned, such as the bytes of a generated key, and compare whole strings where every character is
// known.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// 64 hex digits make 32 bytes, which has to agree with the size argument 32 in the write commands
// below. Its first bytes, 00 11 22 33, are also the pattern searched for when checking that a
// secret is not printed.
const std::string kKey32 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST_F(CryptoCommand, ListOfAnErasedPartitionShowsOnlyTheHeader) {
    with_shell([](ShellSession& session) {
        EXPECT_EQ(output_of(session, "crypto list 0"), "\t<part>\t<type>\t<id>\r\nRET: 0\r\n");
    });
}

TEST_F(CryptoCommand, WriteTwiceIsADuplicate) {
    with_shell([](ShellSession& session) {
        // The arguments are partition 0, type 8, id 10, flags 0 and size 32, then the data. The id
        // is read as hexadecimal and the size as decimal: the listing below shows the id as
        // 0x00000010.
        const std::string line = "crypto write 0 8 10 0 32 " + kKey32;
        EXPECT_EQ(output_of(session, line), "Key 0:8:10 write SUCCESS\r\nRET: 0\r\n");
        EXPECT_EQ(output_of(session, line), "Key 0:8:10 write ERROR: Duplicate key\r\nRET: 1\r\n");
        // One row after two writes shows that the refused write added no second record.
        EXPECT_EQ(output_of(session, "crypto list 0"),
                  "\t<part>\t<type>\t<id>\r\nkey:\t0\t8\t0x00000010\r\nRET: 0\r\n");
    });
}

TEST_F(CryptoCommand, WipeErasesOnlyItsPartition) {
    with_shell([](ShellSession& session) {
        // Both partitions get a key with the same type and id, so only the partition number tells
        // them apart. A wipe that ignored its argument would also empty partition 0 and fail the
        // last check.
        output_of(session, "crypto gen 0 0 1 0");
        output_of(session, "crypto gen 1 0 1 0");
        EXPECT_EQ(output_of(session, "crypto wipe 1"), "Wipe NWP flash partition_user\r\nRET: 0\r\n");
        EXPECT_EQ(output_of(session, "crypto list 1"), "\t<part>\t<type>\t<id>\r\nRET: 0\r\n");
        EXPECT_TRUE(contains(output_of(session, "crypto list 0"), "key:\t0\t0\t0x00000001\r\n"));
    });
}

// The request needs the plain key: a wrap bit asked for changes nothing, the private key is stored wrapped anyway.
TEST_F(CryptoCommand, GenCsrWithTheWrapFlagStillMakesItsRequest) {
    with_shell([](ShellSession& session) {
        EXPECT_TRUE(contains(output_of(session, "crypto gen_csr 0 21 1 CN=x, C=NL"), "Generated CSR successfully\r\n"));
        // Both records share id 0x21. The private key, type 8, carries flag 1, while the public
        // key, type 10, stays plain with flags 0.
        EXPECT_TRUE(contains(output_of(session, "crypto read 0 8 21"), "key_flags: 0x00000001\r\n"));
        EXPECT_TRUE(contains(output_of(session, "crypto read 0 10 21"), "key_flags: 0x00000000\r\n"));
    });
}

TEST_F(CryptoCommand, WrongArgumentsShowTheUsageLine) {
    with_shell([](ShellSession& session) {
        // Each line breaks one argument: partition 2 where only 0 and 1 exist, size 997 with a
        // single data byte, and a type that is not a number. The bare command prints the list of
        // subcommands instead.
        EXPECT_TRUE(contains(output_of(session, "crypto list 2"), "<partition> 0-partition_main, 1-partition_user\r\nRET: 1"));
        EXPECT_TRUE(contains(output_of(session, "crypto write 0 8 10 0 997 00"), "<size> of range\r\nRET: 1"));
        EXPECT_TRUE(contains(output_of(session, "crypto read 0 x"), "usage: crypto read <partition>"));
        EXPECT_TRUE(contains(output_of(session, "crypto"), "\tcrypto list <partition> List keys from NWP flash\r\n"));
    });
}

// The secret stays in the device: a plain private key's bytes never reach the terminal.
TEST_F(CryptoCommand, ReadAndDumpNeverShowUnwrappedSecrets) {
    with_shell([](ShellSession& session) {
        // Flags 0 store the private key unwrapped, which is the case that must stay hidden. The
        // four-byte type 10 record is the counterpart whose contents may be shown.
        output_of(session, "crypto write 0 8 10 0 32 " + kKey32);
        output_of(session, "crypto write 0 10 10 0 4 04aabbcc");
        const std::string secret = output_of(session, "crypto read 0 8 10");
        EXPECT_TRUE(contains(secret, "key_size: 32\r\n"));
        EXPECT_TRUE(contains(secret, "not shown"));
        // Printed bytes are separated by spaces, so the pattern is the start of kKey32 in that
        // form, not the digits as they were typed.
        EXPECT_FALSE(contains(secret, "00 11 22 33"));
        EXPECT_TRUE(contains(output_of(session, "crypto read 0 10 10"), "00000000: 04 aa bb cc \r\n"));
        const std::string dump = output_of(session, "crypto dump");
        EXPECT_FALSE(contains(dump, "00 11 22 33 44"));
        // Finding the public bytes proves that the dump printed record contents, so the missing
        // secret is not merely the result of empty output.
        EXPECT_TRUE(contains(dump, "04 aa bb cc"));
        EXPECT_TRUE(contains(dump, "RET: 0\r\n"));
    });
}

TEST_F(CryptoCommand, GenStoresAnHmacKeyInTheUserPartition) {
    with_shell([](ShellSession& session) {
        // The reply names the record as partition:type:id. No size is given: type 3 yields a
        // 20-byte key, as the read below confirms. Type 12 is refused with return code 1.
        EXPECT_EQ(output_of(session, "crypto gen 1 3 1 0"),
                  "Generated private key successfully\r\nKey 1:3:1 write SUCCESS\r\nRET: 0\r\n");
        EXPECT_TRUE(contains(output_of(session, "crypto read 1 3 1"), "key_size: 20\r\n"));
        EXPECT_TRUE(contains(output_of(session, "crypto gen 0 12 1 0"), "Error: Unsupported key type: 12\r\nRET: 1"));
    });
}

// With no subject the default one serves, and makes a request OpenSSL accepts.
TEST_F(CryptoCommand, GenCsrStoresPublicKeyCsrAndTheWrappedPrivateKey) {
    std::string csr_dump;
    with_shell([&](ShellSession& session) {
        const std::string output = output_of(session, "crypto gen_csr 0 20 0");
        EXPECT_TRUE(contains(output, "Warning: Subject name is required for CSR generation\r\n"));
        EXPECT_TRUE(contains(output, "Using default subject name: CN=Default Subject, O=Default Org, C=XX\r\n"));
        // Matching one joined string also fixes the order: public key, request, then private key,
        // with a write line for the private key alone.
        EXPECT_TRUE(contains(output, "Generated public key successfully\r\nGenerated CSR successfully\r\n"
                                     "Generated private key successfully\r\nKey 0:8:20 write SUCCESS\r\nRET: 0\r\n"))
            << output;
        // Three records under id 0x20, listed in the order in which the messages above announced
        // them.
        EXPECT_EQ(output_of(session, "crypto list 0"),
                  "\t<part>\t<type>\t<id>\r\nkey:\t0\t10\t0x00000020\r\nkey:\t0\t11\t0x00000020\r\n"
                  "key:\t0\t8\t0x00000020\r\nRET: 0\r\n");
        // The flag argument was 0, yet the private key is stored wrapped. A wrapped key may be
        // displayed, so the "not shown" notice must be absent here.
        const std::string key = output_of(session, "crypto read 0 8 20");
        EXPECT_TRUE(contains(key, "key_flags: 0x00000001\r\n"));
        EXPECT_TRUE(contains(key, "key_size: 32\r\n"));
        EXPECT_FALSE(contains(key, "not shown"));
    });
    std::vector<uint8_t> csr;
    // The request is read through the storage functions in a run of its own, after the shell
    // session has ended. The bytes are copied into csr before the key buffer is freed, so OpenSSL
    // can work on them outside the run.
    run([&] {
        NimoHalCryptoKey* key = nimo_hal_crypto_storage_alloc(NimoHalCryptoPartitionMain);
        ASSERT_EQ(nimo_hal_crypto_storage_read(key, NimoHalCryptoKeyTypeCsrDerEcdsa256, 0x20), NimoHalCryptoStatusOk);
        csr.assign(key->data, key->data + key->header.size);
        nimo_hal_crypto_storage_free(key);
    });
    // d2i_X509_REQ advances the pointer it is given, so it gets a separate variable. With nullptr
    // as its first argument it allocates the request, which is freed at the end of the test.
    const uint8_t* der = csr.data();
    X509_REQ* request = d2i_X509_REQ(nullptr, &der, static_cast<long>(csr.size()));
    ASSERT_NE(request, nullptr);
    // The request is checked against the public key it carries, so a result of 1 means it was
    // signed with the matching private key. The get0 call lends that key, and it must not be freed
    // here.
    EXPECT_EQ(X509_REQ_verify(request, X509_REQ_get0_pubkey(request)), 1);
    char subject[256] = {};
    // The one-line form puts a slash before each part, so "CN=Default Subject, O=Default Org"
    // becomes "/CN=Default Subject/O=Default Org" with the order kept.
    X509_NAME_oneline(X509_REQ_get_subject_name(request), subject, sizeof(subject));
    EXPECT_STREQ(subject, "/CN=Default Subject/O=Default Org/C=XX");
    X509_REQ_free(request);
}

}  // namespace
