/*
 * Builds JSON as wide text in memory and writes finished lines as UTF-8 to stdout or stderr. Each
 * value goes through Separate, which uses the innermost open level and afterKey_ to decide whether
 * a comma is due. Object and Array push a level that remembers its closing bracket, and End pops
 * it. The nesting isn't checked: callers must match each opening with an End and put a Key before
 * each value inside an object.
 */
#include "Output.h"

#include <windows.h>

#include <cstdio>

namespace zdriver {

namespace {

void WriteUtf8Line(DWORD stdHandle, const std::wstring& text) {
    const std::wstring line = text + L"\n";
    // The first call just measures. The length is passed explicitly, so no terminating null is
    // counted or written, and the added newline means the input is not empty.
    const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), size, nullptr,
                        nullptr);
    // Raw bytes: the C runtime would turn \n into \r\n and the text into the OEM code page.
    DWORD written = 0;
    WriteFile(GetStdHandle(stdHandle), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

}  // namespace

void PrintLine(const std::wstring& text) { WriteUtf8Line(STD_OUTPUT_HANDLE, text); }

void PrintError(const std::wstring& text) { WriteUtf8Line(STD_ERROR_HANDLE, text); }

// For {"a": 1, "b": 2}: key a finds the level empty and adds no comma, 1 follows a key and just
// clears the flag, and key b finds the level used and adds ", ".
void Json::Separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!levels_.empty()) {
        if (!levels_.back().empty) text_ += L", ";
        levels_.back().empty = false;
    }
}

Json& Json::Object() {
    Separate();
    text_ += L'{';
    levels_.push_back({L'}', true});
    return *this;
}

Json& Json::Array() {
    Separate();
    text_ += L'[';
    levels_.push_back({L']', true});
    return *this;
}

// Needs an open level, since back() on an empty vector is undefined.
Json& Json::End() {
    text_ += levels_.back().closer;
    levels_.pop_back();
    return *this;
}

// The name goes through String for its escaping and its comma. The flag is set afterwards because
// Separate, called by String, would clear it.
Json& Json::Key(const std::wstring& name) {
    String(name);
    text_ += L": ";
    afterKey_ = true;
    return *this;
}

Json& Json::String(const std::wstring& value) {
    Separate();
    text_ += L'"';
    for (const wchar_t c : value) {
        switch (c) {
        case L'"': text_ += L"\\\""; break;
        case L'\\': text_ += L"\\\\"; break;
        case L'\n': text_ += L"\\n"; break;
        case L'\r': text_ += L"\\r"; break;
        case L'\t': text_ += L"\\t"; break;
        default:
            if (c < 0x20) {
                wchar_t escaped[8];
                swprintf(escaped, 8, L"\\u%04x", static_cast<unsigned>(c));
                text_ += escaped;
            } else {
                text_ += c;
            }
        }
    }
    text_ += L'"';
    return *this;
}

Json& Json::Number(long long value) {
    Separate();
    text_ += std::to_wstring(value);
    return *this;
}

Json& Json::Bool(bool value) {
    Separate();
    text_ += value ? L"true" : L"false";
    return *this;
}

Json& Json::Null() {
    Separate();
    text_ += L"null";
    return *this;
}

Json& Json::Rect(long left, long top, long width, long height) {
    return Array().Number(left).Number(top).Number(width).Number(height).End();
}

}  // namespace zdriver
