/*
 * Checks three pure conversions on wide-character names: cutting the folder out of a chosen path,
 * sorting a product file name into one NameFault, and turning a name into an escaped URL path.
 * Each test is a table of inputs with expected answers run through one loop, and no file is
 * touched. The fault table pairs refused names with near neighbours that must pass, so a rule made
 * too broad fails as surely as one made too narrow.
 */
#include "FileNames.h"

#include <gtest/gtest.h>

namespace zendral {
namespace {

// The separator stays on the folder, so a file name can be appended directly. After a bare drive
// colon a backslash is added: C:version.txt is cut to C: and becomes C:\. A path with neither
// separator gives an empty folder.
TEST(ProductFolderOf, TakesEverythingUpToTheLastBackslashOrColon) {
    const struct {
        const wchar_t* chosen;
        const wchar_t* folder;
    } cases[] = {
        {L"C:\\Zendral\\version.txt", L"C:\\Zendral\\"},
        {L"C:\\Zendral\\other.txt", L"C:\\Zendral\\"},
        {L"C:version.txt", L"C:\\"},
        {L"C:/Zendral/version.txt", L"C:\\"},  // a slash does not count
        {L"\\\\server\\share\\version.txt", L"\\\\server\\share\\"},
        {L"version.txt", L""},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(ProductFolderOf(c.chosen), c.folder) << c.chosen;
}

// A name gets one fault even when several apply. Device names match in any segment and with any
// extension, but com10 passes where com1 does not. A tilde followed by a digit is taken as a short
// name, while file~.txt passes. The updater's fixed names count only at the top of the product
// folder, but the .zupdate-part and .zupdate-old endings count in subfolders too. The staging name
// covers whatever lies beneath it.
TEST(CheckProductFileName, AcceptsPlainNamesInsideTheFolderOnly) {
    using enum NameFault;
    const struct {
        // A std::wstring and not a pointer, because one name contains a zero: built with length 7
        // it keeps the x after the zero, where a plain literal would end at a.dll.
        std::wstring name;
        NameFault fault;
    } cases[] = {
        {L"zendral.exe", None},
        {L"sub\\data.bin", None},
        {L"sub/data.bin", None},
        {L"..data", None},
        {L"a..b\\c", None},
        {L"sub\\version.txt", None},  // the manifest's name counts in the product folder only
        {L"zupdate.dll", None},
        {L"a.zupdate-partx", None},
        {L"console.dll", None},
        {L"com10.dll", None},
        {L"lpt.txt", None},
        {L"file~.txt", None},
        {L"caf\u00E9\\\u8868.bin", None},
        {L"\u0130nfo.txt", None},  // a dotted capital I is no letter of the own names
        {L"", Empty},
        {L"\\windows\\evil.dll", Rooted},
        {L"/etc/evil", Rooted},
        {L"C:evil.dll", Drive},
        {L"c:\\evil.dll", Drive},
        {L"..\\evil.dll", StepUp},
        {L"sub/../../evil.dll", StepUp},
        {L"sub\\..", StepUp},
        {L"...\\evil.dll", StepUp},  // Windows trims the trailing dots: same as ".."
        {L".. \\evil.dll", StepUp},
        {L"a\\\\..\\..\\b", StepUp},  // the worst fault is the one told
        {L".\\a.dll", DotSegment},
        {L"sub/./a.dll", DotSegment},
        {L"a//b.dll", EmptySegment},
        {L"sub\\\\a.dll", EmptySegment},
        {L"sub\\", EmptySegment},
        {L"a.dll.", TrailingDotOrBlank},
        {L"a.dll ", TrailingDotOrBlank},
        {L"sub.\\a.dll", TrailingDotOrBlank},
        {std::wstring(L"a.dll\0x", 7), ForbiddenCharacter},  // Windows would stop at the zero
        {L"a\tb.dll", ForbiddenCharacter},
        {L"a\x1F.dll", ForbiddenCharacter},
        {L"a.dll:stream", ForbiddenCharacter},
        {L"a.dll::$DATA", ForbiddenCharacter},
        {L"a*.dll", ForbiddenCharacter},
        {L"a?.dll", ForbiddenCharacter},
        {L"a\".dll", ForbiddenCharacter},
        {L"a<.dll", ForbiddenCharacter},
        {L"a>.dll", ForbiddenCharacter},
        {L"a|.dll", ForbiddenCharacter},
        {std::wstring(1, static_cast<wchar_t>(0xD800)) + L".dll", ForbiddenCharacter},
        {std::wstring(1, static_cast<wchar_t>(0xDC00)) + L".dll", ForbiddenCharacter},
        {L"CON", DeviceName},
        {L"nul.txt", DeviceName},
        {L"sub\\Aux.dll", DeviceName},
        {L"prn.tar.gz", DeviceName},
        {L"NUL .txt", DeviceName},
        {L"com1", DeviceName},
        {L"COM9.log", DeviceName},
        {L"lpt1\\a.dll", DeviceName},
        {L"LPT0", DeviceName},
        {L"COM\u00B9", DeviceName},
        {L"lpt\u00B2.txt", DeviceName},
        {L"LPT\u00B3", DeviceName},
        {L"conin$", DeviceName},
        {L"CONOUT$.x", DeviceName},
        {L"NEWVER~1.TXT", ShortNameAlias},
        {L"PROGRA~1\\a.dll", ShortNameAlias},
        {L"version.txt", OwnFile},
        {L"VERSION.TXT", OwnFile},
        {L"Version.Txt", OwnFile},
        {L"newversion.txt", OwnFile},
        {L"NewVersion.TXT", OwnFile},
        {L"zupdate.journal", OwnFile},
        {L"zupdate.journal.tmp", OwnFile},
        {L"ZUPDATE.DONE", OwnFile},
        {L"zupdate.lock", OwnFile},
        {L"ZUpdate.Sig", OwnFile},
        {L"zupdate.log", OwnFile},
        {L"ZUPDATE.LOG.TMP", OwnFile},
        {L"sub\\zupdate.log", None},  // only the product folder's own
        {L"a.dll.zupdate-part", OwnFile},
        {L"sub\\a.dll.ZUPDATE-PART", OwnFile},
        {L"sub/a.dll.zupdate-part.info", OwnFile},
        {L"a.dll.zupdate-old", OwnFile},
        {L"A.DLL.Zupdate-Old", OwnFile},
        {L"ver\u017Fion.txt", OwnFile},     // long s: upper case S
        {L"vers\u0131on.txt", OwnFile},     // dotless i: upper case I
        {L"zupdate.loc\u212A", OwnFile},   // the Kelvin sign: lower case k
        {L"zupdate.staging", OwnFile},
        {L"ZUpdate.Staging\\ab\\0123.part", OwnFile},
        {L"zupdate.\u017Ftaging/x.dll", OwnFile},
        {L"sub\\zupdate.staging\\x.dll", None},  // only the product folder's own
        {L"zupdate.stagingx\\x.dll", None},
    };
    for (const auto& c : cases) {
        // On a mismatch the message gives the text of the fault actually returned, since the name
        // itself may hold characters that do not print.
        EXPECT_EQ(CheckProductFileName(c.name), c.fault) << NameFaultText(CheckProductFileName(c.name));
        // The yes-or-no check must agree with the detailed one on every row, so the two cannot
        // drift apart when a rule changes.
        EXPECT_EQ(IsSafeProductFileName(c.name), c.fault == None);
    }
}

// Both separators come out as a slash, so either spelling of a name leads to the same URL. Other
// characters are escaped byte by byte from their UTF-8 form: U+00E9 is the two bytes C3 A9 and
// becomes %C3%A9. Left raw, # or ? would end the path and % would start an escape.
TEST(UrlPathOf, EscapesWhatCannotStandInAUrlPath) {
    const struct {
        const wchar_t* name;
        const char* url;
    } cases[] = {
        {L"zendral.exe", "zendral.exe"},
        {L"my file#1%?.txt", "my%20file%231%25%3F.txt"},
        {L"sub\\data.bin", "sub/data.bin"},
        {L"sub/data.bin", "sub/data.bin"},
        {L"caf\u00E9.txt", "caf%C3%A9.txt"},
        {L"\u0444.txt", "%D1%84.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlPathOf(c.name), c.url) << c.url;
}

}  // namespace
}  // namespace zendral
