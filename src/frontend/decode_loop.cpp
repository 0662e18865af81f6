#include "frontend/decode_loop.h"

#include <cstdio>
#include <cstring>

#include "decode/decode_session.h"
#include "frontend/options.h"
#include "platform/path.h"
#include "text/console_text.h"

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

// Names a summary shows at most before it says how many more there are.
constexpr size_t summary_names = 10;

// Just before the closing line, when any file failed: how many of how many,
// and which, e.g. " 2 of 73 files failed: a.ogg, b.ogg".
void report_failures(const decode_run& run, const std::vector<std::string>& failed, size_t files)
{
    if (failed.empty())
        return;
    std::string names;
    for (size_t i = 0; i < failed.size() && i < summary_names; ++i)
        names += (i == 0 ? "" : ", ") + console_name(failed[i].c_str());
    if (failed.size() > summary_names)
        names += " and " + with_thousands(static_cast<long long>(failed.size() - summary_names)) + " more";
    std::fprintf(run.console, "\n %s of %s %s failed: %s\n", with_thousands(static_cast<long long>(failed.size())).c_str(),
                 with_thousands(static_cast<long long>(files)).c_str(), files == 1 ? "file" : "files", names.c_str());
}

// Standard output's reader has gone while name was written: said once, for
// the run, which ends here.
void report_output_closed(const decode_run& run, const char* name, size_t not_begun)
{
    std::fprintf(run.console, "\n ERROR: standard output was closed by its reader while %s was written",
                 console_name(name).c_str());
    if (not_begun > 0)
        std::fprintf(run.console, "; %zu remaining input %s not decoded", not_begun,
                     not_begun == 1 ? "file was" : "files were");
    std::fputs(".\n", run.console);
}

// The identity of every input of the list, taken once, before any output is
// made: an input not there yet is no file the run could destroy. Standard
// input ("-") is no file of that name.
std::vector<run_input> inputs_of(const std::vector<std::string>& list)
{
    std::vector<run_input> inputs(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        inputs[i].name = list[i];
        if (std::strcmp(list[i].c_str(), "-") != 0)
            inputs[i].stamp = file_stamp_at(list[i].c_str());
    }
    return inputs;
}

}  // namespace

int decode_files(const decode_run& list_run, const std::vector<std::string>& list)
{
    // No output of the run may be any of its inputs.
    const std::vector<run_input> inputs = inputs_of(list);
    decode_run run = list_run;
    run.inputs = &inputs;
    std::vector<std::string> failed;
    size_t next = 0;
    bool cut = false;
    while (next < list.size() && !cut && !stop_requested(run)) {
        const size_t index = next++;
        decode_input input;
        input.name = list[index].c_str();
        input.index = index;
        const decode_status status = decode_file(run, input);
        if (status != decode_status::decoded)
            failed.push_back(list[index]);
        if (status == decode_status::output_closed) {
            report_output_closed(run, input.name, list.size() - next);
            return static_cast<int>(failed.size());
        }
        cut = status == decode_status::interrupted;
    }
    if (cut || stop_requested(run)) {
        // No closing line: the run did not get to the end of its list.
        report_stop(run, list.size() - next, cut);
        return static_cast<int>(failed.size());
    }
    report_failures(run, failed, list.size());
    if (!run.options->to_stdout && !run.options->quiet)
        std::fputs(run.options->test_only ? "\n\n ********** Done testing all input files. **********\n"
                                          : "\n\n ********** Done decoding all input files. **********\n",
                   run.console);
    return static_cast<int>(failed.size());
}
