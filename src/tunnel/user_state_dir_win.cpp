/*
 * Puts the per-user state folder under the user's local application data folder.
 */
#include "tunnel/user_state_dir.h"

#include <windows.h>

#include <shlobj.h>

namespace ventra {

std::filesystem::path userStateDir()
{
    PWSTR folder = nullptr;
    std::filesystem::path out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder)))
        out = std::filesystem::path(folder) / L"Ferrybox";
    // Freed whether or not the call succeeded; a null pointer is allowed here.
    CoTaskMemFree(folder);
    return out;
}

} // namespace ventra
