#include "frontend/decode_loop.h"

#include <cstdio>

#include "frontend/decode_pool.h"
#include "frontend/decode_session.h"
#include "frontend/options.h"
#include "platform/path.h"

namespace {

bool stop_requested(const decode_run& run) { return run.stop_requested && run.stop_requested(); }

// What the console says when an interrupt stopped the run: the files that
// were not begun, after the message of a file that was cut (cut), or alone.
void report_stop(const decode_run& run, size_t not_begun, bool cut)
{
    if (not_begun == 0) {
        if (!cut)
            std::fputs("\n Interrupted after the last input file; nothing was cut short.\n", run.console);
        return;
    }
    std::fprintf(run.console, "%s %zu remaining input %s not decoded.\n", cut ? "" : "\n Interrupted:",
                 not_begun, not_begun == 1 ? "file was" : "files were");
}

}  // namespace

int decode_files(const decode_run& run, const std::vector<std::string>& list)
{
    int failed = 0;
    size_t next = 0;
    bool cut = false;
    while (next < list.size() && !cut && !stop_requested(run)) {
        const size_t index = next++;
        decode_input input;
        input.name = list[index].c_str();
        input.index = index;
        const decode_status status = decode_file(run, input);
        if (run.pool)
            decode_pool_done(run.pool, index);
        if (status != decode_status::decoded)
            ++failed;
        cut = status == decode_status::interrupted;
    }
    if (cut || stop_requested(run)) {
        // No closing line: the run did not get to the end of its list.
        report_stop(run, list.size() - next, cut);
        return failed;
    }
    if (!run.options->to_stdout && !run.options->quiet)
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
