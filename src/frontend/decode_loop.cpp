#include "frontend/decode_loop.h"

#include <cstdio>

#include "build_info.h"
#include "frontend/decode_pool.h"
#include "frontend/decode_session.h"
#include "frontend/options.h"
#include "platform/path.h"
#include "text/console_text.h"

namespace {

bool stop_requested(const decode_run& run) { return run.stop_requested && run.stop_requested(); }

// The earlier output of this run that output_name would replace (the same
// file, however it is spelled: ./a.wav and a.wav, a link, another case on a
// system that ignores case), or null. Each earlier one was made before this
// look, so the file system can tell.
const run_output* earlier_output(const decode_run& run, const std::string& output_name)
{
    if (!run.outputs)
        return nullptr;
    for (const run_output& earlier : *run.outputs)
        if (path_same_file(output_name.c_str(), earlier.path.c_str()))
            return &earlier;
    return nullptr;
}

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

decode_status decode_listed(const decode_run& run, const char* name, size_t index)
{
    const decode_options* options = run.options;
    if (!options->to_stdout && !options->quiet)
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
        // Nor over what an earlier input of the run made (a.ogg and a.oga).
        if (const run_output* earlier = earlier_output(run, output_name)) {
            std::fprintf(run.console,
                         "\n ERROR: the output %s was already written for %s in this run; %s is skipped.\n",
                         console_name(output_name.c_str()).c_str(), console_name(earlier->input.c_str()).c_str(),
                         console_name(name).c_str());
            return decode_status::failed;
        }
    }
    if (decode_session_open_sink(&s, output_name.c_str()) == decode_status::failed)
        return decode_status::failed;
    if (run.outputs && !output_name.empty())
        run.outputs->push_back({output_name, name});
    if (!options->to_stdout && !options->quiet)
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
    size_t next = 0;
    bool cut = false;
    while (next < list.size() && !cut && !stop_requested(run)) {
        const size_t index = next++;
        const decode_status status = decode_listed(run, list[index].c_str(), index);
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
