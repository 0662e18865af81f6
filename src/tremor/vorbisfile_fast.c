// replaces: vorbisfile.c
// forked: vorbisfile.c ov_read 2755c7486c8ab2d88b0feb40f9b155da4fffd25e06be7bd27c15d3577a48420b
// forked: vorbisfile.c ov_pcm_seek_page 8d79e94be3380561ece81ad0fcad6a4d702045f93a0632690ab896f9eeb9c1ea
// forked: vorbisfile.c ov_pcm_seek e3ffd0abdc009c36d461e4c78f32bf67609ba564fe94b427fdc802256c073cd2
// forked: vorbisfile.c ov_time_seek 54108da9bcffdf939217164cda8e0c966cbfdb9d3a5e504bd23eafeb8b3493ea
// forked: vorbisfile.c ov_time_seek_page df519ede1ec660be301eb897258f19d0d73258b2e2ed1fcc43337f8607119be5
// forked: vorbisfile.c _get_prev_page 5d02f5e7434469c7f10e6fde4640014508dfea307e0cb03de9ae51d959af813e
// forked: vorbisfile.c _get_prev_page_serial 6ddfef2d5197d4fea089a4f8800a085384c3774fe550f83ccda42206881b08c5
// forked: vorbisfile.c _initial_pcmoffset 94838b4c8065bbe77d7e6521f1123d3a61987f2698e792ef050d36f0a569d1be
// forked: vorbisfile.c _bisect_forward_serialno 7728808c5a20611c17144f7a09d20a5aa2804c14a90648caf85a8d54db9d4229
// forked: vorbisfile.c ov_raw_seek 5bf0b732f23a180df2f3feb317188a1c7024526f32fabbf6dc12d7b747b06621
// forked: vorbisfile.c _open_seekable2 ca701977bb31c7837b57990ae57467f63bcd1f5f08e8bf1fae0a1ebcdbb23080
// forked: vorbisfile.c _ov_open2 aa0b48d6042f58f1224525bbd778da7a85501e414afc613df9c759d2607ca242
// forked: vorbisfile.c ov_open_callbacks 201babf1be2f538a4742a90754be3d9d49ab1376cba402eea4162d95d61a6586
// forked: vorbisfile.c ov_open fd49819e3185c33e908b50975f6122cf30793d710e921d9c065ed04d9df71088
// forked: vorbisfile.c ov_fopen 4504a3cc8a50dd0356a17aacede9908d39b6d4891f099bf891fba847b3248419
// forked: vorbisfile.c ov_test_open 014375a1ccd1a7fb0837fea5bc51ec755a442d98191c956b81a37b3116f530d3
/* Tremor's vorbisfile.c with our changes to it:
   - another ov_read: the same steps, but the packing of the samples into
     16-bit frames goes through the table of dsp.h, in SSE2 where the
     processor has it (every x86-64 has);
   - quillo_ov_read_fixed beside it (quillo_tremor.h): the same steps,
     handing out the decoder's 32-bit values instead of packing them;
   - the open's and the seeks' walks over the file's bytes bounded: each
     ends, failing the open or the seek, when the file turns out shorter
     than the open measured it, when a read or a seek of the source fails,
     or when a backwards search has reached the start and found no page
     (Tremor searches again from the start for ever there: a file cut
     while it is opened hangs it); and the open's error paths give back
     the headers of the links found so far (see "opening" below);
   - ov_pcm_seek_page mended where Tremor's behaviour is undefined (see
     there), with the seeks that call it (ov_pcm_seek, ov_time_seek,
     ov_time_seek_page) compiled again here, as they are, so that they call
     the mended one;
   - the open of a seekable file (_open_seekable2) starts each link's
     audio on the page its setup header ends on when audio packets share
     that page (Tremor started on the next page and lost them).
   The open's functions that only call the mended ones (_ov_open2,
   ov_open_callbacks, ov_open, ov_fopen, ov_test_open) are compiled again
   here as they are, for the same reason. */
#define ov_read tremor_ov_read
#define ov_pcm_seek_page tremor_ov_pcm_seek_page
#define ov_pcm_seek tremor_ov_pcm_seek
#define ov_time_seek tremor_ov_time_seek
#define ov_time_seek_page tremor_ov_time_seek_page
#define _get_prev_page tremor__get_prev_page
#define _get_prev_page_serial tremor__get_prev_page_serial
#define _initial_pcmoffset tremor__initial_pcmoffset
#define _bisect_forward_serialno tremor__bisect_forward_serialno
#define ov_raw_seek tremor_ov_raw_seek
#define _open_seekable2 tremor__open_seekable2
#define _ov_open2 tremor__ov_open2
#define ov_open_callbacks tremor_ov_open_callbacks
#define ov_open tremor_ov_open
#define ov_fopen tremor_ov_fopen
#define ov_test_open tremor_ov_test_open
/* Tremor's file as it is; its warnings are not ours to fix (and the static
   functions replaced below are no longer called). */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#include "vorbisfile.c"
#pragma GCC diagnostic pop
#undef ov_read
#undef ov_pcm_seek_page
#undef ov_pcm_seek
#undef ov_time_seek
#undef ov_time_seek_page
#undef _get_prev_page
#undef _get_prev_page_serial
#undef _initial_pcmoffset
#undef _bisect_forward_serialno
#undef ov_raw_seek
#undef _open_seekable2
#undef _ov_open2
#undef ov_open_callbacks
#undef ov_open
#undef ov_fopen
#undef ov_test_open

#include "dsp.h"
#include "quillo_tremor.h"

long ov_read(OggVorbis_File* vf, char* buffer, int bytes_req, int* bitstream)
{
    ogg_int32_t** pcm;
    long samples;

    if (vf->ready_state < OPENED)
        return OV_EINVAL;

    /* Decode packets until one gives samples. */
    for (;;) {
        if (vf->ready_state == INITSET) {
            samples = vorbis_synthesis_pcmout(&vf->vd, &pcm);
            if (samples)
                break;
        }
        const int ret = _fetch_and_process_packet(vf, NULL, 1, 1);
        if (ret == OV_EOF)
            return 0;
        if (ret <= 0)
            return ret;
    }
    if (samples <= 0)
        return samples;

    const long channels = ov_info(vf, -1)->channels;
    if (samples > bytes_req / (2 * channels))
        samples = bytes_req / (2 * channels);
    tremor_dsp.pack16(pcm, (int)channels, samples, (short*)buffer);

    vorbis_synthesis_read(&vf->vd, samples);
    vf->pcm_offset += samples;
    if (bitstream)
        *bitstream = vf->current_link;
    return samples * 2 * channels;
}

/* ov_read's steps again, to the point where it packs: the frames it would
   have packed are copied out as they are. The request is max_frames frames
   of the channel count of the link current at the call, which is what
   ov_read's bytes_req of max_frames * channels * 2 holds, also when the
   decode meets the next link on the way. */
long quillo_ov_read_fixed(OggVorbis_File* vf, ogg_int32_t* out, int max_frames, int layout, int* bitstream)
{
    ogg_int32_t** pcm;
    long samples;

    if (vf->ready_state < OPENED)
        return OV_EINVAL;
    if (!out || max_frames < 1 || (layout != quillo_planar && layout != quillo_interleaved))
        return OV_EINVAL;
    const long long capacity = (long long)max_frames * ov_info(vf, -1)->channels;

    for (;;) {
        if (vf->ready_state == INITSET) {
            samples = vorbis_synthesis_pcmout(&vf->vd, &pcm);
            if (samples)
                break;
        }
        const int ret = _fetch_and_process_packet(vf, NULL, 1, 1);
        if (ret == OV_EOF)
            return 0;
        if (ret <= 0)
            return ret;
    }
    if (samples <= 0)
        return samples;

    const int channels = ov_info(vf, -1)->channels;
    if (samples > capacity / channels)
        samples = (long)(capacity / channels);
    if (layout == quillo_planar) {
        for (int c = 0; c < channels; c++)
            memcpy(out + (size_t)c * (size_t)samples, pcm[c], sizeof(*out) * (size_t)samples);
    } else {
        for (int c = 0; c < channels; c++) {
            const ogg_int32_t* from = pcm[c];
            ogg_int32_t* to = out + c;
            for (long j = 0; j < samples; j++, to += channels)
                *to = from[j];
        }
    }

    vorbis_synthesis_read(&vf->vd, samples);
    vf->pcm_offset += samples;
    if (bitstream)
        *bitstream = vf->current_link;
    return samples;
}

/* --- opening -------------------------------------------------------------------
   Tremor's own text, in Tremor's layout so that a comparison with it shows
   only our changes, each marked "quillo:". Over a file that stays as it
   was and reads without error they change nothing; they end the walks over
   the file's bytes where Tremor's go on without end or on what is no
   longer there:
   - A backwards search (_get_prev_page, _get_prev_page_serial) that has
     searched from the start of the file and found no page fails with
     OV_EBADLINK. Tremor searched the same bytes again for ever: a file cut
     shorter than its first page, or overwritten, while it was opened hung
     it. And each step back searches only the bytes before those the last
     one searched, so a search reads the file at most once; Tremor's read
     everything after the step's start again each time (the square of the
     file's length where it holds no page). A clean file has a page in its
     first step (a page is shorter than a step), so this changes nothing
     there.
   - A read that meets the end of the file before the end the open measured
     (SEEK_END) means the file has become shorter: the open or the seek
     fails with OV_EREAD, as it does for a read that failed
     (quillo_read_failed). Tremor searched on in what was left, taking the
     end for a page boundary, and could say the seek had succeeded. The
     open also fails when the end it measures lies before bytes it has
     already read, or its seek there fails.
   - A failed read or search fails the walk wherever it is met: the
     searches for a link's last page (_bisect_forward_serialno went on
     with the error as an offset), _initial_pcmoffset's reads (it counted
     the link's start from the pages it had), the page reads of
     ov_raw_seek and ov_pcm_seek (a failure there was the end of the file
     and the seek succeeded there).
   - ov_raw_seek's scratch stream state is cleared before its first way
     out, which clears it again (Tremor freed what an uninitialised one
     held when its first seek failed).
   - _bisect_forward_serialno gives back what it holds on every way out:
     the serial numbers, headers and comments of the link it has opened
     (Tremor freed them only on success, so a damaged chained file lost
     hundreds of kilobytes on each open). */

/* After a page read that failed (OV_EOF, OV_EREAD from _get_next_page):
   whether the file now ends before the end that the open measured. What
   was read from the source reaches vf->offset and the bytes the sync buffer
   holds beyond it. Only a seekable open measures an end (vf->end > 0);
   until then this is never so. */
static int quillo_source_shrank(OggVorbis_File *vf){
  return vf->end>0 && vf->offset+(vf->oy.fill-vf->oy.returned)<vf->end;
}

/* Whether a page read's result means the walk can go no further: the read
   failed, or met the end of a file now shorter than it was. */
static int quillo_read_failed(OggVorbis_File *vf,ogg_int64_t ret){
  return ret==OV_EREAD || (ret==OV_EOF && quillo_source_shrank(vf));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
static ogg_int64_t _get_prev_page(OggVorbis_File *vf,ogg_int64_t begin,ogg_page *og){
  ogg_int64_t end = begin;
  ogg_int64_t ret;
  ogg_int64_t offset=-1;

  while(offset==-1){
    begin-=CHUNKSIZE;
    if(begin<0)
      begin=0;

    ret=_seek_helper(vf,begin);
    if(ret)return(ret);

    while(vf->offset<end){
      memset(og,0,sizeof(*og));
      ret=_get_next_page(vf,og,end-vf->offset);
      /* quillo: also the end of a file now shorter than it was */
      if(quillo_read_failed(vf,ret))return(OV_EREAD);
      if(ret<0){
        break;
      }else{
        offset=ret;
      }
    }
    /* quillo: searched from the start, and no page there; else the next
       step searches only the bytes before this step's (Tremor's took this
       step's bytes again with them each time, so a long stretch without
       pages was read over and over) */
    if(offset==-1){
      if(begin==0)return(OV_EBADLINK);
      end=begin;
    }
  }

  /* In a fully compliant, non-multiplexed stream, we'll still be
     holding the last page.  In multiplexed (or noncompliant streams),
     we will probably have to re-read the last page we saw */
  if(og->header_len==0){
    ret=_seek_helper(vf,offset);
    if(ret)return(ret);

    ret=_get_next_page(vf,og,CHUNKSIZE);
    if(ret<0)
      /* this shouldn't be possible */
      return(OV_EFAULT);
  }

  return(offset);
}

static ogg_int64_t _get_prev_page_serial(OggVorbis_File *vf, ogg_int64_t begin,
                                         ogg_uint32_t *serial_list, int serial_n,
                                         int *serialno, ogg_int64_t *granpos){
  ogg_page og;
  ogg_int64_t end=begin;
  ogg_int64_t ret;

  ogg_int64_t prefoffset=-1;
  ogg_int64_t offset=-1;
  ogg_int64_t ret_serialno=-1;
  ogg_int64_t ret_gran=-1;

  while(offset==-1){
    begin-=CHUNKSIZE;
    if(begin<0)
      begin=0;

    ret=_seek_helper(vf,begin);
    if(ret)return(ret);

    while(vf->offset<end){
      ret=_get_next_page(vf,&og,end-vf->offset);
      /* quillo: also the end of a file now shorter than it was */
      if(quillo_read_failed(vf,ret))return(OV_EREAD);
      if(ret<0){
        break;
      }else{
        ret_serialno=ogg_page_serialno(&og);
        ret_gran=ogg_page_granulepos(&og);
        offset=ret;

        if((ogg_uint32_t)ret_serialno == *serialno){
          prefoffset=ret;
          *granpos=ret_gran;
        }

        if(!_lookup_serialno((ogg_uint32_t)ret_serialno,serial_list,serial_n)){
          /* we fell off the end of the link, which means we seeked
             back too far and shouldn't have been looking in that link
             to begin with.  If we found the preferred serial number,
             forget that we saw it. */
          prefoffset=-1;
        }
      }
    }
    /* quillo: searched from the start, and no page there; else the next
       step searches only the bytes before this step's (Tremor's took this
       step's bytes again with them each time, so a long stretch without
       pages was read over and over) */
    if(offset==-1){
      if(begin==0)return(OV_EBADLINK);
      end=begin;
    }
  }

  /* we're not interested in the page... just the serialno and granpos. */
  if(prefoffset>=0)return(prefoffset);

  *serialno = ret_serialno;
  *granpos = ret_gran;
  return(offset);

}

static ogg_int64_t _initial_pcmoffset(OggVorbis_File *vf, vorbis_info *vi){
  ogg_page    og;
  ogg_int64_t accumulated=0;
  long        lastblock=-1;
  int         result;
  int         serialno = vf->os.serialno;

  while(1){
    ogg_packet op;
    /* quillo: a read that failed, or a file now shorter than it was, is
       no end of the link's first pages */
    ogg_int64_t got=_get_next_page(vf,&og,-1);
    if(quillo_read_failed(vf,got))
      return(OV_EREAD);
    if(got<0)
      break; /* should not be possible unless the file is truncated/mangled */

    if(ogg_page_bos(&og)) break;
    if(ogg_page_serialno(&og)!=serialno) continue;

    /* count blocksizes of all frames in the page */
    ogg_stream_pagein(&vf->os,&og);
    while((result=ogg_stream_packetout(&vf->os,&op))){
      if(result>0){ /* ignore holes */
        long thisblock=vorbis_packet_blocksize(vi,&op);
        if(lastblock!=-1)
          accumulated+=(lastblock+thisblock)>>2;
        lastblock=thisblock;
      }
    }

    if(ogg_page_granulepos(&og)!=-1){
      /* pcm offset of last packet on the first audio page */
      accumulated= ogg_page_granulepos(&og)-accumulated;
      break;
    }
  }

  /* less than zero?  This is a stream with samples trimmed off
     the beginning, a normal occurrence; set the offset to zero */
  if(accumulated<0)accumulated=0;

  return accumulated;
}

static int _bisect_forward_serialno(OggVorbis_File *vf,
                                    ogg_int64_t begin,
                                    ogg_int64_t searched,
                                    ogg_int64_t end,
                                    ogg_int64_t endgran,
                                    int endserial,
                                    ogg_uint32_t *currentno_list,
                                    int  currentnos,
                                    long m){
  ogg_int64_t pcmoffset;
  ogg_int64_t dataoffset=searched;
  ogg_int64_t endsearched=end;
  ogg_int64_t next=end;
  ogg_int64_t searchgran=-1;
  ogg_page og;
  ogg_int64_t ret,last;
  int serialno = vf->os.serialno;

  /* invariants:
     we have the headers and serialnos for the link beginning at 'begin'
     we have the offset and granpos of the last page in the file (potentially
       not a page we care about)
  */

  /* Is the last page in our list of current serialnumbers? */
  if(_lookup_serialno(endserial,currentno_list,currentnos)){

    /* last page is in the starting serialno list, so we've bisected
       down to (or just started with) a single link.  Now we need to
       find the last vorbis page belonging to the first vorbis stream
       for this link. */
    searched = end;
    while(endserial != serialno){
      endserial = serialno;
      searched=_get_prev_page_serial(vf,searched,currentno_list,currentnos,&endserial,&endgran);
      /* quillo: a search that failed ends the open */
      if(searched<0)return((int)searched);
    }

    vf->links=m+1;
    if(vf->offsets)_ogg_free(vf->offsets);
    if(vf->serialnos)_ogg_free(vf->serialnos);
    if(vf->dataoffsets)_ogg_free(vf->dataoffsets);

    vf->offsets=_ogg_malloc((vf->links+1)*sizeof(*vf->offsets));
    vf->vi=_ogg_realloc(vf->vi,vf->links*sizeof(*vf->vi));
    vf->vc=_ogg_realloc(vf->vc,vf->links*sizeof(*vf->vc));
    vf->serialnos=_ogg_malloc(vf->links*sizeof(*vf->serialnos));
    vf->dataoffsets=_ogg_malloc(vf->links*sizeof(*vf->dataoffsets));
    vf->pcmlengths=_ogg_malloc(vf->links*2*sizeof(*vf->pcmlengths));

    vf->offsets[m+1]=end;
    vf->offsets[m]=begin;
    vf->pcmlengths[m*2+1]=(endgran<0?0:endgran);

  }else{

    /* last page is not in the starting stream's serial number list,
       so we have multiple links.  Find where the stream that begins
       our bisection ends. */

    ogg_uint32_t *next_serialno_list=NULL;
    int next_serialnos=0;
    vorbis_info vi;
    vorbis_comment vc;
    int testserial = serialno+1;

    /* the below guards against garbage seperating the last and
       first pages of two links. */
    while(searched<endsearched){
      ogg_int64_t bisect;

      if(endsearched-searched<CHUNKSIZE){
        bisect=searched;
      }else{
        bisect=(searched+endsearched)/2;
      }

      ret=_seek_helper(vf,bisect);
      if(ret)return(ret);

      last=_get_next_page(vf,&og,-1);
      /* quillo: also the end of a file now shorter than it was */
      if(quillo_read_failed(vf,last))return(OV_EREAD);
      if(last<0 || !_lookup_page_serialno(&og,currentno_list,currentnos)){
        endsearched=bisect;
        if(last>=0)next=last;
      }else{
        searched=vf->offset;
      }
    }

    /* Bisection point found */
    /* for the time being, fetch end PCM offset the simple way */
    searched = next;
    while(testserial != serialno){
      testserial = serialno;
      searched = _get_prev_page_serial(vf,searched,currentno_list,currentnos,&testserial,&searchgran);
      /* quillo: a search that failed ends the open */
      if(searched<0)return((int)searched);
    }

    ret=_seek_helper(vf,next);
    if(ret)return(ret);

    ret=_fetch_headers(vf,&vi,&vc,&next_serialno_list,&next_serialnos,NULL);
    /* quillo: what _fetch_headers gathered of the serial numbers is ours
       to give back (it has given back the headers) */
    if(ret){
      if(next_serialno_list)_ogg_free(next_serialno_list);
      return(ret);
    }
    serialno = vf->os.serialno;
    dataoffset = vf->offset;

    /* this will consume a page, however the next bisection always
       starts with a raw seek */
    pcmoffset = _initial_pcmoffset(vf,&vi);

    /* quillo: a failure here or further on gives back the serial numbers
       and this link's headers, which are the open's only on success */
    if(pcmoffset<0)
      ret=pcmoffset;
    else
      ret=_bisect_forward_serialno(vf,next,vf->offset,end,endgran,endserial,
                                   next_serialno_list,next_serialnos,m+1);
    if(ret){
      if(next_serialno_list)_ogg_free(next_serialno_list);
      vorbis_info_clear(&vi);
      vorbis_comment_clear(&vc);
      return(ret);
    }

    if(next_serialno_list)_ogg_free(next_serialno_list);

    vf->offsets[m+1]=next;
    vf->serialnos[m+1]=serialno;
    vf->dataoffsets[m+1]=dataoffset;

    vf->vi[m+1]=vi;
    vf->vc[m+1]=vc;

    vf->pcmlengths[m*2+1]=searchgran;
    vf->pcmlengths[m*2+2]=pcmoffset;
    vf->pcmlengths[m*2+3]-=pcmoffset;
    if(vf->pcmlengths[m*2+3]<0)vf->pcmlengths[m*2+3]=0;

  }
  return(0);
}

int ov_raw_seek(OggVorbis_File *vf,ogg_int64_t pos){
  ogg_stream_state work_os;
  int ret;

  /* quillo: seek_error clears it, also before it is set up */
  memset(&work_os,0,sizeof(work_os));

  if(vf->ready_state<OPENED)return(OV_EINVAL);
  if(!vf->seekable)
    return(OV_ENOSEEK); /* don't dump machine if we can't seek */

  if(pos<0 || pos>vf->end)return(OV_EINVAL);

  /* is the seek position outside our current link [if any]? */
  if(vf->ready_state>=STREAMSET){
    if(pos<vf->offsets[vf->current_link] || pos>=vf->offsets[vf->current_link+1])
      _decode_clear(vf); /* clear out stream state */
  }

  /* don't yet clear out decoding machine (if it's initialized), in
     the case we're in the same link.  Restart the decode lapping, and
     let _fetch_and_process_packet deal with a potential bitstream
     boundary */
  vf->pcm_offset=-1;
  ogg_stream_reset_serialno(&vf->os,
                            vf->current_serialno); /* must set serialno */
  vorbis_synthesis_restart(&vf->vd);

  ret=_seek_helper(vf,pos);
  if(ret)goto seek_error;

  /* we need to make sure the pcm_offset is set, but we don't want to
     advance the raw cursor past good packets just to get to the first
     with a granulepos.  That's not equivalent behavior to beginning
     decoding as immediately after the seek position as possible.

     So, a hack.  We use two stream states; a local scratch state and
     the shared vf->os stream state.  We use the local state to
     scan, and the shared state as a buffer for later decode.

     Unfortuantely, on the last page we still advance to last packet
     because the granulepos on the last page is not necessarily on a
     packet boundary, and we need to make sure the granpos is
     correct.
  */

  {
    ogg_page og;
    ogg_packet op;
    int lastblock=0;
    int accblock=0;
    int thisblock=0;
    int lastflag=0;
    int firstflag=0;
    ogg_int64_t pagepos=-1;

    ogg_stream_init(&work_os,vf->current_serialno); /* get the memory ready */
    ogg_stream_reset(&work_os); /* eliminate the spurious OV_HOLE
                                   return from not necessarily
                                   starting from the beginning */

    while(1){
      if(vf->ready_state>=STREAMSET){
        /* snarf/scan a packet if we can */
        int result=ogg_stream_packetout(&work_os,&op);

        if(result>0){

          if(vf->vi[vf->current_link].codec_setup){
            thisblock=vorbis_packet_blocksize(vf->vi+vf->current_link,&op);
            if(thisblock<0){
              ogg_stream_packetout(&vf->os,NULL);
              thisblock=0;
            }else{

              /* We can't get a guaranteed correct pcm position out of the
                 last page in a stream because it might have a 'short'
                 granpos, which can only be detected in the presence of a
                 preceding page.  However, if the last page is also the first
                 page, the granpos rules of a first page take precedence.  Not
                 only that, but for first==last, the EOS page must be treated
                 as if its a normal first page for the stream to open/play. */
              if(lastflag && !firstflag)
                ogg_stream_packetout(&vf->os,NULL);
              else
                if(lastblock)accblock+=(lastblock+thisblock)>>2;
            }

            if(op.granulepos!=-1){
              int i,link=vf->current_link;
              ogg_int64_t granulepos=op.granulepos-vf->pcmlengths[link*2];
              if(granulepos<0)granulepos=0;

              for(i=0;i<link;i++)
                granulepos+=vf->pcmlengths[i*2+1];
              vf->pcm_offset=granulepos-accblock;
              if(vf->pcm_offset<0)vf->pcm_offset=0;
              break;
            }
            lastblock=thisblock;
            continue;
          }else
            ogg_stream_packetout(&vf->os,NULL);
        }
      }

      if(!lastblock){
        pagepos=_get_next_page(vf,&og,-1);
        /* quillo: a read that failed, or a file now shorter than it was,
           is no end of the file */
        if(quillo_read_failed(vf,pagepos))
          goto seek_error;
        if(pagepos<0){
          vf->pcm_offset=ov_pcm_total(vf,-1);
          break;
        }
      }else{
        /* huh?  Bogus stream with packets but no granulepos */
        vf->pcm_offset=-1;
        break;
      }

      /* has our decoding just traversed a bitstream boundary? */
      if(vf->ready_state>=STREAMSET){
        if(vf->current_serialno!=ogg_page_serialno(&og)){

          /* two possibilities:
             1) our decoding just traversed a bitstream boundary
             2) another stream is multiplexed into this logical section? */

          if(ogg_page_bos(&og)){
            /* we traversed */
            _decode_clear(vf); /* clear out stream state */
            ogg_stream_clear(&work_os);
          } /* else, do nothing; next loop will scoop another page */
        }
      }

      if(vf->ready_state<STREAMSET){
        int link;
        ogg_uint32_t serialno = ogg_page_serialno(&og);

        for(link=0;link<vf->links;link++)
          if(vf->serialnos[link]==serialno)break;

        if(link==vf->links) continue; /* not the desired Vorbis
                                         bitstream section; keep
                                         trying */
        vf->current_link=link;
        vf->current_serialno=serialno;
        ogg_stream_reset_serialno(&vf->os,serialno);
        ogg_stream_reset_serialno(&work_os,serialno);
        vf->ready_state=STREAMSET;
        firstflag=(pagepos<=vf->dataoffsets[link]);
      }

      ogg_stream_pagein(&vf->os,&og);
      ogg_stream_pagein(&work_os,&og);
      lastflag=ogg_page_eos(&og);

    }
  }

  ogg_stream_clear(&work_os);
  vf->bittrack=0;
  vf->samptrack=0;
  return(0);

 seek_error:
  /* dump the machine so we're in a known state */
  vf->pcm_offset=-1;
  ogg_stream_clear(&work_os);
  _decode_clear(vf);
  return OV_EBADLINK;
}

/* Audio on the setup header's page. Audio packets may share the page the setup header ends on
   (encoders do lay pages out so). Read as a stream, Tremor decodes them:
   the stream state still holds them after the headers. But a seekable open
   ends with a seek to the page after that one (dataoffsets[0]), so they
   were lost, and with them the first packet after them, whose only use is
   to overlap them: thousands of frames at the start that the file's
   length counts. Later links lost them only where a seek landed at their
   start (reading on into a link decodes every packet after its headers).
   Here each link's data begins at the start of its setup header's page
   when audio follows the header on it; every seek and the first read start
   there, the header packets before the audio passed over as non-audio
   (libogg skips the part of a packet continued from the page before). A
   file whose setup headers end their pages opens as before. */

/* The offset of the page that link's setup header ends on when packet data
   follows the header on that page, else the link's dataoffset (the end of
   that page). The headers are the link's first three packets: its pages
   are walked from the link's start, counting the packets that end on them.
   Any read that fails, or a page that is not the one the headers were
   read to, leaves the link as it was. */
static ogg_int64_t _audio_on_header_page(OggVorbis_File *vf,int link){
  ogg_int64_t dataoffset=vf->dataoffsets[link];
  int serialno=(int)vf->serialnos[link];
  int ended=0;
  ogg_page og;
  if(_seek_helper(vf,vf->offsets[link]))return dataoffset;
  while(vf->offset<dataoffset){
    ogg_int64_t at=_get_next_page(vf,&og,-1);
    int segments,i;
    if(at<0)return dataoffset;
    if(ogg_page_serialno(&og)!=serialno)continue;
    segments=og.header[26];
    for(i=0;i<segments;i++){
      if(og.header[27+i]<255 && ++ended==3){
        /* the setup header ends here: audio follows it on this page
           when segments do, on the page the headers were read to, which
           is not the stream's first */
        if(i+1<segments && vf->offset==dataoffset && !ogg_page_bos(&og))
          return at;
        return dataoffset;
      }
    }
  }
  return dataoffset;
}

static int _open_seekable2(OggVorbis_File *vf){
  ogg_int64_t dataoffset=vf->dataoffsets[0],end,endgran=-1;
  int endserial=vf->os.serialno;
  int serialno=vf->os.serialno;
  /* quillo: how far the open has read */
  ogg_int64_t read_to;
  /* quillo: the link walked for its setup header's page */
  int link;

  /* we're partially open and have a first link header state in
     storage in vf */

  /* fetch initial PCM offset */
  ogg_int64_t pcmoffset = _initial_pcmoffset(vf,vf->vi);
  /* quillo: a read that failed */
  if(pcmoffset<0)return((int)pcmoffset);
  read_to=vf->offset+(vf->oy.fill-vf->oy.returned);

  /* we can seek, so set out learning all about this file */
  if(vf->callbacks.seek_func && vf->callbacks.tell_func){
    /* quillo: where a seek to the end fails, the position is no end */
    if((vf->callbacks.seek_func)(vf->datasource,0,SEEK_END)==-1)return(OV_EREAD);
    vf->offset=vf->end=(vf->callbacks.tell_func)(vf->datasource);
  }else{
    vf->offset=vf->end=-1;
  }

  /* If seek_func is implemented, tell_func must also be implemented */
  if(vf->end==-1) return(OV_EINVAL);
  /* quillo: an end before bytes already read: the file has become shorter */
  if(vf->end<read_to)return(OV_EREAD);

  /* Get the offset of the last page of the physical bitstream, or, if
     we're lucky the last vorbis page of this link as most OggVorbis
     files will contain a single logical bitstream */
  end=_get_prev_page_serial(vf,vf->end,vf->serialnos+2,vf->serialnos[1],&endserial,&endgran);
  if(end<0)return(end);

  /* now determine bitstream structure recursively */
  if(_bisect_forward_serialno(vf,0,dataoffset,end,endgran,endserial,
                              vf->serialnos+2,vf->serialnos[1],0)<0)return(OV_EREAD);

  vf->offsets[0]=0;
  vf->serialnos[0]=serialno;
  vf->dataoffsets[0]=dataoffset;
  vf->pcmlengths[0]=pcmoffset;
  vf->pcmlengths[1]-=pcmoffset;
  if(vf->pcmlengths[1]<0)vf->pcmlengths[1]=0;

  /* quillo: each link's audio from its setup header's page on, where it
     begins there */
  for(link=0;link<vf->links;link++)
    vf->dataoffsets[link]=_audio_on_header_page(vf,link);

  return(ov_raw_seek(vf,vf->dataoffsets[0]));
}

/* The open's entries, as they are, calling the functions above. */
static int _ov_open2(OggVorbis_File *vf){
  if(vf->ready_state != PARTOPEN) return OV_EINVAL;
  vf->ready_state=OPENED;
  if(vf->seekable){
    int ret=_open_seekable2(vf);
    if(ret){
      vf->datasource=NULL;
      ov_clear(vf);
    }
    return(ret);
  }else
    vf->ready_state=STREAMSET;

  return 0;
}

int ov_open_callbacks(void *f,OggVorbis_File *vf,
    const char *initial,long ibytes,ov_callbacks callbacks){
  int ret=_ov_open1(f,vf,initial,ibytes,callbacks);
  if(ret)return ret;
  return _ov_open2(vf);
}

int ov_open(FILE *f,OggVorbis_File *vf,const char *initial,long ibytes){
  ov_callbacks callbacks = {
    (size_t (*)(void *, size_t, size_t, void *))  fread,
    (int (*)(void *, ogg_int64_t, int))              _fseek64_wrap,
    (int (*)(void *))                             fclose,
    (long (*)(void *))                            ftell
  };

  return ov_open_callbacks((void *)f, vf, initial, ibytes, callbacks);
}

int ov_fopen(const char *path,OggVorbis_File *vf){
  int ret;
  FILE *f = fopen(path,"rb");
  if(!f) return -1;

  ret = ov_open(f,vf,NULL,0);
  if(ret) fclose(f);
  return ret;
}

int ov_test_open(OggVorbis_File *vf){
  if(vf->ready_state!=PARTOPEN)return(OV_EINVAL);
  return _ov_open2(vf);
}
#pragma GCC diagnostic pop

/* --- seeking -------------------------------------------------------------------
   Tremor's own text, in Tremor's layout so that a comparison with it shows
   only our changes, each marked "quillo:". Besides the page reads that
   fail, as in the open (see "opening" above), two change what Tremor does
   where what it does is undefined:
   - When no page with a granule position lies before the target, the
     bisection ends with the page it read last, and Tremor takes that page
     in from og, whose pointers lead into the sync buffer; when reads came
     after it (a failed one at the end of the range, a seek back), the
     buffer has been moved or reused, og describes bytes that are no page
     (the header of one, the body and length of another), and taking them
     in leaves libogg's stream state inconsistent: its body fill goes below
     zero and the next page in is copied in front of its buffer (Tremor's
     "seek then crash"). Here the page is kept as it was read, so it is
     taken in whole; where og had not been overwritten, that is the same
     page.
   - When the page found holds no packet end and the walk back meets no
     page that could start the decode before the start of the link's data,
     Tremor goes on to read op's granule position, which nothing filled
     (with -1 there it loops forever). Here the seek fails with
     OV_EBADPACKET, as it does for a hole met at that point. (That the walk
     back is reached again with op filled cannot happen: op is filled only
     by a packet that ended on the page, and the last packet ending on a
     page carries the page's granule position, which ends the loop.) */

/* A page held in a buffer of our own. */
typedef struct {
    unsigned char* bytes; /* header and body, one after the other */
    long size;            /* bytes allocated */
    ogg_page page;        /* pointing into bytes */
} kept_page;

/* Copies og into k; 0 when done, -1 when out of memory. */
static int keep_page(kept_page* k, const ogg_page* og)
{
    const long size = og->header_len + og->body_len;
    if (size > k->size) {
        unsigned char* bytes = (unsigned char*)realloc(k->bytes, (size_t)size);
        if (!bytes)
            return -1;
        k->bytes = bytes;
        k->size = size;
    }
    memcpy(k->bytes, og->header, (size_t)og->header_len);
    memcpy(k->bytes + og->header_len, og->body, (size_t)og->body_len);
    k->page.header = k->bytes;
    k->page.header_len = og->header_len;
    k->page.body = k->bytes + og->header_len;
    k->page.body_len = og->body_len;
    return 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
int ov_pcm_seek_page(OggVorbis_File *vf,ogg_int64_t pos){
  int link=-1;
  ogg_int64_t result=0;
  ogg_int64_t total=ov_pcm_total(vf,-1);
  /* quillo: the page last read in the bisection, kept; og points into the
     sync buffer, which the reads after it reuse */
  kept_page kept={0};

  if(vf->ready_state<OPENED)return(OV_EINVAL);
  if(!vf->seekable)return(OV_ENOSEEK);

  if(pos<0 || pos>total)return(OV_EINVAL);

  /* which bitstream section does this pcm offset occur in? */
  for(link=vf->links-1;link>=0;link--){
    total-=vf->pcmlengths[link*2+1];
    if(pos>=total)break;
  }

  /* Search within the logical bitstream for the page with the highest
     pcm_pos preceding pos.  If we're looking for a position on the
     first page, bisection will halt without finding our position as
     it's before the first explicit granulepos fencepost. That case is
     handled separately below.

     There is a danger here; missing pages or incorrect frame number
     information in the bitstream could make our task impossible.
     Account for that (it would be an error condition) */

  /* new search algorithm originally by HB (Nicholas Vinen) */

  {
    ogg_int64_t end=vf->offsets[link+1];
    ogg_int64_t begin=vf->dataoffsets[link];
    ogg_int64_t begintime = vf->pcmlengths[link*2];
    ogg_int64_t endtime = vf->pcmlengths[link*2+1]+begintime;
    ogg_int64_t target=pos-total+begintime;
    ogg_int64_t best=-1;
    int         got_page=0;

    ogg_page og;

    /* if we have only one page, there will be no bisection.  Grab the page here */
    if(begin==end){
      result=_seek_helper(vf,begin);
      if(result) goto seek_error;

      result=_get_next_page(vf,&og,1);
      if(result<0) goto seek_error;

      got_page=1;
      if(keep_page(&kept,&og)){ result=OV_EFAULT; goto seek_error; }
    }

    /* bisection loop */
    while(begin<end){
      ogg_int64_t bisect;

      if(end-begin<CHUNKSIZE){
        bisect=begin;
      }else{
        /* take a (pretty decent) guess. */
        bisect=begin + rescale64(target-begintime,
				 endtime-begintime,
				 end-begin) - CHUNKSIZE;
        if(bisect<begin+CHUNKSIZE)
          bisect=begin;
      }

      result=_seek_helper(vf,bisect);
      if(result) goto seek_error;

      /* read loop within the bisection loop */
      while(begin<end){
        result=_get_next_page(vf,&og,end-vf->offset);
        /* quillo: also the end of a file now shorter than it was (see
           "opening") */
        if(quillo_read_failed(vf,result)){ result=OV_EREAD; goto seek_error; }
        if(result<0){
          /* there is no next page! */
          if(bisect<=begin+1)
            /* No bisection left to perform.  We've either found the
               best candidate already or failed. Exit loop. */
            end=begin;
          else{
            /* We tried to load a fraction of the last page; back up a
               bit and try to get the whole last page */
            if(bisect==0) goto seek_error;
            bisect-=CHUNKSIZE;

            /* don't repeat/loop on a read we've already performed */
            if(bisect<=begin)bisect=begin+1;

            /* seek and continue bisection */
            result=_seek_helper(vf,bisect);
            if(result) goto seek_error;
          }
        }else{
          ogg_int64_t granulepos;
          got_page=1;
          if(keep_page(&kept,&og)){ result=OV_EFAULT; goto seek_error; }

          /* got a page. analyze it */
          /* only consider pages from primary vorbis stream */
          if(ogg_page_serialno(&og)!=vf->serialnos[link])
            continue;

          /* only consider pages with the granulepos set */
          granulepos=ogg_page_granulepos(&og);
          if(granulepos==-1)continue;

          if(granulepos<target){
            /* this page is a successful candidate! Set state */

            best=result;  /* raw offset of packet with granulepos */
            begin=vf->offset; /* raw offset of next page */
            begintime=granulepos;

            /* if we're before our target but within a short distance,
               don't bisect; read forward */
            if(target-begintime>44100)break;

            bisect=begin; /* *not* begin + 1 as above */
          }else{

            /* This is one of our pages, but the granpos is
               post-target; it is not a bisection return
               candidate. (The only way we'd use it is if it's the
               first page in the stream; we handle that case later
               outside the bisection) */
            if(bisect<=begin+1){
              /* No bisection left to perform.  We've either found the
                 best candidate already or failed. Exit loop. */
              end=begin;
            }else{
              if(end==vf->offset){
                /* bisection read to the end; use the known page
                   boundary (result) to update bisection, back up a
                   little bit, and try again */
                end=result;
                bisect-=CHUNKSIZE;
                if(bisect<=begin)bisect=begin+1;
                result=_seek_helper(vf,bisect);
                if(result) goto seek_error;
              }else{
                /* Normal bisection */
                end=bisect;
                endtime=granulepos;
                break;
              }
            }
          }
        }
      }
    }

    /* Out of bisection: did it 'fail?' */
    if(best == -1){

      /* Check the 'looking for data in first page' special case;
         bisection would 'fail' because our search target was before the
         first PCM granule position fencepost. */

      if(got_page &&
         begin == vf->dataoffsets[link] &&
         ogg_page_serialno(&kept.page)==vf->serialnos[link]){

        /* Yes, this is the beginning-of-stream case. We already have
           our page, right at the beginning of PCM data.  Set state
           and return. */

        vf->pcm_offset=total;

        if(link!=vf->current_link){
          /* Different link; dump entire decode machine */
          _decode_clear(vf);

          vf->current_link=link;
          vf->current_serialno=vf->serialnos[link];
          vf->ready_state=STREAMSET;

        }else{
          vorbis_synthesis_restart(&vf->vd);
        }

        ogg_stream_reset_serialno(&vf->os,vf->current_serialno);
        ogg_stream_pagein(&vf->os,&kept.page);

      }else
        goto seek_error;

    }else{

      /* Bisection found our page. seek to it, update pcm offset. Easier case than
         raw_seek, don't keep packets preceding granulepos. */

      ogg_page og;
      ogg_packet op;

      /* seek */
      result=_seek_helper(vf,best);
      vf->pcm_offset=-1;
      if(result) goto seek_error;
      result=_get_next_page(vf,&og,-1);
      if(result<0) goto seek_error;

      if(link!=vf->current_link){
        /* Different link; dump entire decode machine */
        _decode_clear(vf);

        vf->current_link=link;
        vf->current_serialno=vf->serialnos[link];
        vf->ready_state=STREAMSET;

      }else{
        vorbis_synthesis_restart(&vf->vd);
      }

      ogg_stream_reset_serialno(&vf->os,vf->current_serialno);
      ogg_stream_pagein(&vf->os,&og);

      /* pull out all but last packet; the one with granulepos */
      while(1){
        result=ogg_stream_packetpeek(&vf->os,&op);
        if(result==0){
          /* No packet returned; we exited the bisection with 'best'
             pointing to a page with a granule position, so the packet
             finishing this page ('best') originated on a preceding
             page. Keep fetching previous pages until we get one with
             a granulepos or without the 'continued' flag set.  Then
             just use raw_seek for simplicity. */
          /* Do not rewind past the beginning of link data; if we do,
             it's either a bug or a broken stream */
          result=best;
          while(result>vf->dataoffsets[link]){
            result=_get_prev_page(vf,result,&og);
            if(result<0) goto seek_error;
            if(ogg_page_serialno(&og)==vf->current_serialno &&
               (ogg_page_granulepos(&og)>-1 ||
                !ogg_page_continued(&og))){
              free(kept.bytes);
              return ov_raw_seek(vf,result);
            }
          }
          /* quillo: no such page back to the start of the link's data; op
             was never filled, and Tremor went on to read it */
          result = OV_EBADPACKET;
          goto seek_error;
        }
        if(result<0){
          result = OV_EBADPACKET;
          goto seek_error;
        }
        if(op.granulepos!=-1){
          vf->pcm_offset=op.granulepos-vf->pcmlengths[vf->current_link*2];
          if(vf->pcm_offset<0)vf->pcm_offset=0;
          vf->pcm_offset+=total;
          break;
        }else
          result=ogg_stream_packetout(&vf->os,NULL);
      }
    }
  }

  /* verify result */
  if(vf->pcm_offset>pos || pos>ov_pcm_total(vf,-1)){
    result=OV_EFAULT;
    goto seek_error;
  }
  vf->bittrack=0;
  vf->samptrack=0;
  free(kept.bytes);
  return(0);

 seek_error:
  /* dump machine so we're in a known state */
  vf->pcm_offset=-1;
  _decode_clear(vf);
  free(kept.bytes);
  return (int)result;
}

int ov_pcm_seek(OggVorbis_File *vf,ogg_int64_t pos){
  int thisblock,lastblock=0;
  int ret=ov_pcm_seek_page(vf,pos);
  if(ret<0)return(ret);
  if((ret=_make_decode_ready(vf)))return ret;

  /* discard leading packets we don't need for the lapping of the
     position we want; don't decode them */

  while(1){
    ogg_packet op;
    ogg_page og;

    int ret=ogg_stream_packetpeek(&vf->os,&op);
    if(ret>0){
      thisblock=vorbis_packet_blocksize(vf->vi+vf->current_link,&op);
      if(thisblock<0){
        ogg_stream_packetout(&vf->os,NULL);
        continue; /* non audio packet */
      }
      if(lastblock)vf->pcm_offset+=(lastblock+thisblock)>>2;

      if(vf->pcm_offset+((thisblock+
                          vorbis_info_blocksize(vf->vi,1))>>2)>=pos)break;

      /* remove the packet from packet queue and track its granulepos */
      ogg_stream_packetout(&vf->os,NULL);
      vorbis_synthesis_trackonly(&vf->vb,&op);  /* set up a vb with
                                                   only tracking, no
                                                   pcm_decode */
      vorbis_synthesis_blockin(&vf->vd,&vf->vb);

      /* end of logical stream case is hard, especially with exact
         length positioning. */

      if(op.granulepos>-1){
        int i;
        /* always believe the stream markers */
        vf->pcm_offset=op.granulepos-vf->pcmlengths[vf->current_link*2];
        if(vf->pcm_offset<0)vf->pcm_offset=0;
        for(i=0;i<vf->current_link;i++)
          vf->pcm_offset+=vf->pcmlengths[i*2+1];
      }

      lastblock=thisblock;

    }else{
      if(ret<0 && ret!=OV_HOLE)break;

      /* suck in a new page */
      /* quillo: a read that failed, or a file now shorter than it was,
         fails the seek (see "opening"); Tremor stopped here and went on
         as if at the end */
      {
        ogg_int64_t got=_get_next_page(vf,&og,-1);
        if(quillo_read_failed(vf,got)){
          vf->pcm_offset=-1;
          _decode_clear(vf);
          return(OV_EREAD);
        }
        if(got<0)break;
      }
      if(ogg_page_bos(&og))_decode_clear(vf);

      if(vf->ready_state<STREAMSET){
        ogg_uint32_t serialno=ogg_page_serialno(&og);
        int link;

        for(link=0;link<vf->links;link++)
          if(vf->serialnos[link]==serialno)break;
        if(link==vf->links) continue;
        vf->current_link=link;

        vf->ready_state=STREAMSET;
        vf->current_serialno=ogg_page_serialno(&og);
        ogg_stream_reset_serialno(&vf->os,serialno);
        ret=_make_decode_ready(vf);
        if(ret)return ret;
        lastblock=0;
      }

      ogg_stream_pagein(&vf->os,&og);
    }
  }

  vf->bittrack=0;
  vf->samptrack=0;
  /* discard samples until we reach the desired position. Crossing a
     logical bitstream boundary with abandon is OK. */
  while(vf->pcm_offset<pos){
    ogg_int64_t target=pos-vf->pcm_offset;
    long samples=vorbis_synthesis_pcmout(&vf->vd,NULL);

    if(samples>target)samples=target;
    vorbis_synthesis_read(&vf->vd,samples);
    vf->pcm_offset+=samples;

    if(samples<target){
      int got=_fetch_and_process_packet(vf,NULL,1,1);
      /* quillo: its OV_EOF is a page read that failed; where that was
         not the file's end, the seek fails as above */
      if(got==OV_EOF && quillo_source_shrank(vf)){
        vf->pcm_offset=-1;
        _decode_clear(vf);
        return(OV_EREAD);
      }
      if(got<=0)
        vf->pcm_offset=ov_pcm_total(vf,-1); /* eof */
    }
  }
  return 0;
}

int ov_time_seek(OggVorbis_File *vf,ogg_int64_t milliseconds){
  /* translate time to PCM position and call ov_pcm_seek */

  int link=-1;
  ogg_int64_t pcm_total=0;
  ogg_int64_t time_total=0;

  if(vf->ready_state<OPENED)return(OV_EINVAL);
  if(!vf->seekable)return(OV_ENOSEEK);
  if(milliseconds<0)return(OV_EINVAL);

  /* which bitstream section does this time offset occur in? */
  for(link=0;link<vf->links;link++){
    ogg_int64_t addsec = ov_time_total(vf,link);
    if(milliseconds<time_total+addsec)break;
    time_total+=addsec;
    pcm_total+=vf->pcmlengths[link*2+1];
  }

  if(link==vf->links)return(OV_EINVAL);

  /* enough information to convert time offset to pcm offset */
  {
    ogg_int64_t target=pcm_total+(milliseconds-time_total)*vf->vi[link].rate/1000;
    return(ov_pcm_seek(vf,target));
  }
}

int ov_time_seek_page(OggVorbis_File *vf,ogg_int64_t milliseconds){
  /* translate time to PCM position and call ov_pcm_seek */

  int link=-1;
  ogg_int64_t pcm_total=0;
  ogg_int64_t time_total=0;

  if(vf->ready_state<OPENED)return(OV_EINVAL);
  if(!vf->seekable)return(OV_ENOSEEK);
  if(milliseconds<0)return(OV_EINVAL);

  /* which bitstream section does this time offset occur in? */
  for(link=0;link<vf->links;link++){
    ogg_int64_t addsec = ov_time_total(vf,link);
    if(milliseconds<time_total+addsec)break;
    time_total+=addsec;
    pcm_total+=vf->pcmlengths[link*2+1];
  }

  if(link==vf->links)return(OV_EINVAL);

  /* enough information to convert time offset to pcm offset */
  {
    ogg_int64_t target=pcm_total+(milliseconds-time_total)*vf->vi[link].rate/1000;
    return(ov_pcm_seek_page(vf,target));
  }
}
#pragma GCC diagnostic pop
