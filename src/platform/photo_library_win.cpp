/*
 * On Windows, the title is the file name that FindFirstFileExW reports, so its case is the one
 * stored on disk, not the one in the id; a missing path or a directory gives "".
 */
#include "platform/photo_library.h"

#include <windows.h>

namespace {

class WindowsPhotoLibrary : public PhotoLibrary
{
public:
    QCoro::Task<QString> titleOf(PhotoAsset asset) override
    {
        // FindFirstFileExW reads "*" and "?" as patterns, so an id holding them would return the
        // name of some other matching file.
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
        // A directory at that path has no title.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            co_return QString();
        co_return QString::fromWCharArray(entry.cFileName);
    }
};

} // namespace

std::unique_ptr<PhotoLibrary> createSystemPhotoLibrary() { return std::make_unique<WindowsPhotoLibrary>(); }
