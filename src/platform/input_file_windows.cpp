/*
 * Opens regular files and stamps open streams by way of the system handle behind the C stream.
 * open_regular_file screens the path by its attributes, opens it, then has file_stamp_of judge the
 * handle it really got, closing the stream if that is not a disk file. A stamp that could not be
 * taken keeps regular false and so equals no other, not even itself.
 */
#include "platform/input_file.h"

#include <io.h>
#include <windows.h>

bool file_stamp_same(const file_stamp& a, const file_stamp& b)
{
    return a.regular && b.regular && a.volume == b.volume && a.index == b.index && a.size == b.size &&
           a.modified == b.modified;
}

file_stamp file_stamp_of(FILE* stream)
{
    file_stamp stamp;
    if (!stream)
        return stamp;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        return stamp;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return stamp;
    stamp.regular = true;
    stamp.volume = info.dwVolumeSerialNumber;
    // Widened before the shift, since a 32-bit DWORD cannot be shifted by 32: halves 1 and 5 give
    // 0x100000005.
    stamp.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // A FILETIME counts steps of 100 ns.
    stamp.modified = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                          info.ftLastWriteTime.dwLowDateTime);
    return stamp;
}

FILE* open_regular_file(const char* path)
{
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return nullptr;
    FILE* stream = std::fopen(path, "rb");
    if (stream && !file_stamp_of(stream).regular) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}
