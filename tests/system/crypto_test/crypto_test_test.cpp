// "crypto_test": every check of its six commands says success.
#include <gtest/gtest.h>

#include <string>

#include "crypto_shell.h"

namespace {

using cli_test::ShellSession;
using CryptoSelfTest = crypto_test::CryptoShell;

// The search restarts one character after each hit, so overlapping matches count too: "aa" is
// found twice in "aaa". A colour escape can't overlap itself, so for the verdicts below this is
// the plain number of occurrences.
size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) found++;
    return found;
}

struct Expected {
    const char* command;
    size_t successes;  // green verdicts
    const char* last;
};

TEST_F(CryptoSelfTest, EveryCheckOfTheSixCommandsSucceeds) {
    const Expected expected[] = {
        {"aes", 18, "Crypto AES Encryption done\r\n"}, {"ecdsa", 13, "Crypto ECDSA done\r\n"},
        {"hmac", 8, "Crypto HMAC done\r\n"},           {"sha", 5, "Crypto SHA done\r\n"},
        {"mbedtls_edsa", 11, "Crypto MbedTLS ECDSA done\r\n"}, {"csr", 7, "\r\n"},
    };
    with_shell([&](ShellSession& session) {
        std::string greeting = session.press("crypto_test\r");
        EXPECT_NE(greeting.find("| Welcome to crypto test shell! |"), std::string::npos) << greeting;
        for(const Expected& check : expected) {
            SCOPED_TRACE(check.command);
            std::string output = session.press(std::string(check.command) + "\r");
            // Red marks a failed check and green a passed one. Looking for red alone would miss a
            // check that never ran; the exact green count catches it.
            EXPECT_EQ(count(output, "\033[31m"), 0u) << output;
            EXPECT_EQ(count(output, "\033[32m"), check.successes) << output;
            EXPECT_NE(output.find(check.last), std::string::npos) << output;
        }
        // Leaves the nested shell before with_shell destroys the session and closes the record.
        session.press("exit\r");
    });
}

}  // namespace
