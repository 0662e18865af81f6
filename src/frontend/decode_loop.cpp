#include "frontend/decode_loop.h"

#include <cstdio>

#include "build_info.h"
#include "frontend/decode_pool.h"
#include "frontend/decode_session.h"
#include "frontend/options.h"
#include "platform/path.h"
#include "text/console_text.h"

namespace {

decode_status decode_listed(const decode_run& run, const char* name, size_t index)
{
    const decode_options* options = run.options;
    if (!options->to_stdout)
        std::fputs("\n\n" QUILLO_BANNER, run.console);
    decode_session s;
    decode_session_settle_scale(&s, run, name);
    if (decode_session_open_file(&s, run, name) == decode_status::failed)
        return decode_status::failed;

    std::string output_name;
    if (!options->play_audio && !options->to_stdout) {
        output_name = output_file_name(name);
        // Never write over the file being read (an Ogg file named x.wav).
        if (path_same_file(name, output_name.c_str())) {
            std::fprintf(run.console,
                         "\n ERROR: the output %s would replace the input itself; %s is skipped.\n",
                         console_name(output_name.c_str()).c_str(), console_name(name).c_str());
            return decode_status::failed;
        }
    }
    if (decode_session_open_sink(&s, output_name.c_str()) == decode_status::failed)
        return decode_status::failed;
    if (!options->to_stdout)
        decode_session_print_info(&s);
    decode_session_use_pool(&s, index);
    return decode_session_close(&s, decode_session_run(&s));
}

}  // namespace

decode_status decode_file(const decode_run& run, const char* name)
{
    decode_run alone = run;
    alone.pool = nullptr;
    return decode_listed(alone, name, 0);
}

int decode_files(const decode_run& run, const std::vector<std::string>& list)
{
    int failed = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (decode_listed(run, list[i].c_str(), i) == decode_status::failed)
            ++failed;
        if (run.pool)
            decode_pool_done(run.pool, i);
    }
    if (!run.options->to_stdout)
        std::fputs("\n\n ********** Done decoding all input files. **********\n", run.console);
    return failed;
}

std::string output_file_name(const char* input_name)
{
    std::string name(input_name);
    size_t file_part = 0;
    for (size_t i = 0; i < name.size(); ++i)
        if (path_is_separator(name[i]))
            file_part = i + 1;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot >= file_part)
        name.erase(dot);
    return name + ".wav";
}
