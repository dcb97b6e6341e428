#include "platform/permissions.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace {

// The user's known folder (redirected folders included), or "" when it is not set up.
std::wstring knownFolder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    std::wstring out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
        out = path;
    ::CoTaskMemFree(path);
    return out;
}

// A folder the user can list: it exists and its entries can be enumerated.
bool readableFolder(const std::wstring &path)
{
    if (path.empty())
        return false;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    WIN32_FIND_DATAW entry;
    const std::wstring pattern = path + L"\\*";
    const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND; // empty, but readable
    ::FindClose(find);
    return true;
}

} // namespace

std::unique_ptr<Permissions> createSystemPermissions()
{
    return createDesktopPermissions(
        [] { return readableFolder(knownFolder(FOLDERID_Pictures)) && readableFolder(knownFolder(FOLDERID_Videos)); });
}
