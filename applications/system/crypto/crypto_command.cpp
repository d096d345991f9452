// Dispatch, arguments and the lines every sub-command shares.
#include <stdio.h>
#include <string.h>

#include "applications/system/crypto/crypto_command_i.h"
#include "cli/cli_args.h"
#include "nimo/core/record.h"
#include "toolbox/strint.h"

namespace crypto_command_detail {

namespace {

// Takes the first word of the command line, looks it up in a table and hands the remaining
// arguments to the matching function; an empty line or an unknown name prints the usage instead.
// The "wifi" record is held open around the whole run and closed on the single way out. The
// helpers for numbers, partitions and result lines are shared with the sub-commands, and several
// of them print the closing RET line themselves, so a caller must not add a second one.
constexpr const char* kWifiRecord = "wifi";
constexpr const char* kPartitionUsage = "<partition> 0-partition_main, 1-partition_user\r\n";

struct SubCommand {
    const char* name;
    void (*run)(NimoString* args);
};

// Adapts dump, which takes no arguments, to the signature the table needs.
void dump_command(NimoString*) {
    dump();
}

constexpr SubCommand kSubCommands[] = {{"wipe", wipe}, {"dump", dump_command}, {"read", read}, {"write", write},
                                       {"gen", gen},   {"gen_csr", gen_csr},   {"list", list}};

void print_usage() {
    puts("Usage:\r");
    puts("crypto <cmd> <args>\r");
    puts("Cmd list:\r");
    puts("\tcrypto wipe <partition> Clear crypto storage.\r");
    puts("\tcrypto dump Dump crypto storage.\r");
    puts("\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r");
    puts("\tcrypto write <partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in Byte> Write key to NWP flash\r");
    puts("\tcrypto gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash\r");
    puts("\tcrypto gen_csr <partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash\r");
    puts("\tcrypto list <partition> List keys from NWP flash\r");
    puts("\t\t<partition> 0-partition_main, 1-partition_user.\r");
}

// Each text ends in a carriage return because puts adds the line feed.
const char* status_text(NimoHalCryptoStatus status) {
    switch(status) {
    case NimoHalCryptoStatusFail:
        return "Fail\r";
    case NimoHalCryptoStatusFailWrite:
        return "Write error\r";
    case NimoHalCryptoStatusStorageFull:
        return "Storage full\r";
    case NimoHalCryptoStatusDuplicate:
        return "Duplicate key\r";
    case NimoHalCryptoStatusNotFound:
        return "Key not found\r";
    case NimoHalCryptoStatusErrorCrc:
        return "CRC error\r";
    default:
        return "Unknown error\r";
    }
}

}  // namespace

// Accepts a word only if all of it is a number within max: in base 10, "12x" stops at the x and is
// refused. On failure the word is used up but value is left untouched, so a default set by the
// caller stays.
bool read_number(NimoString* args, uint8_t base, uint32_t max, uint32_t* value) {
    NimoString* word = nimo_string_alloc();
    bool read = args_read_string_and_trim(args, word);
    const char* text = nimo_string_get_cstr(word);
    char* end = nullptr;
    uint32_t parsed = 0;
    // The order of the tests matters: end is followed only after a successful parse. It points
    // into the word's text, so this must come before the word is freed.
    read = read && strint_to_uint32(text, &end, &parsed, base) == StrintParseNoError && *end == '\0' && parsed <= max;
    nimo_string_free(word);
    if(read) *value = parsed;
    return read;
}

// On failure it has already printed the usage and "RET: 1", so the caller just returns.
bool read_partition(NimoString* args, NimoHalCryptoPartition* partition) {
    uint32_t value = 0;
    if(!read_number(args, 10, NimoHalCryptoPartitionUser, &value)) {
        print_usage_error("crypto", kPartitionUsage, args);
        return false;
    }
    *partition = static_cast<NimoHalCryptoPartition>(value);
    return true;
}

void print_usage_error(const char* name, const char* usage, NimoString* args) {
    cli_print_usage(name, usage, nimo_string_get_cstr(args));
    print_result(false);
}

void print_result(bool success) {
    puts(success ? "RET: 0\r" : "RET: 1\r");
}

// Prints the result line and the closing RET line for both outcomes. Partition 0, type 8 and id
// 0x1F written successfully give "Key 0:8:1F write SUCCESS" and then "RET: 0".
void print_status(NimoHalCryptoPartition partition, const NimoHalCryptoKey* key, const char* operation,
                  NimoHalCryptoStatus status) {
    printf("Key %d:%d:%lX %s ", static_cast<int>(partition), static_cast<int>(key->header.type),
           static_cast<unsigned long>(key->header.id), operation);
    if(status == NimoHalCryptoStatusOk) {
        printf("SUCCESS\r\nRET: 0\r\n");
        return;
    }
    printf("ERROR: ");
    puts(status_text(status));
    print_result(false);
}

bool may_show(const NimoHalCryptoKeyHeader& header) {
    // Flags equal to the None value count as unwrapped before the wrap bit is looked at.
    bool wrapped = header.flags != NimoHalCryptoKeyFlagNone && (header.flags & NimoHalCryptoKeyFlagWrap) != 0;
    switch(header.type) {
    case NimoHalCryptoKeyTypeEcdsaPub224:
    case NimoHalCryptoKeyTypeEcdsaPub256:
    case NimoHalCryptoKeyTypeCsrDerEcdsa256:
    case NimoHalCryptoKeyTypeCrtDerEcdsa256:
    case NimoHalCryptoKeyTypeMatterDeviceInfo:
        return true;
    // A type not listed above is shown only when wrapped, so a newly added type stays hidden until
    // someone lists it.
    default:
        return wrapped;
    }
}

}  // namespace crypto_command_detail

extern "C" void crypto_command(PipeSide*, NimoString* args, void*) {
    using namespace crypto_command_detail;
    nimo_record_open(kWifiRecord);
    NimoString* name = nimo_string_alloc();
    const SubCommand* chosen = nullptr;
    if(args_read_string_and_trim(args, name)) {
        for(const SubCommand& sub : kSubCommands) {
            if(strcmp(sub.name, nimo_string_get_cstr(name)) == 0) chosen = &sub;
        }
    }
    if(chosen) {
        chosen->run(args);
    } else {
        print_usage();
    }
    nimo_string_free(name);
    nimo_record_close(kWifiRecord);
}
