#pragma once
// What the driver prints: UTF-8 lines on stdout, and JSON objects built up in memory.
#include <string>
#include <vector>

namespace zdriver {

void PrintLine(const std::wstring& text);
void PrintError(const std::wstring& text);

// A JSON value written as text as it is built: Object()/Array() open a nesting level,
// End() closes it. Keys and values are given in order.
class Json {
public:
    Json& Object();
    Json& Array();
    Json& End();
    Json& Key(const std::wstring& name);
    Json& String(const std::wstring& value);
    Json& Number(long long value);
    Json& Bool(bool value);
    Json& Null();
    Json& Rect(long left, long top, long width, long height);
    const std::wstring& Text() const { return text_; }

private:
    void Separate();
    std::wstring text_;
    struct Level {
        wchar_t closer;
        bool empty;
    };
    std::vector<Level> levels_;
    bool afterKey_ = false;
};

}  // namespace zdriver
