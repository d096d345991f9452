// Status codes of the vendor SDK: 0 is success, anything else a failure.
//
// Contract of every call declared in sdk/include: a call that goes to the
// network processor blocks its calling thread until the processor answers
// (the SDK serialises commands to it, so calls from several threads queue);
// it returns a status and fills the caller's buffers before returning.
// Events and received frames come in the SDK's own threads, never in the
// caller's: a callback the firmware registers only copies and signals, and
// must not call back into the SDK. On the simulated board sim/np answers
// these calls; on the chip the vendor's SDK does.
#pragma once

#include <stdint.h>

typedef uint32_t sl_status_t;

#define SL_STATUS_OK ((sl_status_t)0x0000)
#define SL_STATUS_FAIL ((sl_status_t)0x0001)
#define SL_STATUS_INVALID_STATE ((sl_status_t)0x0002)
#define SL_STATUS_IN_PROGRESS ((sl_status_t)0x0005)
#define SL_STATUS_TIMEOUT ((sl_status_t)0x0007)
#define SL_STATUS_NOT_SUPPORTED ((sl_status_t)0x000F)
#define SL_STATUS_NOT_INITIALIZED ((sl_status_t)0x0011)
#define SL_STATUS_INVALID_PARAMETER ((sl_status_t)0x0021)
#define SL_STATUS_NULL_POINTER ((sl_status_t)0x0022)
#define SL_STATUS_NOT_FOUND ((sl_status_t)0x0029)
// A flash word program that would have set a bit (sl_internal_flash.h).
#define SL_STATUS_FLASH_PROGRAM_FAILED ((sl_status_t)0x0040)

// What the network processor's radio answers, above 0x10000.
#define SL_STATUS_SI91X_SCAN_NOT_POSSIBLE ((sl_status_t)0x10002)     // busy, or asked while joined
#define SL_STATUS_SI91X_NO_AP_FOUND ((sl_status_t)0x10003)           // no such network in range
#define SL_STATUS_SI91X_AUTHENTICATION_FAILED ((sl_status_t)0x10008)  // the pass phrase was refused
#define SL_STATUS_SI91X_NOT_JOINED ((sl_status_t)0x10013)            // the station is on no network
#define SL_STATUS_SI91X_ALREADY_JOINED ((sl_status_t)0x10021)        // a join while joined
#define SL_STATUS_SI91X_SECURITY_MISMATCH ((sl_status_t)0x10028)     // the network's security is not what was asked
