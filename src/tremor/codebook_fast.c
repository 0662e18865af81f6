// replaces: codebook.c
// forked: codebook.c decode_packed_entry_number 7d5af887338e5372a8dfa1cb30d6760fd855cb67dff52362e6b48fb2a8089173
// forked: codebook.c vorbis_book_decode 28691a77a77f726b83bf6f38759619f179c3225b0b43fa0f17f7a52d713747d8
// forked: codebook.c vorbis_book_decodevs_add 0dcc802706bcb2a62fcdcc3fc22948a5fa2533c87e1f327fc000931dd02f11a5
// forked: codebook.c vorbis_book_decodev_add 2a71c7e1a14f2bb84111f9b0a6fc86bef85e3e9185da31ba37698239827c6760
// forked: codebook.c vorbis_book_decodev_set b2f812163f9023aa93390b6122a62d8b839ade5c31f6a452e3f57cc5fb87f5c4
// forked: codebook.c vorbis_book_decodevv_add 3f896e82f7d4fa8f95c60185d72e8418dcbbcd27839bc7adbf56d537028e202a
// forked: codebook.c vorbis_staticbook_unpack d2e622b68fcbdad9229d3cb2b3599995981820d55e010e210c1e05b2d100e77f
/* Codeword decoding with the bit reader inlined. Tremor's codebook.c is
   compiled here for its header unpacking; its decoding functions are
   replaced by the ones below, which give the same entries, read the same
   bits and fail in the same places:
   - Away from the end of the packet the bits come from a 64-bit window
     (see cursor below); our first-stage table (codebook_table.h) gives most
     codewords at once, Tremor's search of the sorted codewords the rest.
     libogg's oggpack_look and oggpack_adv give the same values there and
     cannot fail.
   - Near the end, and after an overrun, the look and the advance are
     libogg's own functions, shortening the look as Tremor does, so every
     end-of-packet case is libogg's.
   - Tremor's first-stage table only sends a codeword to a narrower search;
     as sharedbook_fast.c explains, every path ends at the entry that the
     search of the whole sorted list finds, so ours goes there directly.
   - Values are scaled by shift counts taken modulo 32, as the processor's
     shift instructions in Debian's build take them, also for the counts
     of 32 and more that damaged setup headers give.
   The setup header's books are unpacked by Tremor's function, and one
   that no decoder can use is refused there, so that the open fails (see
   vorbis_staticbook_unpack below). */
#define vorbis_staticbook_unpack tremor_vorbis_staticbook_unpack
#define vorbis_book_decode tremor_vorbis_book_decode
#define vorbis_book_decodevs_add tremor_vorbis_book_decodevs_add
#define vorbis_book_decodev_add tremor_vorbis_book_decodev_add
#define vorbis_book_decodev_set tremor_vorbis_book_decodev_set
#define vorbis_book_decodevv_add tremor_vorbis_book_decodevv_add
/* Tremor's file as it is; its warnings are not ours to fix. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-variable"
#include "codebook.c"
#pragma GCC diagnostic pop
#undef vorbis_staticbook_unpack
#undef vorbis_book_decode
#undef vorbis_book_decodevs_add
#undef vorbis_book_decodev_add
#undef vorbis_book_decodev_set
#undef vorbis_book_decodevv_add

#include <stdint.h>

#include "codebook_table.h"

/* A lookup table gives every entry a vector of dim values; with no
   dimension it gives none, and a residue that reads such vectors would
   divide its partition by zero (residue 0: SIGFPE, in Debian's build
   too) or read codewords without filling anything. Tremor takes such a
   book in; here the setup header holding it is refused, at the open. */
static_codebook* vorbis_staticbook_unpack(oggpack_buffer* opb)
{
    static_codebook* s = tremor_vorbis_staticbook_unpack(opb);
    if (s && (s->maptype == 1 || s->maptype == 2) && s->dim < 1) {
        vorbis_staticbook_destroy(s);
        return NULL;
    }
    return s;
}

/* The codeword bits are read LSb first: the first bit of the stream is bit 0
   of the first byte. */
static inline uint64_t load_le64(const unsigned char* p)
{
    uint64_t w;
    memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

/* The last entry in the sorted list whose codeword is not above the
   (bit-reversed) word, searched in [lo, hi) as Tremor does. The entry of the
   codeword the bits begin with, when they begin with one. */
static inline long search_codeword(const codebook* book, long lo, long hi, ogg_uint32_t word)
{
    while (hi - lo > 1) {
        const long half = (hi - lo) >> 1;
        if (book->codelist[lo + half] > word)
            hi -= half;
        else
            lo += half;
    }
    return lo;
}

/* The end of the packet, with libogg's reader: the look shortens until it
   fits in what is left, and fails when nothing is; a codeword longer than
   what could be read fails too. The bits consumed are Tremor's. */
static long decode_entry_slow(codebook* book, oggpack_buffer* b)
{
    int read = book->dec_maxlength;
    long word = oggpack_look(b, read);
    while (word < 0 && read > 1)
        word = oggpack_look(b, --read);
    if (word < 0) {
        oggpack_adv(b, 1); /* marks the overrun */
        return -1;
    }
    const long lo = search_codeword(book, 0, book->used_entries, bitreverse((ogg_uint32_t)word));
    if (book->dec_codelengths[lo] <= read) {
        oggpack_adv(b, book->dec_codelengths[lo]);
        return lo;
    }
    oggpack_adv(b, read + 1);
    return -1;
}

/* A run of decodes from one book keeps the reader in locals: a 64-bit
   window of the stream, so that a codeword costs one table look-up and one
   shift, and the book's tables, which the values added to memory could
   otherwise alias. Every bit in the window lies inside the packet, so while
   it holds 33 or more (the longest look, 32 bits, and a failed search's
   advance past it) libogg would read the same bits and not overrun; with
   fewer and no eight bytes left to refill from, the decode goes to libogg.
   The position goes back into the oggpack_buffer for that and at the end of
   the run. */
typedef struct {
    uint64_t bits;                /* the stream from `position` on, LSb first */
    int count;                    /* how many of `bits` are loaded */
    long position;                /* the next bit: endbyte * 8 + endbit */
    const unsigned char* packet;  /* the packet's first byte */
    long last_load;               /* the last byte index a refill may start at */
} cursor;

typedef struct {
    codebook* book;              /* the book itself, for the search and the slow path */
    const ogg_uint32_t* table;   /* our first-stage table */
    ogg_uint32_t mask;           /* its index bits */
    const ogg_int32_t* values;   /* the entries' values, dim per entry */
    int dim;                     /* values per entry */
} book_view;

enum { cursor_needed = 33 };

static inline cursor cursor_from(const oggpack_buffer* b)
{
    cursor c = {0, 0, b->endbyte * 8 + b->endbit, b->buffer, b->storage - 8};
    return c;
}

static inline void cursor_to(const cursor* c, oggpack_buffer* b)
{
    b->endbyte = c->position >> 3;
    b->endbit = (int)(c->position & 7);
    /* Past the end is libogg's overrun mark, which has no pointer. */
    b->ptr = c->position > b->storage * 8 ? NULL : b->buffer + b->endbyte;
}

static inline book_view view_of(codebook* book)
{
    book_view v = {book, book->dec_firsttable, (1u << book->dec_firsttablen) - 1, book->valuelist,
                   (int)book->dim};
    return v;
}

/* Loads the window afresh at the position; 0 when the packet has no eight
   bytes left there. */
static inline int cursor_refill(cursor* c)
{
    const long byte = c->position >> 3;
    if (byte > c->last_load)
        return 0;
    const int skip = (int)(c->position & 7);
    c->bits = load_le64(c->packet + byte) >> skip;
    c->count = 64 - skip;
    return 1;
}

static inline void cursor_advance(cursor* c, int bits)
{
    c->bits >>= bits;
    c->count -= bits;
    c->position += bits;
}

/* The packed (sorted) entry number of the next codeword, or -1. */
static inline long next_entry(const book_view* v, cursor* c, oggpack_buffer* b)
{
    if (c->count < cursor_needed && !cursor_refill(c)) {
        cursor_to(c, b);
        const long entry = decode_entry_slow(v->book, b);
        *c = cursor_from(b);
        return entry;
    }
    const ogg_uint32_t slot = v->table[c->bits & v->mask];
    if (codebook_slot_length(slot)) {
        cursor_advance(c, codebook_slot_length(slot));
        return codebook_slot_entry(slot);
    }
    codebook* book = v->book;
    const int read = book->dec_maxlength;
    const ogg_uint32_t word = (ogg_uint32_t)(c->bits & (0xffffffffu >> (32 - read)));
    const long lo = search_codeword(book, 0, book->used_entries, bitreverse(word));
    if (book->dec_codelengths[lo] <= read) {
        cursor_advance(c, book->dec_codelengths[lo]);
        return lo;
    }
    cursor_advance(c, read + 1);
    return -1;
}

/* A value of the book scaled to the residue's fixed point. */
static inline ogg_int32_t scaled(ogg_int32_t v, int shift)
{
    return shift >= 0 ? v >> (shift & 31) : (ogg_int32_t)((ogg_uint32_t)v << (-shift & 31));
}

long vorbis_book_decode(codebook* book, oggpack_buffer* b)
{
    if (book->used_entries > 0) {
        const book_view v = view_of(book);
        cursor c = cursor_from(b);
        const long packed = next_entry(&v, &c, b);
        cursor_to(&c, b);
        if (packed >= 0)
            return book->dec_index[packed];
    }
    return -1;
}

/* Residue 0: all entries of the partition first, then each added at a
   stride; nothing is added when one of them fails. */
long vorbis_book_decodevs_add(codebook* book, ogg_int32_t* a, oggpack_buffer* b, int n, int point)
{
    if (book->used_entries <= 0)
        return 0;
    const book_view v = view_of(book);
    const int dim = v.dim;
    const int step = n / dim;
    const ogg_int32_t** values = (const ogg_int32_t**)alloca(sizeof(*values) * step);
    const int shift = point - book->binarypoint;
    cursor c = cursor_from(b);
    for (int i = 0; i < step; i++) {
        const long entry = next_entry(&v, &c, b);
        if (entry == -1) {
            cursor_to(&c, b);
            return -1;
        }
        values[i] = v.values + entry * dim;
    }
    cursor_to(&c, b);
    for (int i = 0, o = 0; i < dim; i++, o += step)
        for (int j = 0; o + j < n && j < step; j++)
            a[o + j] += scaled(values[j][i], shift);
    return 0;
}

/* Residue 1: entries one after another along the vector. */
long vorbis_book_decodev_add(codebook* book, ogg_int32_t* a, oggpack_buffer* b, int n, int point)
{
    if (book->used_entries <= 0)
        return 0;
    const book_view v = view_of(book);
    const int dim = v.dim;
    const int shift = point - book->binarypoint;
    cursor c = cursor_from(b);
    for (int i = 0; i < n;) {
        const long entry = next_entry(&v, &c, b);
        if (entry == -1) {
            cursor_to(&c, b);
            return -1;
        }
        const ogg_int32_t* t = v.values + entry * dim;
        for (int j = 0; i < n && j < dim;)
            a[i++] += scaled(t[j++], shift);
    }
    cursor_to(&c, b);
    return 0;
}

/* Floor 0: like residue 1, setting instead of adding; zeros without a book. */
long vorbis_book_decodev_set(codebook* book, ogg_int32_t* a, oggpack_buffer* b, int n, int point)
{
    if (book->used_entries <= 0) {
        for (int i = 0; i < n; i++)
            a[i] = 0;
        return 0;
    }
    const book_view v = view_of(book);
    const int dim = v.dim;
    const int shift = point - book->binarypoint;
    cursor c = cursor_from(b);
    for (int i = 0; i < n;) {
        const long entry = next_entry(&v, &c, b);
        if (entry == -1) {
            cursor_to(&c, b);
            return -1;
        }
        const ogg_int32_t* t = v.values + entry * dim;
        for (int j = 0; i < n && j < dim;)
            a[i++] = scaled(t[j++], shift);
    }
    cursor_to(&c, b);
    return 0;
}

/* The scaling of scaled() as two shifts, one of them by zero, so that a
   run of values needs no branch: (v << left) >> right. */
typedef struct {
    int left;  /* the left shift, for a negative shift */
    int right; /* the arithmetic right shift, for a positive one */
} scaling;

static inline scaling scaling_for(int shift)
{
    scaling s = {shift < 0 ? -shift & 31 : 0, shift >= 0 ? shift & 31 : 0};
    return s;
}

static inline ogg_int32_t scale(ogg_int32_t v, scaling s)
{
    return (ogg_int32_t)((ogg_uint32_t)v << s.left) >> s.right;
}

/* Whole entries of DIM values starting on a left value, while they fit in
   the partition and the reader is away from the packet's end: the common
   case, with the entry size known to the compiler. */
#define STEREO_RUN(DIM)                                                                        \
    while (k + (DIM) <= end && !(k & 1)) {                                                     \
        const long entry = next_entry(v, &c, b);                                               \
        if (entry == -1) {                                                                     \
            cursor_to(&c, b);                                                                  \
            return -1;                                                                         \
        }                                                                                      \
        const ogg_int32_t* t = v->values + entry * (DIM);                                      \
        ogg_int32_t* l = left + (k >> 1);                                                      \
        ogg_int32_t* r = right + (k >> 1);                                                     \
        for (int j = 0; j < (DIM) / 2; j++) {                                                  \
            l[j] += scale(t[2 * j], s);                                                        \
            r[j] += scale(t[2 * j + 1], s);                                                    \
        }                                                                                      \
        k += (DIM);                                                                            \
    }

/* Residue 2, two channels: the values go to left and right in turn.
   Counted as one position k = frame * 2 + channel, an entry covers the
   next dim positions, cut at the end of the partition. */
static long decodevv_add_stereo(const book_view* v, ogg_int32_t* left, ogg_int32_t* right, long offset,
                                oggpack_buffer* b, int m, int shift)
{
    const int dim = v->dim;
    const scaling s = scaling_for(shift);
    long k = 2 * offset;
    const long end = 2 * (long)m;
    cursor c = cursor_from(b);
    while (k < end) {
        switch (dim) {
        case 2:
            STEREO_RUN(2)
            break;
        case 4:
            STEREO_RUN(4)
            break;
        case 8:
            STEREO_RUN(8)
            break;
        default:
            break;
        }
        if (k >= end)
            break;
        /* Any other entry: odd start, cut at the end, other sizes, the
           packet's last bytes. */
        const long entry = next_entry(v, &c, b);
        if (entry == -1) {
            cursor_to(&c, b);
            return -1;
        }
        const ogg_int32_t* t = v->values + entry * dim;
        const int count = end - k < dim ? (int)(end - k) : dim;
        int j = 0;
        if ((k & 1) && count > 0) {
            right[k >> 1] += scale(t[0], s);
            j = 1;
        }
        long frame = (k + j) >> 1;
        for (; j + 1 < count; j += 2, frame++) {
            left[frame] += scale(t[j], s);
            right[frame] += scale(t[j + 1], s);
        }
        if (j < count)
            left[frame] += scale(t[j], s);
        k += count;
    }
    cursor_to(&c, b);
    return 0;
}

/* Residue 2: the values go to the channels in turn, frame after frame. */
long vorbis_book_decodevv_add(codebook* book, ogg_int32_t** a, long offset, int ch, oggpack_buffer* b, int n,
                              int point)
{
    if (book->used_entries <= 0)
        return 0;
    const book_view v = view_of(book);
    const int dim = v.dim;
    const int shift = point - book->binarypoint;
    const int m = (int)(offset + n);
    if (ch == 2)
        return decodevv_add_stereo(&v, a[0], a[1], offset, b, m, shift);
    int channel = 0;
    cursor c = cursor_from(b);
    for (long i = offset; i < m;) {
        const long entry = next_entry(&v, &c, b);
        if (entry == -1) {
            cursor_to(&c, b);
            return -1;
        }
        const ogg_int32_t* t = v.values + entry * dim;
        for (int j = 0; i < m && j < dim; j++) {
            a[channel++][i] += scaled(t[j], shift);
            if (channel == ch) {
                channel = 0;
                i++;
            }
        }
    }
    cursor_to(&c, b);
    return 0;
}
