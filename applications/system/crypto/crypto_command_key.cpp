// One record at a time: read, write, generate, and a key with its CSR.
#include <stdio.h>
#include <string.h>

#include "applications/system/crypto/crypto_command_i.h"
#include "cli/cli_args.h"

namespace crypto_command_detail {

namespace {

// Carries out the sub-commands that handle a single key record. Each one parses its leading
// arguments with read_header, builds a record with key_of, passes it to the storage layer and
// frees it before returning. Generation runs randomise, store_public where there is a public half,
// then store_private; a step that fails has already printed its error and RET line, so the caller
// only has to stop. For those key pairs the flags are cleared while the public key is derived and
// set again before the private key is written.
constexpr const char* kReadUsage = "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n";
constexpr const char* kWriteUsage = "<partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in byte>\r\n";
constexpr const char* kSizeUsage = "<size> of range\r\n";
constexpr const char* kGenUsage = "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n";
constexpr const char* kGenCsrUsage = "<partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash.\r\n";
// A country is two letters, or the request is not valid.
constexpr const char* kDefaultSubject = "CN=Default Subject, O=Default Org, C=XX";
constexpr uint32_t kRowBytes = 32;
// The largest uint32_t, so the range test in read_number refuses nothing. An unknown type
// therefore passes the parser, and gen turns it away later through generated_size.
constexpr uint32_t kAny = 0xFFFFFFFF;

// Indexed by the numeric key type, so the order must follow the enum's values.
constexpr const char* kTypeNames[] = {
    "NimoHalCryptoKeyTypeAes128",         "NimoHalCryptoKeyTypeAes192",
    "NimoHalCryptoKeyTypeAes256",         "NimoHalCryptoKeyTypeHmacSha1",
    "NimoHalCryptoKeyTypeHmacSha256",     "NimoHalCryptoKeyTypeHmacSha384",
    "NimoHalCryptoKeyTypeHmacSha512",     "NimoHalCryptoKeyTypeEcdsaPriv224",
    "NimoHalCryptoKeyTypeEcdsaPriv256",   "NimoHalCryptoKeyTypeEcdsaPub224",
    "NimoHalCryptoKeyTypeEcdsaPub256",    "NimoHalCryptoKeyTypeCsrDerEcdsa256",
    "NimoHalCryptoKeyTypeCrtDerEcdsa256", "NimoHalCryptoKeyTypeMatterAttestation",
    "NimoHalCryptoKeyTypeMatterSetup",    "NimoHalCryptoKeyTypeMatterDeviceInfo",
};

// The key size `gen` makes for a type; 0 for a type it does not make.
uint16_t generated_size(uint32_t type) {
    // Sizes in bytes, indexed by type: type 3 gives 20, while type 9 lies past the nine entries
    // and gives 0, which gen reports as unsupported.
    constexpr uint16_t kSizes[] = {16, 24, 32, 20, 32, 48, 64, 28, 32};
    return type < sizeof(kSizes) / sizeof(kSizes[0]) ? kSizes[type] : 0;
}

bool is_ecdsa_private(uint32_t type) {
    return type == NimoHalCryptoKeyTypeEcdsaPriv224 || type == NimoHalCryptoKeyTypeEcdsaPriv256;
}

// Holds the values as parsed; type stays a plain number until key_of casts it, so an unknown one
// can still be checked and printed.
struct Header {
    NimoHalCryptoPartition partition;
    uint32_t type;
    uint32_t id;
    uint32_t flags;
};

// The leading arguments a sub-command takes, in order; false (after the usage line) on a wrong one.
bool read_header(NimoString* args, const char* name, const char* usage, bool with_type, bool with_flags,
                 Header* header) {
    // read_partition reports its own error, so returning here avoids a second usage line and RET.
    if(!read_partition(args, &header->partition)) return false;
    // Stands when with_type is false, as in gen_csr; otherwise the parsed type replaces it.
    header->type = NimoHalCryptoKeyTypeEcdsaPriv256;
    // Words are taken from left to right and the first bad one ends the chain. Type is decimal but
    // id and flags are hexadecimal, so "10" means ten as a type and sixteen as an id. Flags that
    // are not asked for keep the caller's zero.
    bool read = (!with_type || read_number(args, 10, kAny, &header->type)) && read_number(args, 16, kAny, &header->id) &&
                (!with_flags || read_number(args, 16, kAny, &header->flags));
    if(!read) print_usage_error(name, usage, args);
    return read;
}

// The caller owns the returned record and must release it with nimo_hal_crypto_storage_free.
NimoHalCryptoKey* key_of(const Header& header, uint16_t size) {
    NimoHalCryptoKey* key = nimo_hal_crypto_storage_alloc(header.partition);
    key->header.type = static_cast<NimoHalCryptoKeyType>(header.type);
    key->header.id = header.id;
    key->header.flags = header.flags;
    key->header.size = size;
    return key;
}

// Prints 32 bytes a row, each row led by its hexadecimal offset: 40 bytes give a full row at
// 00000000 and eight bytes at 00000020. The last puts ends a partial row; after a full row, or for
// size 0, it prints an empty line.
void print_rows(const uint8_t* data, uint32_t size) {
    for(uint32_t i = 0; i < size; i++) {
        if(i % kRowBytes == 0) printf("%08lx: ", static_cast<unsigned long>(i));
        printf("%02x ", data[i]);
        if(i % kRowBytes == kRowBytes - 1) puts("\r");
    }
    puts("\r");
}

void print_record(NimoHalCryptoPartition partition, const NimoHalCryptoKey* key) {
    const NimoHalCryptoKeyHeader& h = key->header;
    printf("partition: %d\r\n", static_cast<int>(partition));
    printf("magic_number: 0x%08lx\r\n", static_cast<unsigned long>(h.magic_number));
    printf("key_reserved: 0x%04X\r\n", static_cast<unsigned>(h.reserved));
    printf("key_size: %d\r\n", static_cast<int>(h.size));
    printf("key_type: %ld\r\n", static_cast<long>(h.type));
    printf("key_type_name: %s\r\n", h.type < sizeof(kTypeNames) / sizeof(kTypeNames[0]) ? kTypeNames[h.type] : "Unknown type");
    printf("key_flags: 0x%08lX\r\n", static_cast<unsigned long>(h.flags));
    printf("key_id: 0x%08lX\r\n", static_cast<unsigned long>(h.id));
    printf("key_reserved1: 0x%08lX\r\n", static_cast<unsigned long>(h.reserved1));
    printf("key_crc32: 0x%08lX\r\n", static_cast<unsigned long>(h.crc32));
    puts("key_data:\r");
    // The header fields above are printed for any record; only the data depends on may_show.
    if(may_show(h)) {
        print_rows(key->data, h.size);
    } else {
        printf("(%d bytes of unwrapped secret key material, not shown)\r\n\r\n", static_cast<int>(h.size));
    }
}

// Fills the key with random bytes of its size; false (reported) when the generator fails.
bool randomise(NimoHalCryptoKey* key) {
    NimoHalCryptoStatus status = nimo_hal_crypto_storage_gen_random_buf(key->data, key->header.size);
    if(status != NimoHalCryptoStatusOk) {
        printf("Error: Failed to generate random buffer:: %d\r\n", static_cast<int>(status));
        print_result(false);
        return false;
    }
    return true;
}

// Derives and stores the public key; false (reported) when that fails.
bool store_public(NimoHalCryptoPartition partition, NimoHalCryptoKey* key) {
    // The key must be plain at this point, so callers clear its flags first. Success prints no RET
    // line, because storing the private key follows and ends the output.
    NimoHalCryptoStatus status = nimo_hal_crypto_storage_gen_asymmetric_pub_key(key);
    if(status != NimoHalCryptoStatusOk) {
        puts("Error: Failed to generate public key\r");
        print_status(partition, key, "write", status);
        return false;
    }
    puts("Generated public key successfully\r");
    return true;
}

// Prints the closing RET line on success and failure alike, so it has to be the last step of a
// sub-command.
void store_private(NimoHalCryptoPartition partition, NimoHalCryptoKey* key) {
    NimoHalCryptoStatus status = nimo_hal_crypto_storage_write(key);
    puts(status == NimoHalCryptoStatusOk ? "Generated private key successfully\r" : "Error: Failed to generate private key\r");
    print_status(partition, key, "write", status);
}

}  // namespace

void read(NimoString* args) {
    Header header{};
    if(!read_header(args, "crypto read", kReadUsage, true, false, &header)) return;
    // The size is not among the arguments, so it starts at 0; print_record uses the size in the
    // header after the read.
    NimoHalCryptoKey* key = key_of(header, 0);
    NimoHalCryptoStatus status =
        nimo_hal_crypto_storage_read(key, static_cast<NimoHalCryptoKeyType>(header.type), header.id);
    if(status == NimoHalCryptoStatusOk) print_record(header.partition, key);
    // Type and id are set again so that the status line names the key that was asked for, whatever
    // the read left in the header.
    key->header.type = static_cast<NimoHalCryptoKeyType>(header.type);
    key->header.id = header.id;
    print_status(header.partition, key, "read", status);
    nimo_hal_crypto_storage_free(key);
}

void write(NimoString* args) {
    Header header{};
    if(!read_header(args, "crypto write", kWriteUsage, true, true, &header)) return;
    uint32_t size = 0;
    if(!read_number(args, 10, kAny, &size)) {
        print_usage_error("crypto write", kWriteUsage, args);
        return;
    }
    // Checked on the full 32-bit value, before the cast to uint16_t below could turn 65552 into
    // 16, and before any byte goes into the key's data.
    if(size > NIMO_HAL_CRYPTO_KEY_DATA_SIZE) {
        print_usage_error("crypto write", kSizeUsage, args);
        return;
    }
    nimo_string_trim(args, "  \n\r\t");
    NimoHalCryptoKey* key = key_of(header, static_cast<uint16_t>(size));
    // The record reaches storage only if the bytes were read; otherwise the usage is printed and
    // the key is just freed. Unlike gen, this derives no public key.
    if(!args_read_hex_bytes(args, key->data, size)) {
        print_usage_error("crypto write", kWriteUsage, args);
    } else {
        print_status(header.partition, key, "write", nimo_hal_crypto_storage_write(key));
    }
    nimo_hal_crypto_storage_free(key);
}

void gen(NimoString* args) {
    Header header{};
    if(!read_header(args, "crypto gen", kGenUsage, true, true, &header)) return;
    uint16_t size = generated_size(header.type);
    // Tested before key_of, so this return has no record to free.
    if(size == 0) {
        printf("Error: Unsupported key type: %ld\r\n", static_cast<long>(header.type));
        print_result(false);
        return;
    }
    NimoHalCryptoKey* key = key_of(header, size);
    // The public key comes from the plain key, before the record is wrapped.
    bool ready = randomise(key);
    if(ready && is_ecdsa_private(header.type)) {
        uint32_t flags = key->header.flags;
        key->header.flags = 0;
        ready = store_public(header.partition, key);
        // Put back so that store_private writes the record with the flags the user gave.
        key->header.flags = flags;
    }
    if(ready) store_private(header.partition, key);
    nimo_hal_crypto_storage_free(key);
}

// The request is made from the plain key; the private key is then always stored wrapped.
void gen_csr(NimoString* args) {
    Header header{};
    if(!read_header(args, "crypto gen", kGenCsrUsage, false, true, &header)) return;
    nimo_string_trim(args, "  \n\r\t");
    const char* subject = nimo_string_get_cstr(args);
    // Whatever follows the flags is the subject, spaces included. An empty one is replaced by the
    // default rather than refused.
    if(subject[0] == '\0') {
        puts("Warning: Subject name is required for CSR generation\r");
        subject = kDefaultSubject;
        printf("Using default subject name: %s\r\n", subject);
    }
    // 32 bytes is the size of a P-256 private key, matching the type read_header fills in when
    // none is parsed.
    NimoHalCryptoKey* key = key_of(header, 32);
    key->header.flags = 0;
    if(randomise(key) && store_public(header.partition, key)) {
        NimoHalCryptoStatus status = nimo_hal_crypto_storage_gen_csr_der_ecdsa256(key, subject);
        puts(status == NimoHalCryptoStatusOk ? "Generated CSR successfully\r" : "Error: Failed to generate CSR\r");
        // None is turned into 0 first, so that asking for no flags yields the wrap flag alone;
        // other flags keep their bits and gain it. This happens after the CSR call, which needs
        // the plain key.
        uint32_t flags = header.flags == NimoHalCryptoKeyFlagNone ? 0 : header.flags;
        key->header.flags = flags | NimoHalCryptoKeyFlagWrap;
        store_private(header.partition, key);
    }
    nimo_hal_crypto_storage_free(key);
}

}  // namespace crypto_command_detail
