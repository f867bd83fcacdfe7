#include "ManifestEntries.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "LineReader.h"

namespace zendral {
namespace {

class StringSource : public ByteSource {
public:
    explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t Read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min(size, bytes_.size() - pos_);
        bytes_.copy(buffer, n, pos_);
        pos_ += n;
        return n;
    }

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries HandledEntries(const std::string& manifest) {
    StringSource source(manifest);
    LineReader lines(source);
    lines.ReadLine();
    Entries handled;
    ForEachHandledEntry(lines, [&](const std::string& name, const std::string& release) {
        handled.emplace_back(name, release);
    });
    return handled;
}

TEST(ForEachHandledEntry, HandlesEveryEntryButTheLast) {
    const std::string six = "2.0\r\nfree\r\na.dll\r\n2.0\r\nb.dll\r\n2.0\r\n";
    const struct {
        const char* what;
        std::string manifest;
        Entries handled;
    } cases[] = {
        {"release line only", "2.0\r\n", {}},
        {"one entry", "2.0\r\nfree\r\na.dll\r\n2.0\r\n", {}},
        {"one entry, no final line break", "2.0\r\nfree\r\na.dll\r\n2.0", {}},
        {"two entries", six, {{"a.dll", "2.0"}}},
        {"two entries and one more line", six + "x\r\n", {{"a.dll", "2.0"}, {"b.dll", "2.0"}}},
        {"two entries and an empty line", six + "\r\n", {{"a.dll", "2.0"}, {"b.dll", "2.0"}}},
        // Two more empty lines make an entry of empty lines, which is handled too.
        {"two entries and three empty lines", six + "\r\n\r\n\r\n", {{"a.dll", "2.0"}, {"b.dll", "2.0"}, {"", ""}}},
        {"a zero byte stays in the name", std::string("2\nf\na\0b\n3\nend\n0\n", 16), {{std::string("a\0b", 3), "3"}}},
        {"Ctrl-Z ends the manifest", "2\nf\na\n3\nb\n3\n\x1A" "c\n3\nd\n3\n", {{"a", "3"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(HandledEntries(c.manifest), c.handled) << c.what;
}

}  // namespace
}  // namespace zendral
