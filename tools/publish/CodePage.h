#pragma once
// Manifest names are in a Windows ANSI code page; the files on disk are named in UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace zendral::publish {

class CodePage {
public:
    // Raises std::runtime_error when the system has no converter for the code page.
    explicit CodePage(unsigned number);
    unsigned Number() const { return number_; }
    // Nothing when a character has no form on the other side.
    std::optional<std::string> FromUtf8(std::string_view utf8) const;
    std::optional<std::string> ToUtf8(std::string_view ansi) const;

private:
    unsigned number_;
    std::string name_;
};

}  // namespace zendral::publish
