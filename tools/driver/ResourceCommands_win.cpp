// What an executable carries: its version record, icon images and manifest.
#include <windows.h>

#include <string>
#include <vector>

#include "Commands_win.h"
#include "Output.h"
#include "WindowSearch_win.h"

namespace zdriver {

namespace {

std::wstring VersionText(DWORD high, DWORD low) {
    return std::to_wstring(HIWORD(high)) + L"." + std::to_wstring(LOWORD(high)) + L"." +
           std::to_wstring(HIWORD(low)) + L"." + std::to_wstring(LOWORD(low));
}

#pragma pack(push, 2)
struct IconGroupHeader {
    WORD reserved, type, count;
};
// The packing matters: an entry takes 14 bytes in the resource, but default alignment would pad
// the structure to 16 and entries[1] onwards would be read from the wrong place.
struct IconGroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

// Owns a module mapped as data, so none of its code runs and its imports aren't loaded. Copying is
// deleted because two owners would free the same handle twice.
class Module {
public:
    explicit Module(const std::wstring& path)
        : module_(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {
        if (!module_) throw Failure{L"can't open " + path};
    }
    ~Module() { FreeLibrary(module_); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The bytes of one resource, or nothing.
    std::string Resource(const wchar_t* type, const wchar_t* name) const {
        // FindResourceW takes the name before the type, the reverse of this method's own
        // parameters.
        HRSRC found = FindResourceW(module_, name, type);
        if (!found) return {};
        const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module_, found)));
        // The locked bytes belong to the module, so they are copied out and the result may outlive
        // it.
        return bytes ? std::string(bytes, SizeofResource(module_, found)) : std::string();
    }

    std::vector<std::wstring> Names(const wchar_t* type) const {
        std::vector<std::wstring> names;
        // The enumeration calls CollectName before it returns, so handing it the address of a
        // local vector is fine.
        EnumResourceNamesW(module_, type, &CollectName, reinterpret_cast<LONG_PTR>(&names));
        return names;
    }

private:
    static BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
        auto* names = reinterpret_cast<std::vector<std::wstring>*>(param);
        // A resource may be identified by a number carried in the pointer itself, which must not
        // be read as text. Number 101 is kept as "#101", and Resources turns it back.
        names->push_back(IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name);
        return TRUE;
    }
    HMODULE module_;
};

std::wstring FromUtf8(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

}  // namespace

// Prints one object with the same four keys whether or not the file has a version record, icons or
// a manifest: null versions, an empty array or an empty string stand for what is absent. A file
// that can't be opened as a module throws before anything is printed.
int Resources(const Args& args) {
    if (args.empty()) throw Failure{L"say which executable"};
    const std::wstring& path = args[0];
    Json out;
    out.Object();

    DWORD ignored = 0;
    // The size is 0 when there is no version record, which leaves the vector empty and leads to
    // the nulls below.
    std::vector<char> record(GetFileVersionInfoSizeW(path.c_str(), &ignored));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    // On success fixed points into record, so record has to stay alive and unchanged while the
    // versions are read.
    if (!record.empty() && GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(record.size()), record.data()) &&
        VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) && fixed) {
        out.Key(L"file_version").String(VersionText(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
        out.Key(L"product_version").String(VersionText(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
    } else {
        out.Key(L"file_version").Null().Key(L"product_version").Null();
    }

    const Module module(path);
    out.Key(L"icon_sizes").Array();
    for (const std::wstring& name : module.Names(RT_GROUP_ICON)) {
        // Keeps a textual name; a numeric one such as "#101" is parsed after the # and passed as
        // the number 101.
        const std::wstring id = name[0] == L'#' ? std::wstring() : name;
        const std::string group = module.Resource(
            RT_GROUP_ICON, name[0] == L'#' ? MAKEINTRESOURCEW(std::stoi(name.substr(1))) : id.c_str());
        if (group.size() < sizeof(IconGroupHeader)) continue;
        const auto* header = reinterpret_cast<const IconGroupHeader*>(group.data());
        const auto* entries = reinterpret_cast<const IconGroupEntry*>(group.data() + sizeof(IconGroupHeader));
        // Stops at the stated count or at the last entry that fits in the bytes, whichever comes
        // first: a second entry needs 6 + 2 * 14 = 34 bytes. A width of 0 means 256, which doesn't
        // fit in a byte.
        for (WORD i = 0; i < header->count && sizeof(IconGroupHeader) + (i + 1) * sizeof(IconGroupEntry) <= group.size();
             ++i)
            out.Number(entries[i].width ? entries[i].width : 256);
    }
    out.End();
    // Number 1 is the id under which an executable carries its own manifest.
    out.Key(L"manifest").String(FromUtf8(module.Resource(RT_MANIFEST, MAKEINTRESOURCEW(1))));
    out.End();
    PrintLine(out.Text());
    return 0;
}

}  // namespace zdriver
