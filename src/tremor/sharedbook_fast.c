// replaces: sharedbook.c
// forked: sharedbook.c vorbis_book_init_decode 63bdb51ec07246691c5c8fac61cfa5ffcdf25101098fa3aa43880fcc3bc711b4
// forked: sharedbook.c _book_maptype1_quantvals a297b29a3d33e1ecec8cec160d77ab7e3aea2a5fa41264cc8876f095567ca047
// forked: sharedbook.c _book_unquantize bfcd5d05e0af4ae3d6aa813e7e5fd67b198346dee6c5b8af6a9132bd84d39f50
/* Codebook set-up. The book is built as Tremor's sharedbook.c builds it
   (book_sort, a copy of its steps with the work arrays on the heap); then
   its first-stage decode table is replaced by one of our own that
   codebook_fast.c reads: up to 9 bits wide (Tremor's holds 5 to 8), each
   slot holding the entry and its codeword length together, so that nearly
   every codeword is found with one look-up.
   Which entry a bit string decodes to does not depend on the table: the
   codewords are prefix-free (_make_words refuses any other tree), so the
   codeword a table slot names is also the one that Tremor's search of the
   sorted codewords finds; slots that name none (longer codewords, the
   one-entry book) are decoded by that search, over the whole book.
   The book's values (its lookup table) are unpacked by our
   _book_unquantize: Tremor's counts a type-1 table's values in arithmetic
   that overflows on a damaged header's dimension (a book of 130
   dimensions over 16 entries gave 4 values where the header holds 1) and
   then divides by the wrapped product (SIGFPE), or reads values past the
   ones the header holds. */
#define vorbis_book_init_decode tremor_vorbis_book_init_decode
#define _book_maptype1_quantvals tremor_book_maptype1_quantvals
#define _book_unquantize tremor_book_unquantize
/* Tremor's file as it is; its warnings are not ours to fix. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wabsolute-value"
#include "sharedbook.c"
#pragma GCC diagnostic pop
#undef vorbis_book_init_decode
#undef _book_maptype1_quantvals
#undef _book_unquantize

#include "codebook_table.h"

/* The number of values a type-1 lookup table holds: the largest v with
   v^dim <= entries (codebook.c reads that many from the header). Tremor's
   search gives the same number wherever its products do not overflow;
   here a product stops growing once it passes entries, so it stays under
   2^36, whatever the dimension. */
long _book_maptype1_quantvals(const static_codebook* b)
{
    if (b->entries < 1 || b->dim < 1)
        return 0;
    /* Below 2^24 entries, and v^dim <= entries: v^2 <= entries whenever
       dim >= 2. */
    long lo = 1, hi = b->dim == 1 ? b->entries : 4096;
    while (lo < hi) {
        const long v = lo + (hi - lo + 1) / 2;
        ogg_int64_t acc = 1;
        for (long i = 0; i < b->dim && acc <= b->entries; i++)
            acc *= v;
        if (acc <= b->entries)
            lo = v;
        else
            hi = v - 1;
    }
    return lo;
}

/* Tremor's _book_unquantize, counting with our _book_maptype1_quantvals:
   the divisor that walks a vector's values (indexdiv) then stays at most
   quantvals^dim <= entries, never wrapping to 0; the arithmetic of the
   values is Tremor's. Fails (NULL) for a table that cannot be built: a
   type-1 table of no values, values that were not read, no memory. */
static ogg_int32_t* book_unquantize(const static_codebook* b, int n, int* sparsemap, int* maxpoint)
{
    long j, k, count = 0;
    if (b->maptype == 1 || b->maptype == 2) {
        int quantvals;
        int minpoint, delpoint;
        ogg_int32_t mindel = _float32_unpack(b->q_min, &minpoint);
        ogg_int32_t delta = _float32_unpack(b->q_delta, &delpoint);
        ogg_int32_t* r;
        int* rp;

        /* codebook.c read the values with the same count, so every index
           below stays among them. */
        if (b->maptype == 1) {
            quantvals = (int)_book_maptype1_quantvals(b);
            if (quantvals < 1 || b->quantlist == NULL)
                return NULL;
        } else {
            if (b->entries * b->dim > 0 && b->quantlist == NULL)
                return NULL;
            quantvals = 0;
        }
        /* One more, so that a book of no values is no failed calloc. */
        r = (ogg_int32_t*)_ogg_calloc(n * b->dim + 1, sizeof(*r));
        rp = (int*)_ogg_calloc(n * b->dim + 1, sizeof(*rp));
        if (!r || !rp) {
            _ogg_free(r);
            _ogg_free(rp);
            return NULL;
        }

        *maxpoint = minpoint;

        switch (b->maptype) {
        case 1:
            for (j = 0; j < b->entries; j++) {
                if ((sparsemap && b->lengthlist[j]) || !sparsemap) {
                    ogg_int32_t last = 0;
                    int lastpoint = 0;
                    long indexdiv = 1;
                    for (k = 0; k < b->dim; k++) {
                        int index = (int)((j / indexdiv) % quantvals);
                        int point = 0;
                        int val = VFLOAT_MULTI(delta, delpoint, abs((int)b->quantlist[index]), &point);

                        val = VFLOAT_ADD(mindel, minpoint, val, point, &point);
                        val = VFLOAT_ADD(last, lastpoint, val, point, &point);

                        if (b->q_sequencep) {
                            last = val;
                            lastpoint = point;
                        }

                        if (sparsemap) {
                            r[sparsemap[count] * b->dim + k] = val;
                            rp[sparsemap[count] * b->dim + k] = point;
                        } else {
                            r[count * b->dim + k] = val;
                            rp[count * b->dim + k] = point;
                        }
                        if (*maxpoint < point)
                            *maxpoint = point;
                        /* Past entries the quotient is 0 and stays 0. */
                        if (indexdiv <= b->entries)
                            indexdiv *= quantvals;
                    }
                    count++;
                }
            }
            break;
        case 2:
            for (j = 0; j < b->entries; j++) {
                if ((sparsemap && b->lengthlist[j]) || !sparsemap) {
                    ogg_int32_t last = 0;
                    int lastpoint = 0;

                    for (k = 0; k < b->dim; k++) {
                        int point = 0;
                        int val = VFLOAT_MULTI(delta, delpoint, abs((int)b->quantlist[j * b->dim + k]), &point);

                        val = VFLOAT_ADD(mindel, minpoint, val, point, &point);
                        val = VFLOAT_ADD(last, lastpoint, val, point, &point);

                        if (b->q_sequencep) {
                            last = val;
                            lastpoint = point;
                        }

                        if (sparsemap) {
                            r[sparsemap[count] * b->dim + k] = val;
                            rp[sparsemap[count] * b->dim + k] = point;
                        } else {
                            r[count * b->dim + k] = val;
                            rp[count * b->dim + k] = point;
                        }
                        if (*maxpoint < point)
                            *maxpoint = point;
                    }
                    count++;
                }
            }
            break;
        }

        /* Shift counts of 32 or more (damaged headers) are taken modulo
           32, as Tremor's scalar shift does (see CMakeLists.txt). */
        for (j = 0; j < n * b->dim; j++)
            if (rp[j] < *maxpoint)
                r[j] >>= (*maxpoint - rp[j]) & 31;

        _ogg_free(rp);
        return (r);
    }
    return (NULL);
}

ogg_int32_t* _book_unquantize(const static_codebook* b, int n, int* sparsemap, int* maxpoint)
{
    return book_unquantize(b, n, sparsemap, maxpoint);
}

/* Tremor's vorbis_book_init_decode up to its first-stage table (ours
   replaces that, below): the codewords sorted, the values unpacked in
   their order (by our _book_unquantize), the entry index and the lengths.
   Its two work arrays are on the heap here: Tremor puts them on the stack
   (alloca), where a book of a million entries (a setup header of 200
   bytes can state one: lengths in order take a few bits) overran the
   thread's stack (SIGSEGV). */
static int book_sort(codebook* c, const static_codebook* s)
{
    int i, n = 0;
    memset(c, 0, sizeof(*c));

    for (i = 0; i < s->entries; i++)
        if (s->lengthlist[i] > 0)
            n++;

    c->entries = s->entries;
    c->used_entries = n;
    c->dim = s->dim;
    if (n <= 0)
        return 0;

    ogg_uint32_t* codes = _make_words(s->lengthlist, s->entries, c->used_entries);
    ogg_uint32_t** codep = (ogg_uint32_t**)_ogg_malloc(sizeof(*codep) * (size_t)n);
    int* sortindex = (int*)_ogg_malloc(sizeof(*sortindex) * (size_t)n);
    c->codelist = (ogg_uint32_t*)_ogg_malloc(sizeof(*c->codelist) * (size_t)n);
    c->dec_index = (int*)_ogg_malloc(sizeof(*c->dec_index) * (size_t)n);
    c->dec_codelengths = (char*)_ogg_malloc(sizeof(*c->dec_codelengths) * (size_t)n);
    if (!codes || !codep || !sortindex || !c->codelist || !c->dec_index || !c->dec_codelengths) {
        _ogg_free(codes);
        _ogg_free(codep);
        _ogg_free(sortindex);
        vorbis_book_clear(c);
        return -1;
    }

    for (i = 0; i < n; i++) {
        codes[i] = bitreverse(codes[i]);
        codep[i] = codes + i;
    }
    qsort(codep, n, sizeof(*codep), sort32a);

    /* the index is a reverse index */
    for (i = 0; i < n; i++) {
        int position = codep[i] - codes;
        sortindex[position] = i;
    }
    for (i = 0; i < n; i++)
        c->codelist[sortindex[i]] = codes[i];
    _ogg_free(codes);
    _ogg_free(codep);

    if (s->maptype == 1 || s->maptype == 2) {
        c->valuelist = book_unquantize(s, n, sortindex, &c->binarypoint);
        if (!c->valuelist) {
            _ogg_free(sortindex);
            vorbis_book_clear(c);
            return -1;
        }
    }

    for (n = 0, i = 0; i < s->entries; i++)
        if (s->lengthlist[i] > 0)
            c->dec_index[sortindex[n++]] = i;
    for (n = 0, i = 0; i < s->entries; i++)
        if (s->lengthlist[i] > 0)
            c->dec_codelengths[sortindex[n++]] = (char)s->lengthlist[i];
    _ogg_free(sortindex);

    c->dec_maxlength = 0;
    for (i = 0; i < n; i++)
        if (c->dec_maxlength < c->dec_codelengths[i])
            c->dec_maxlength = c->dec_codelengths[i];
    return 0;
}

int vorbis_book_init_decode(codebook* c, const static_codebook* s)
{
    if (book_sort(c, s) != 0)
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
