#include "platform/file_remove.h"

#include <io.h>
#include <windows.h>

namespace {

// The volume and index of a file on a disk; false for anything else.
bool disk_file_identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info)
{
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(handle, info) && !(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool file_named_by(FILE* stream, const char* path)
{
    if (!stream || !path)
        return false;
    // A link (a symbolic link, a junction) is a reparse point: its target is
    // not the name's own file.
    const DWORD attributes = GetFileAttributesA(path);
    const DWORD not_a_file = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & not_a_file))
        return false;
    BY_HANDLE_FILE_INFORMATION open_file, named;
    if (!disk_file_identity(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &open_file))
        return false;
    const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool same = disk_file_identity(handle, &named) &&
                      open_file.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                      open_file.nFileIndexHigh == named.nFileIndexHigh &&
                      open_file.nFileIndexLow == named.nFileIndexLow;
    CloseHandle(handle);
    return same;
}
