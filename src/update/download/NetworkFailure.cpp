/*
 * Turns numeric network failures into sentences a person can read. The description of the failed
 * call comes first, then the cause looked up in a fixed table, then the raw number, so a code
 * missing from the table still shows up in the text. HTTP statuses take a path of their own that
 * never consults the table.
 */
#include "NetworkFailure.h"

namespace zendral {

namespace {

// The words view string literals, so a view handed out by NetworkErrorCause stays valid for as
// long as the program runs.
struct Cause {
    unsigned long code;
    std::string_view words;
};

// WinINet's codes (INTERNET_ERROR_BASE 12000 and up), then Winsock's.
constexpr Cause kCauses[] = {
    {12002, "no answer within the time"},
    {12005, "the address is not valid"},
    {12006, "the address is not valid"},
    {12007, "the server's name was not found"},
    {12017, "cancelled"},
    {12029, "the server refused the connection or could not be reached"},
    {12030, "the connection was broken off"},
    {12031, "the connection was reset"},
    {12033, "the proxy refused the request"},
    {12037, "the server's certificate has expired or is not valid yet"},
    {12038, "the server's certificate is for another name"},
    {12044, "the server asks for a client certificate"},
    {12045, "the server's certificate is not trusted"},
    {12055, "the server's certificate is not valid"},
    {12056, "the server's certificate could not be checked for revocation"},
    {12057, "the server's certificate could not be checked for revocation"},
    {12152, "the server's answer could not be read"},
    {12157, "no secure connection could be made"},
    {12163, "this computer is not connected to a network"},
    {12164, "the server could not be reached"},
    {12165, "the proxy could not be reached"},
    {12169, "the server's certificate is not valid"},
    {12170, "the server's certificate was revoked"},
    {10050, "the network is down"},
    {10051, "the network could not be reached"},
    {10053, "the connection was broken off"},
    {10054, "the connection was reset"},
    {10060, "no answer within the time"},
    {10061, "the server refused the connection"},
    {10065, "the server could not be reached"},
    {11001, "the server's name was not found"},
    {11002, "the server's name was not found"},
};

}  // namespace

std::string_view NetworkErrorCause(unsigned long code) {
    // The first match wins: were a code listed twice, its later words would never be used.
    for (const Cause& cause : kCauses)
        if (cause.code == code) return cause.words;
    return {};
}

std::string NetworkFailureText(std::string_view what, unsigned long code) {
    std::string text(what);
    const std::string_view cause = NetworkErrorCause(code);
    // For "no HTTP status", code 12031 gives "no HTTP status: the connection was reset (error
    // 12031)", while a code the table lacks, such as 5, gives "no HTTP status (error 5)".
    if (!cause.empty()) text.append(": ").append(cause);
    return text + " (error " + std::to_string(code) + ")";
}

std::string AnswerFailureText(unsigned status) {
    if (status == 407) return "a proxy refused the request: it asks for a sign-in (answered 407)";
    return "the server answered " + std::to_string(status);
}

}  // namespace zendral
