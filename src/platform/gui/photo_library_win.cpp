#include "platform/gui/folder_photo_library.h"

#include <QDir>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace {

// The user's known folder (redirected folders included), or "" when it is not set up.
QString knownFolder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    QString out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
        out = QString::fromWCharArray(path);
    ::CoTaskMemFree(path);
    return out;
}

class WindowsPhotoLibrary : public FolderPhotoLibrary
{
public:
    QCoro::Task<QString> titleOf(PhotoAsset asset) override
    {
        if (asset.id.isEmpty() || asset.id.contains(u'*') || asset.id.contains(u'?'))
            co_return QString();
        // The name as stored on disk, whatever case the path was written in.
        WIN32_FIND_DATAW entry;
        const std::wstring path = asset.id.toStdWString();
        const HANDLE find =
            ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE)
            co_return QString();
        ::FindClose(find);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            co_return QString();
        co_return QString::fromWCharArray(entry.cFileName);
    }

protected:
    // The Pictures and Videos known folders, as the permissions see them.
    QStringList folders() const override { return {knownFolder(FOLDERID_Pictures), knownFolder(FOLDERID_Videos)}; }

    // A file on disk (no folder, pipe or device) that opens for reading while others write to it.
    bool readableFile(const QString &path) const override
    {
        if (path.isEmpty())
            return false;
        const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
        const HANDLE file =
            ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        BY_HANDLE_FILE_INFORMATION info;
        const bool regular = ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info)
            && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        ::CloseHandle(file);
        return regular;
    }

    void lowerThreadPriority() const override
    {
        ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    }
};

} // namespace

std::unique_ptr<PhotoLibrary> createSystemPhotoLibrary() { return std::make_unique<WindowsPhotoLibrary>(); }
