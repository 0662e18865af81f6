#include "output/output_name.h"

#include <cstring>

#include "platform/path.h"

const char* file_part_of(const char* name)
{
    const char* part = name;
    for (const char* p = name; *p; ++p)
        if (path_is_separator(*p))
            part = p + 1;
    return part;
}

std::string output_file_name(const char* input_name)
{
    const size_t file_part = static_cast<size_t>(file_part_of(input_name) - input_name);
    std::string name(input_name);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot >= file_part)
        name.erase(dot);
    return name + ".wav";
}
