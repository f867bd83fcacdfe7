#pragma once
// Rules for the paths and names the update works with: the product folder taken from
// the chosen file, the manifest's file names, and how a name goes into a URL.
#include <string>
#include <string_view>

namespace zendral {

// Everything up to and including the last backslash or colon, ending in a backslash
// unless empty.
std::wstring ProductFolderOf(std::wstring_view chosenPath);

// True when a file name from a manifest names a file inside the product folder:
// not empty, no leading slash or backslash, no drive letter, no ".." segment.
bool IsSafeProductFileName(std::wstring_view name);

// The name as a URL path: UTF-8, percent-escaped outside the unreserved characters,
// with backslashes (Windows folder separators) turned into slashes.
std::string UrlPathOf(std::wstring_view name);

}  // namespace zendral
