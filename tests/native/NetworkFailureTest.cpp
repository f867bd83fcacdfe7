// The words a failed request leaves in the check's log: the cause named with its
// number, so that an untrusted certificate no longer reads as a lost connection.
#include "NetworkFailure.h"

#include <gtest/gtest.h>

namespace zendral {
namespace {

// The text is the caller's opening, then the cause after a colon, then the number in brackets. The
// numbers come from two ranges, those of the Windows HTTP functions and those of Windows Sockets,
// and one cause can appear in both: 12007 and 11001 share their words, as do 12002 and 10060. The
// number is what still tells them apart in the log.
TEST(NetworkFailure, NamesTheCauseWithItsNumber) {
    const struct {
        unsigned long code;
        const char* text;
    } cases[] = {
        {12045, "no connection to the server: the server's certificate is not trusted (error 12045)"},
        {12038, "no connection to the server: the server's certificate is for another name (error 12038)"},
        {12037, "no connection to the server: the server's certificate has expired or is not valid yet (error 12037)"},
        {12169, "no connection to the server: the server's certificate is not valid (error 12169)"},
        {12007, "no connection to the server: the server's name was not found (error 12007)"},
        {11001, "no connection to the server: the server's name was not found (error 11001)"},
        {12029, "no connection to the server: the server refused the connection or could not be reached (error 12029)"},
        {10061, "no connection to the server: the server refused the connection (error 10061)"},
        {12002, "no connection to the server: no answer within the time (error 12002)"},
        {10060, "no connection to the server: no answer within the time (error 10060)"},
        {12165, "no connection to the server: the proxy could not be reached (error 12165)"},
        {12033, "no connection to the server: the proxy refused the request (error 12033)"},
        {12031, "no connection to the server: the connection was reset (error 12031)"},
        // A code without words keeps its number alone.
        {12004, "no connection to the server (error 12004)"},
        {0, "no connection to the server (error 0)"},
    };
    // The opening is passed in without punctuation, because a code without words, such as 12004,
    // gets no colon after it.
    for (const auto& c : cases) EXPECT_EQ(NetworkFailureText("no connection to the server", c.code), c.text) << c.code;
}

// Status 407 is the HTTP answer of a proxy that wants a sign-in, so it must not be blamed on the
// server; the other codes here, 404 and 500, are reported as the server's own.
TEST(NetworkFailure, AProxysRefusalIsToldAsOne) {
    EXPECT_EQ(AnswerFailureText(404), "the server answered 404");
    EXPECT_EQ(AnswerFailureText(500), "the server answered 500");
    EXPECT_EQ(AnswerFailureText(407), "a proxy refused the request: it asks for a sign-in (answered 407)");
}

}  // namespace
}  // namespace zendral
