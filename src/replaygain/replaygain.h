// The ReplayGain factor of one input file, from the tags in its Vorbis
// comments, limited by the stored peak.
#pragma once

// Reads path's comments on a handle of its own and returns the factor for
// the modes asked for (album, then radio); 1.0 when nothing applies or the
// file cannot be read, with the reason on standard error.
double replaygain_scale(const char* path, int album, int radio);

struct vorbis_comment;

// The factor from the comments of a decoder already reading name (an input
// that cannot be read twice: a pipe, standard input), with the same check
// and messages as replaygain_scale.
double replaygain_scale_of_decoder(const char* name, const vorbis_comment* vc, int album, int radio);

// The factor from an already read comment record, as replaygain_scale finds
// it after reading the file (before its check for a factor that is not a
// finite number); 1.0 when no tag applies. vc may be null.
double replaygain_scale_from_comments(const vorbis_comment* vc, int album, int radio);
