/*
 * Produces the device-information report as key/value pairs, handed one by one to the caller's
 * callback. nimo_hal_info_get first collects the network processor's texts, which may block, and
 * then out_report emits the firmware, network processor and boot record groups in that order. The
 * three groups share one PropertyValueContext, which carries the callback, the separator and the
 * two work strings. The boot record group is driven by a table that names the field to read and
 * how to turn it into text.
 */
#include "nimo_hal/info.h"

#include "nimo/core/string.h"
#include "nimo_hal/chip/mbr.h"
#include "nimo_hal/info_nwp.h"
#include "nimo_hal/version.h"

namespace {

// How the raw byte of a boot record field becomes text; out_mbr_property has one case for each
// kind, so a new kind needs a new case there.
enum class MbrValue {
    Flag,            // "true" when set
    FlagClear,       // "true" when clear: the field disables something
    EncryptionMode,  // name of the mode
    Hex,             // two hexadecimal digits
};

struct MbrProperty {
    const char* group;
    const char* name;
    MbrField field;
    MbrValue value;
};

// Rows are emitted in this order. A field that fits an existing MbrValue needs only a row here.
// The FlagClear rows turn a "disable" field into an "enabled" answer: MBR_DISABLE_M4_JTAG reading
// 0 is reported as debug "true".
constexpr MbrProperty kMbrProperties[] = {
    {"nwp", "antirollback", MBR_TA_ANTI_ROLL_BACK, MbrValue::Flag},
    {"nwp", "signature", MBR_TA_DIGITAL_SIGNATURE_VALIDATION, MbrValue::Flag},
    {"nwp", "encrypt", MBR_TA_ENCRYPT_FIRMWARE, MbrValue::EncryptionMode},
    {"nwp", "secureboot", MBR_TA_SECURE_BOOT_ENABLE, MbrValue::Flag},
    {"m4", "antirollback", MBR_M4_ANTI_ROLL_BACK, MbrValue::Flag},
    {"m4", "signature", MBR_M4_DIGITAL_SIGNATURE_VALIDATION, MbrValue::Flag},
    {"m4", "encrypt", MBR_M4_ENCRYPT_FIRMWARE, MbrValue::Flag},
    {"m4", "secureboot", MBR_M4_SECURE_BOOT_ENABLE, MbrValue::Flag},
    {"m4", "encryptionmode", MBR_M4_FW_ENCRYPTION_MODE, MbrValue::EncryptionMode},
    {"m4", "accessfromtass", MBR_DISABLE_M4_ACCESS_FRM_TASS_SEC, MbrValue::FlagClear},
    {"m4", "debug", MBR_DISABLE_M4_JTAG, MbrValue::FlagClear},
    {"nwp", "debug", MBR_DISABLE_TA_JTAG, MbrValue::FlagClear},
    {"mbr", "variant", MBR_MBR_VARIANT, MbrValue::Hex},
};

const char* bool_text(bool value) {
    return value ? "true" : "false";
}

// A mode outside 0 to 2 still yields a text, so the report keeps its row whatever the boot record
// holds.
const char* encryption_mode_name(uint8_t mode) {
    switch(mode) {
    case 0:
        return "none";
    case 1:
        return "ctr";
    case 2:
        return "xts";
    default:
        return "unknown";
    }
}

void out_firmware(PropertyValueContext* ctx, const Version* version) {
    // With '.' as separator, "sl.firmware.commit" would be both a value and the parent of
    // "sl.firmware.commit.dirty", so the hash and the branch name get a fourth part of their own.
    // Another separator, such as '_', keeps the shorter "sl_firmware_commit".
    bool dotted = ctx->sep == '.';
    if(dotted) {
        // The number is the count of key parts that follow; the argument after them is the value.
        // The two must be changed together, since the compiler can't check a variadic call against
        // the count.
        property_value_out(ctx, nullptr, 4, "sl", "firmware", "commit", "hash", version_get_githash(version));
    } else {
        property_value_out(ctx, nullptr, 3, "sl", "firmware", "commit", version_get_githash(version));
    }
    property_value_out(ctx, nullptr, 4, "sl", "firmware", "commit", "dirty",
                       bool_text(version_get_dirty_flag(version)));
    if(dotted) {
        property_value_out(ctx, nullptr, 4, "sl", "firmware", "branch", "name", version_get_gitbranch(version));
    } else {
        property_value_out(ctx, nullptr, 3, "sl", "firmware", "branch", version_get_gitbranch(version));
    }
    property_value_out(ctx, nullptr, 3, "sl", "firmware", "version", version_get_version(version));
    property_value_out(ctx, nullptr, 3, "sl", "firmware", "builddate", version_get_builddate(version));
    // The braces widen to the int that "%d" expects and refuse a narrowing conversion at compile
    // time.
    property_value_out(ctx, "%d", 3, "sl", "firmware", "target", int{version_get_target(version)});
    uint8_t api_major = 0;
    uint8_t api_minor = 0;
    nimo_hal_info_get_api_version(&api_major, &api_minor);
    property_value_out(ctx, "%d", 4, "sl", "firmware", "api", "major", int{api_major});
    property_value_out(ctx, "%d", 4, "sl", "firmware", "api", "minor", int{api_minor});
    property_value_out(ctx, nullptr, 4, "sl", "firmware", "origin", "fork", version_get_firmware_origin(version));
    property_value_out(ctx, nullptr, 4, "sl", "firmware", "origin", "git", version_get_git_origin(version));
}

void out_nwp(PropertyValueContext* ctx, const NimoHalInfoNwp& nwp) {
    property_value_out(ctx, nullptr, 3, "sl", "wifi", "mac", nimo_string_get_cstr(nwp.mac_wifi));
    property_value_out(ctx, nullptr, 3, "sl", "ble", "mac", nimo_string_get_cstr(nwp.mac_ble));
    property_value_out(ctx, nullptr, 3, "sl", "nwp", "firmware", nimo_string_get_cstr(nwp.firmware_version));
}

void out_mbr_property(PropertyValueContext* ctx, const NimoHalInfo917Mbr* mbr, const MbrProperty& property) {
    // A field of 1 reads "true" as Flag, "false" as FlagClear, "ctr" as EncryptionMode and "01" as
    // Hex.
    uint8_t field = mbr_field(mbr, property.field);
    switch(property.value) {
    case MbrValue::Flag:
        property_value_out(ctx, nullptr, 3, "sl", property.group, property.name, bool_text(field != 0));
        break;
    case MbrValue::FlagClear:
        property_value_out(ctx, nullptr, 3, "sl", property.group, property.name, bool_text(field == 0));
        break;
    case MbrValue::EncryptionMode:
        property_value_out(ctx, nullptr, 3, "sl", property.group, property.name, encryption_mode_name(field));
        break;
    case MbrValue::Hex:
        property_value_out(ctx, "%02x", 3, "sl", property.group, property.name, unsigned{field});
        break;
    }
}

void out_mbr(PropertyValueContext* ctx) {
    // The boot record is read in place, in flash.
    const auto* mbr = reinterpret_cast<const NimoHalInfo917Mbr*>(MBR_ADDRESS);
    for(const MbrProperty& property : kMbrProperties) out_mbr_property(ctx, mbr, property);
}

void out_report(PropertyValueCallback out, char sep, void* context, const Version* version,
                const NimoHalInfoNwp& nwp) {
    // Both strings belong to this function: they serve all three groups and are freed only after
    // the last one.
    PropertyValueContext ctx{nimo_string_alloc(), nimo_string_alloc(), out, sep, false, context};
    out_firmware(&ctx, version);
    out_nwp(&ctx, nwp);
    out_mbr(&ctx);
    nimo_string_free(ctx.key);
    nimo_string_free(ctx.value);
}

}  // namespace

extern "C" {

void nimo_hal_info_get(PropertyValueCallback out, char sep, void* context) {
    NimoHalInfoNwp nwp = nimo_hal_info_nwp_alloc();
    nimo_hal_info_nwp_fill(&nwp);
    const Version* version = nimo_hal_version_get_firmware_version();
    // Without a version nothing is emitted, not even the network processor's texts, but those are
    // still freed below.
    if(version) out_report(out, sep, context, version, nwp);
    nimo_hal_info_nwp_free(&nwp);
}

void nimo_hal_info_get_api_version(uint8_t* major, uint8_t* minor) {
    *major = 0;
    *minor = 0;
}

}  // extern "C"
