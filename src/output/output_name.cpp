/*
 * Derives an output path from the input's, swapping only the extension.
 */
#include "output/output_name.h"

#include <cstring>

#include "platform/path.h"

std::string output_file_name(const char* input_name, const char* extension)
{
    const size_t file_part = static_cast<size_t>(path_file_part(input_name) - input_name);
    std::string name(input_name);
    const size_t dot = name.rfind('.');
    // In "a.b/c" the last dot, at 1, precedes file_part, 4, so nothing is cut.
    if (dot != std::string::npos && dot >= file_part)
        name.erase(dot);
    return name + extension;
}
