/* The layout of our first-stage codeword table (built in sharedbook_fast.c,
   read in codebook_fast.c), kept in the codebook's dec_firsttable with its
   width in dec_firsttablen. */
#ifndef QUILLO_TREMOR_CODEBOOK_TABLE_H
#define QUILLO_TREMOR_CODEBOOK_TABLE_H

#include "ivorbiscodec.h"

/* The widest table: 2^9 slots of 4 bytes (2 KiB) for a book whose
   codewords run longer; a book of shorter codewords gets 2^(longest)
   slots. A stream of 40 books holds about 64 KiB of them; 10 bits would
   double that and decode no faster here, 8 bits is 5% slower. */
enum { codebook_table_bits = 9 };

/* A slot: the codeword length in the top byte (0: no codeword fits in the
   table's bits, search), the packed entry number (under 2^24, as the header
   allows) below it. */
static inline ogg_uint32_t codebook_slot(long entry, int length)
{
    return ((ogg_uint32_t)length << 24) | (ogg_uint32_t)entry;
}
static inline int codebook_slot_length(ogg_uint32_t slot) { return (int)(slot >> 24); }
static inline long codebook_slot_entry(ogg_uint32_t slot) { return (long)(slot & 0xffffff); }

#endif
