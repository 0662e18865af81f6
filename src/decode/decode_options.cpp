/*
 * Resolves the run's format code to a format row.
 */
#include "decode/decode_options.h"

const output_format& options_format(const decode_options& options)
{
    const output_format* f = output_format_lookup(options.format_code);
    // Code 2, the fallback, must always have a row.
    return f ? *f : *output_format_lookup(2);
}
