// replaces: vorbisfile.c
// forked: vorbisfile.c ov_read 2755c7486c8ab2d88b0feb40f9b155da4fffd25e06be7bd27c15d3577a48420b
// forked: vorbisfile.c ov_pcm_seek_page 8d79e94be3380561ece81ad0fcad6a4d702045f93a0632690ab896f9eeb9c1ea
// forked: vorbisfile.c ov_pcm_seek e3ffd0abdc009c36d461e4c78f32bf67609ba564fe94b427fdc802256c073cd2
// forked: vorbisfile.c ov_time_seek 54108da9bcffdf939217164cda8e0c966cbfdb9d3a5e504bd23eafeb8b3493ea
// forked: vorbisfile.c ov_time_seek_page df519ede1ec660be301eb897258f19d0d73258b2e2ed1fcc43337f8607119be5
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
   - ov_pcm_seek_page mended where Tremor's behaviour is undefined (see
     there), with the seeks that call it (ov_pcm_seek, ov_time_seek,
     ov_time_seek_page) compiled again here, as they are, so that they call
     the mended one;
   - the open of a seekable file (_open_seekable2) starts each link's
     audio on the page its setup header ends on when audio packets share
     that page (Tremor started on the next page and lost them), with
     the opens that lead to it (_ov_open2, ov_open_callbacks, ov_open,
     ov_fopen, ov_test_open) compiled again here, as they are. */
#define ov_read tremor_ov_read
#define ov_pcm_seek_page tremor_ov_pcm_seek_page
#define ov_pcm_seek tremor_ov_pcm_seek
#define ov_time_seek tremor_ov_time_seek
#define ov_time_seek_page tremor_ov_time_seek_page
#define _open_seekable2 tremor__open_seekable2
#define _ov_open2 tremor__ov_open2
#define ov_open_callbacks tremor_ov_open_callbacks
#define ov_open tremor_ov_open
#define ov_fopen tremor_ov_fopen
#define ov_test_open tremor_ov_test_open
/* Tremor's file as it is; its warnings are not ours to fix. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include "vorbisfile.c"
#pragma GCC diagnostic pop
#undef ov_read
#undef ov_pcm_seek_page
#undef ov_pcm_seek
#undef ov_time_seek
#undef ov_time_seek_page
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

/* --- seeking -------------------------------------------------------------------
   Tremor's own text, in Tremor's layout so that a comparison with it shows
   only our changes, each marked "quillo:". Both change what Tremor does
   only where what it does is undefined:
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
        if(result==OV_EREAD) goto seek_error;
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
      if(_get_next_page(vf,&og,-1)<0)break;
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

    if(samples<target)
      if(_fetch_and_process_packet(vf,NULL,1,1)<=0)
        vf->pcm_offset=ov_pcm_total(vf,-1); /* eof */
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

/* --- opening ----------------------------------------------------------------
   Tremor's text again, in Tremor's layout, with our change marked
   "quillo:". Audio packets may share the page the setup header ends on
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
  /* quillo: the link walked for its setup header's page */
  int link;

  /* we're partially open and have a first link header state in
     storage in vf */

  /* fetch initial PCM offset */
  ogg_int64_t pcmoffset = _initial_pcmoffset(vf,vf->vi);

  /* we can seek, so set out learning all about this file */
  if(vf->callbacks.seek_func && vf->callbacks.tell_func){
    (vf->callbacks.seek_func)(vf->datasource,0,SEEK_END);
    vf->offset=vf->end=(vf->callbacks.tell_func)(vf->datasource);
  }else{
    vf->offset=vf->end=-1;
  }

  /* If seek_func is implemented, tell_func must also be implemented */
  if(vf->end==-1) return(OV_EINVAL);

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
