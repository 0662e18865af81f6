#include "platform/input_file.h"

#include <io.h>
#include <windows.h>

bool file_stamp_same(const file_stamp& a, const file_stamp& b)
{
    return a.regular && b.regular && a.volume == b.volume && a.index == b.index && a.size == b.size &&
           a.modified == b.modified;
}

bool file_stamp_same_file(const file_stamp& a, const file_stamp& b)
{
    return a.regular && b.regular && a.volume == b.volume && a.index == b.index;
}

namespace {

// A file on a disk is known by its volume's serial number and its index on
// that volume, as path_same_file compares them.
file_stamp stamp_of(HANDLE handle)
{
    file_stamp stamp;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        return stamp;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return stamp;
    stamp.regular = true;
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.modified = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                          info.ftLastWriteTime.dwLowDateTime);
    return stamp;
}

}  // namespace

file_stamp file_stamp_of(FILE* stream)
{
    if (!stream)
        return file_stamp();
    return stamp_of(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

file_stamp file_stamp_at(const char* path)
{
    // No access rights asked: enough for the identity, and it works on a
    // file another program holds open. A folder does not open this way.
    if (!path)
        return file_stamp();
    const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return file_stamp();
    const file_stamp stamp = stamp_of(handle);
    CloseHandle(handle);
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
