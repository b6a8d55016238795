/*
 * Finds, sets up and opens an FFmpeg decoder for a stream's parameters. Every failure returns
 * null, frees the half-built context through its owning pointer and, if why is given, stores a
 * reason there.
 */
#include "av_util.h"

namespace pqel_core {

CodecPtr open_decoder(const AVCodecParameters* par, AVRational pkt_timebase, int threads,
                      std::string* why) {
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) {
    if (why) *why = std::string("no decoder for ") + avcodec_get_name(par->codec_id);
    return nullptr;
  }
  CodecPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) {
    if (why) *why = "out of memory";
    return nullptr;
  }
  int ret = avcodec_parameters_to_context(ctx.get(), par);
  if (ret < 0) {
    if (why) *why = av_error_text(ret);
    return nullptr;
  }
  ctx->pkt_timebase = pkt_timebase;
  ctx->thread_count = threads;
  // Frame threading holds pictures back inside the decoder, so the caller must drain it at the end
  // of the stream.
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  AVDictionary* opts = nullptr;
  // Text subtitles come out as ASS events; keep their own timing.
  if (par->codec_type == AVMEDIA_TYPE_SUBTITLE) av_dict_set(&opts, "sub_text_format", "ass", 0);
  ret = avcodec_open2(ctx.get(), codec, &opts);
  // avcodec_open2 leaves unused options in the dictionary, so it is freed on success and failure
  // alike.
  av_dict_free(&opts);
  if (ret < 0) {
    if (why) *why = av_error_text(ret);
    return nullptr;
  }
  return ctx;
}

}  // namespace pqel_core
