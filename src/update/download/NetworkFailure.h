#pragma once
// The words a failed network call leaves in the check's log. A bare error number
// ("no connection to the server (error 12045)") reads as a network fault to whoever
// supports the user, whatever the cause; so the cause goes with it in words. No Windows:
// the numbers are WinINet's, and Winsock's, which Wine passes on as they are.
#include <string>
#include <string_view>

namespace zendral {

// What `code` means, as a short phrase ("the server's certificate is not trusted");
// empty for a code without words of its own.
std::string_view NetworkErrorCause(unsigned long code);

// "<what>: <cause> (error <code>)", or "<what> (error <code>)" for a code without words.
std::string NetworkFailureText(std::string_view what, unsigned long code);

// An HTTP answer refused for its status: "the server answered 404". A 407 comes from a
// proxy between the user and the server, and is told as its refusal.
std::string AnswerFailureText(unsigned status);

}  // namespace zendral
