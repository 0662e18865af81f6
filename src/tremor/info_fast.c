// replaces: info.c
// forked: info.c vorbis_synthesis_headerin 764fb1ee5c3ea506dc635860f025a87473d77af53ecaf83c439c9deeba2ad674
/* Tremor's info.c with a header reader that gives back what the records
   hold of a comment or setup header before it unpacks another header of
   that kind into them. Tremor's unpacks it over the first one and loses
   the first one's memory (the open of a damaged chained file can meet a
   second comment header where the setup header belongs, link after link).
   What the records hold afterwards, and every return value, are Tremor's. */
#define vorbis_synthesis_headerin tremor_vorbis_synthesis_headerin
/* Tremor's file as it is; its warnings are not ours to fix. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include "info.c"
#pragma GCC diagnostic pop
#undef vorbis_synthesis_headerin

/* Gives back the setup header's part of vi (books, floors, residues,
   mappings, modes and the decoder's books made from them) with Tremor's
   own vorbis_info_clear, run on a copy of the setup that only it uses;
   vi keeps what the identification header gave. Without memory for the
   copy it is left as it is, and lost as in Tremor. */
static void give_back_setup(vorbis_info *vi){
  codec_setup_info *ci=(codec_setup_info *)vi->codec_setup;
  codec_setup_info *copy;
  vorbis_info scratch;
  if(!ci || (ci->books<=0 && !ci->fullbooks))return;
  copy=(codec_setup_info *)_ogg_malloc(sizeof(*copy));
  if(!copy)return;
  memcpy(copy,ci,sizeof(*copy));
  memset(&scratch,0,sizeof(scratch));
  scratch.codec_setup=copy;
  vorbis_info_clear(&scratch);

  ci->modes=ci->maps=ci->times=ci->floors=ci->residues=ci->books=0;
  memset(ci->mode_param,0,sizeof(ci->mode_param));
  memset(ci->map_type,0,sizeof(ci->map_type));
  memset(ci->map_param,0,sizeof(ci->map_param));
  memset(ci->time_type,0,sizeof(ci->time_type));
  memset(ci->floor_type,0,sizeof(ci->floor_type));
  memset(ci->floor_param,0,sizeof(ci->floor_param));
  memset(ci->residue_type,0,sizeof(ci->residue_type));
  memset(ci->residue_param,0,sizeof(ci->residue_param));
  memset(ci->book_param,0,sizeof(ci->book_param));
  ci->fullbooks=NULL;
}

/* Tremor's text, in Tremor's layout; our two lines marked "quillo:". */
int vorbis_synthesis_headerin(vorbis_info *vi,vorbis_comment *vc,ogg_packet *op){
  oggpack_buffer opb;
  
  if(op){
    oggpack_readinit(&opb,op->packet,op->bytes);

    /* Which of the three types of header is this? */
    /* Also verify header-ness, vorbis */
    {
      char buffer[6];
      int packtype=oggpack_read(&opb,8);
      memset(buffer,0,6);
      _v_readstring(&opb,buffer,6);
      if(memcmp(buffer,"vorbis",6)){
	/* not a vorbis header */
	return(OV_ENOTVORBIS);
      }
      switch(packtype){
      case 0x01: /* least significant *bit* is read first */
	if(!op->b_o_s){
	  /* Not the initial packet */
	  return(OV_EBADHEADER);
	}
	if(vi->rate!=0){
	  /* previously initialized info header */
	  return(OV_EBADHEADER);
	}

	return(_vorbis_unpack_info(vi,&opb));

      case 0x03: /* least significant *bit* is read first */
	if(vi->rate==0){
	  /* um... we didn't get the initial header */
	  return(OV_EBADHEADER);
	}

	/* quillo: the comments of a comment header before this one (none
	   for the first: the records are as vorbis_comment_init left them) */
	vorbis_comment_clear(vc);
	return(_vorbis_unpack_comment(vc,&opb));

      case 0x05: /* least significant *bit* is read first */
	if(vi->rate==0 || vc->vendor==NULL){
	  /* um... we didn;t get the initial header or comments yet */
	  return(OV_EBADHEADER);
	}

	/* quillo: the setup of a setup header before this one */
	give_back_setup(vi);
	return(_vorbis_unpack_books(vi,&opb));

      default:
	/* Not a valid vorbis header type */
	return(OV_EBADHEADER);
	break;
      }
    }
  }
  return(OV_EBADHEADER);
}
