#pragma once
// Rules for the paths and names the update works with: the product folder taken from
// the chosen file, the manifest's file names, and how a name goes into a URL.
#include <string>
#include <string_view>

namespace zendral {

// Everything up to and including the last backslash or colon, ending in a backslash
// unless empty.
std::wstring ProductFolderOf(std::wstring_view chosenPath);

// The utility's own files in the product folder. A product file may never be one of
// them, whatever its spelling.
namespace own_files {
inline constexpr wchar_t kInstalledManifest[] = L"version.txt";
inline constexpr wchar_t kFetchedManifest[] = L"newversion.txt";
inline constexpr wchar_t kJournal[] = L"zupdate.journal";
inline constexpr wchar_t kJournalBeingWritten[] = L"zupdate.journal.tmp";
inline constexpr wchar_t kDoneMark[] = L"zupdate.done";
inline constexpr wchar_t kLock[] = L"zupdate.lock";
inline constexpr wchar_t kSignatureDownload[] = L"zupdate.sig";  // while it downloads
// One line per check, for a support person; rewritten whole through the second name.
inline constexpr wchar_t kCheckLog[] = L"zupdate.log";
inline constexpr wchar_t kCheckLogBeingWritten[] = L"zupdate.log.tmp";
// Downloads, their part records and the versions a commit replaces wait here, at the top
// of the product folder; nothing of the product may lie inside it.
inline constexpr wchar_t kStagingFolder[] = L"zupdate.staging";
// In it, previous versions a made commit could not remove (a program still running from
// them), until the clean-up of a later check can; nothing else reads it.
inline constexpr wchar_t kOldCopiesFolder[] = L"zupdate.staging\\old";
// Beside each product file, in any folder, where an earlier build kept them; still never
// a product file's name, so that those left behind are never taken for one.
inline constexpr wchar_t kPartSuffix[] = L".zupdate-part";
inline constexpr wchar_t kPartRecordSuffix[] = L".zupdate-part.info";
inline constexpr wchar_t kBackupSuffix[] = L".zupdate-old";
}  // namespace own_files

// Why a manifest's file name is refused.
enum class NameFault {
    None,
    Empty,
    Rooted,              // begins with a slash or backslash
    Drive,               // "C:..."
    StepUp,              // a ".." segment, in any spelling Windows reads as one
    DotSegment,          // "."
    EmptySegment,        // "a//b", or a separator at the end
    TrailingDotOrBlank,  // Windows would drop it, so the name is not the file it says
    ForbiddenCharacter,  // control characters (a zero byte too), ':', '*?"<>|', a lone surrogate
    DeviceName,          // CON, NUL, COM1, LPT1, ... with or without an extension
    ShortNameAlias,      // "NAME~1": may be another file's 8.3 name
    OwnFile,             // one of the utility's own files
};

NameFault CheckProductFileName(std::wstring_view name);

// True when Windows takes a path segment for a device: CON, NUL, COM1, ... with or
// without an extension. The publisher's tool refuses the same names.
bool IsDeviceName(std::wstring_view segment);

// A few words on the fault, for the message that ends a check.
const char* NameFaultText(NameFault fault);

// True when a file name from a manifest names a product file inside the product
// folder: CheckProductFileName finds no fault.
bool IsSafeProductFileName(std::wstring_view name);

// The name with every slash turned into a backslash, as Windows reads it.
std::wstring WithBackslashes(std::wstring_view name);

// The name as a URL path: UTF-8, percent-escaped outside the unreserved characters,
// with backslashes (Windows folder separators) turned into slashes.
std::string UrlPathOf(std::wstring_view name);

}  // namespace zendral
