// replaces: sharedbook.c
// forked: sharedbook.c vorbis_book_init_decode 63bdb51ec07246691c5c8fac61cfa5ffcdf25101098fa3aa43880fcc3bc711b4
/* Codebook set-up. Tremor's sharedbook.c builds the book as always; then
   its first-stage decode table is replaced by one of our own that
   codebook_fast.c reads: up to 9 bits wide (Tremor's holds 5 to 8), each
   slot holding the entry and its codeword length together, so that nearly
   every codeword is found with one look-up.
   Which entry a bit string decodes to does not depend on the table: the
   codewords are prefix-free (_make_words refuses any other tree), so the
   codeword a table slot names is also the one that Tremor's search of the
   sorted codewords finds; slots that name none (longer codewords, the
   one-entry book) are decoded by that search, over the whole book. */
#define vorbis_book_init_decode tremor_vorbis_book_init_decode
/* Tremor's file as it is; its warnings are not ours to fix. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wabsolute-value"
#include "sharedbook.c"
#pragma GCC diagnostic pop
#undef vorbis_book_init_decode

#include "codebook_table.h"

int vorbis_book_init_decode(codebook* c, const static_codebook* s)
{
    if (tremor_vorbis_book_init_decode(c, s) != 0)
        return -1;
    if (c->used_entries <= 0)
        return 0;
    const int bits = c->dec_maxlength < codebook_table_bits ? c->dec_maxlength : codebook_table_bits;
    ogg_uint32_t* table = (ogg_uint32_t*)_ogg_calloc((size_t)1 << bits, sizeof(*table));
    if (!table) {
        vorbis_book_clear(c);
        return -1;
    }
    for (long i = 0; i < c->used_entries; i++) {
        const int length = c->dec_codelengths[i];
        if (length > bits)
            continue;
        /* The codeword as the stream holds it, LSb first, and every slot
           that begins with it. */
        const ogg_uint32_t word = bitreverse(c->codelist[i]);
        for (ogg_uint32_t rest = 0; rest < (1u << (bits - length)); rest++)
            table[word | (rest << length)] = codebook_slot(i, length);
    }
    _ogg_free(c->dec_firsttable);
    c->dec_firsttable = table;
    c->dec_firsttablen = bits;
    return 0;
}
