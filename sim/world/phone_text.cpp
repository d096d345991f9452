/*
 * Turns bytes from the air into the words of the phone's answers, and words back into addresses,
 * bytes and numbers. Multi-byte values are least significant byte first in the byte form and most
 * significant first in the text. Advertising data is walked structure by structure, each one
 * adding its own " ; " part to the answer. The parsers return no value for malformed text, so
 * callers must check. The functions share no state and can be called in any order.
 */
#include "phone_text.h"

#include <cctype>
#include <cstdio>

namespace sim::world::phone {

namespace {

constexpr uint8_t kAdFlags = 0x01;
constexpr uint8_t kAdIncompleteUuid16 = 0x02;
constexpr uint8_t kAdCompleteUuid16 = 0x03;
constexpr uint8_t kAdShortName = 0x08;
constexpr uint8_t kAdCompleteName = 0x09;
constexpr uint8_t kAdAppearance = 0x19;
constexpr uint8_t kAdManufacturer = 0xFF;

std::string hex16(uint16_t value) {
    // Four digits and the terminating zero.
    char text[5];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// A quoted text: printable characters as they are, the rest as \xHH.
std::string quoted(std::span<const uint8_t> bytes) {
    std::string text = "\"";
    for(uint8_t byte : bytes) {
        // Escaping the quote and the backslash keeps the end of the text and the \x escapes
        // unambiguous.
        if(byte == '"' || byte == '\\') {
            text += '\\';
            text += static_cast<char>(byte);
        } else if(byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
    return text + "\"";
}

// Unknown types and values of the wrong size give an empty text, so they vanish from the answer
// without stopping the walk.
std::string ad_structure(uint8_t type, std::span<const uint8_t> value) {
    switch(type) {
    case kAdFlags:
        return value.size() == 1 ? " ; flags " + hex(value) : "";
    case kAdAppearance:
        return value.size() == 2 ? " ; appearance " + hex16(le16(value.data())) : "";
    case kAdCompleteName:
        return " ; name " + quoted(value);
    case kAdShortName:
        return " ; short-name " + quoted(value);
    case kAdManufacturer:
        if(value.size() < 2) return "";
        // The first two bytes are the company identifier: 34 12 ab gives " ; manufacturer 1234
        // ab".
        return " ; manufacturer " + hex16(le16(value.data())) + (value.size() > 2 ? " " + hex(value.subspan(2)) : "");
    case kAdIncompleteUuid16:
    case kAdCompleteUuid16: {
        if(value.size() % 2 != 0) return "";
        std::string text = " ; uuid16";
        for(size_t at = 0; at < value.size(); at += 2) text += " " + hex16(le16(&value[at]));
        return text;
    }
    default:
        return "";
    }
}

}  // namespace

std::string address_text(const np::ble::DeviceAddress& address) {
    const auto& b = address.bytes;
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[5], b[4], b[3], b[2], b[1], b[0]);
    return std::string(text) + (address.random ? " random" : " public");
}

std::optional<np::ble::DeviceAddress> parse_address(const std::string& text, bool random) {
    unsigned octets[6];
    char end;
    // The trailing %c matches only if something follows the sixth octet; the count is then 7 and
    // the text is refused.
    if(std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &octets[0], &octets[1], &octets[2], &octets[3],
                   &octets[4], &octets[5], &end) != 6) {
        return std::nullopt;
    }
    np::ble::DeviceAddress address;
    // The first octet in the text is the most significant, so it goes to bytes[5], mirroring
    // address_text.
    for(size_t i = 0; i < 6; i++) address.bytes[5 - i] = static_cast<uint8_t>(octets[i]);
    address.random = random;
    return address;
}

// FNV-1a of the name; the two top bits 11 mark a static address.
np::ble::DeviceAddress static_address(const std::string& name) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for(unsigned char c : name) hash = (hash ^ c) * 0x100000001b3ULL;
    np::ble::DeviceAddress address;
    // The low 48 bits of the hash fill the address, so a name gives the same address on each run.
    for(size_t i = 0; i < 6; i++) address.bytes[i] = static_cast<uint8_t>(hash >> (8 * i));
    address.bytes[5] |= 0xC0;
    address.random = true;
    return address;
}

// The caller must guarantee two readable bytes; 34 12 gives 0x1234.
uint16_t le16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

void put_le16(std::vector<uint8_t>& pdu, uint16_t value) {
    pdu.push_back(static_cast<uint8_t>(value));
    pdu.push_back(static_cast<uint8_t>(value >> 8));
}

std::string hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for(uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string byte_hex(uint8_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// An empty text gives an empty vector, not a failure.
std::optional<std::vector<uint8_t>> parse_hex(const std::string& text) {
    if(text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    for(size_t i = 0; i < text.size(); i += 2) {
        // Checked before std::stoul, which would accept a sign or a space, as in "+1", and throw
        // on other text.
        if(!std::isxdigit(static_cast<unsigned char>(text[i])) ||
           !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::optional<uint64_t> parse_number(const std::string& text) {
    // A bare "0x" is too short to count as hex and then fails the decimal check on its x.
    bool is_hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = is_hex ? text.substr(2) : text;
    // Sixteen hex digits fill 64 bits exactly and sixteen decimal digits stay below that, so
    // std::stoull cannot overflow.
    if(digits.empty() || digits.size() > 16) return std::nullopt;
    for(char c : digits) {
        if(!(is_hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)))) {
            return std::nullopt;
        }
    }
    return std::stoull(digits, nullptr, is_hex ? 16 : 10);
}

std::string uuid_text(std::span<const uint8_t> uuid) {
    if(uuid.size() == 2) return hex16(le16(uuid.data()));
    std::string text;
    for(size_t i = 0; i < uuid.size(); i++) {
        // Bytes are printed from last to first, with dashes after 4, 6, 8 and 10 of them: the
        // usual 8-4-4-4-12 digits.
        if(i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex(uuid.subspan(uuid.size() - 1 - i, 1));
    }
    return text;
}

std::string ad_structures(std::span<const uint8_t> data) {
    std::string text;
    size_t at = 0;
    while(at < data.size()) {
        size_t length = data[at];
        if(length == 0) break;  // the rest is padding
        // The length counts the type byte and the value. One that runs past the end stops the
        // walk, but the structures already read are kept.
        if(at + 1 + length > data.size()) return text + " ; malformed";
        text += ad_structure(data[at + 1], data.subspan(at + 2, length - 1));
        // For 02 01 06 the length is 2, the type 01 and the value 06; the next structure starts at
        // offset 3.
        at += 1 + length;
    }
    return text;
}

}  // namespace sim::world::phone
