/* librux: encode and decode RUX still images in memory.
 *
 * Two stream formats: the full format (".ruxr": a 9-byte header, optional
 * orientation search, restoration filter for searched streams) and the basic
 * format (".rux": a 14-byte header carrying the payload length). Images are
 * 8-bit greyscale or colour; colour is coded as Y, Cb, Cr with chroma either
 * subsampled 2:1 both ways or at full resolution.
 *
 * Conventions:
 *  - Every function returns a rux_status (RUX_STATUS_OK is 0) unless it says
 *    otherwise. On failure nothing is returned: output pointers are left
 *    untouched and caller buffers are not written.
 *  - Memory that the library hands out (encoded streams, decoded images) is
 *    released with rux_free().
 *  - Handles are independent: any number may be used at once on different
 *    threads; a single handle must not be used by two threads at the same
 *    time. The library keeps no mutable global state.
 *  - The library starts no threads unless asked (the THREADS options; the
 *    default is 1). Output never depends on the thread count.
 *  - Sizes and dimensions: width and height are 1..65535 for encoding;
 *    strides are in bytes and at least the row size.
 *
 * Version: this header describes the ABI of RUX_VERSION_MAJOR; options are
 * set through enum setters so that new options do not change it.
 */
#ifndef RUX_RUX_H
#define RUX_RUX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(RUX_SHARED)
#if defined(RUX_BUILDING)
#define RUX_API __declspec(dllexport)
#else
#define RUX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define RUX_API __attribute__((visibility("default")))
#else
#define RUX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define RUX_VERSION_MAJOR 0
#define RUX_VERSION_MINOR 1
#define RUX_VERSION_PATCH 0
/* (major << 16) | (minor << 8) | patch */
#define RUX_VERSION ((RUX_VERSION_MAJOR << 16) | (RUX_VERSION_MINOR << 8) | RUX_VERSION_PATCH)

/* The version of the library linked at run time, as RUX_VERSION. */
RUX_API uint32_t rux_version(void);
/* The same as text, "major.minor.patch". */
RUX_API const char* rux_version_string(void);

typedef enum rux_status {
  RUX_STATUS_OK = 0,
  RUX_STATUS_INVALID_ARGUMENT = 1, /* null pointer, bad size, stride or option value */
  RUX_STATUS_BAD_STREAM = 2,       /* not a stream of either format, or its header is cut short */
  RUX_STATUS_UNSUPPORTED = 3,      /* a valid request this stream or image cannot meet */
  RUX_STATUS_OUT_OF_MEMORY = 4,    /* the memory the work needs is not available */
  RUX_STATUS_LIMIT_EXCEEDED = 5,   /* the image is beyond the handle's pixel or memory limit */
  RUX_STATUS_CANCELLED = 6,        /* the progress callback asked to stop */
  RUX_STATUS_WRITE_FAILED = 7,     /* a writer callback did not take all the bytes */
  RUX_STATUS_INTERNAL = 8,         /* a fault of the library; please report it */
  RUX_STATUS_MAX_ = 0x7fffffff     /* (keeps the enum int-sized: any int value may be passed) */
} rux_status;

/* A short English description of the status ("invalid argument", ...);
 * never null, also for values outside the enum. */
RUX_API const char* rux_status_string(rux_status status);

/* Releases memory handed out by the library; null is ignored. */
RUX_API void rux_free(void* pointer);

/* ---- Stream information ---------------------------------------------- */

typedef enum rux_format {
  RUX_FORMAT_FULL = 0, /* ".ruxr" */
  RUX_FORMAT_BASIC = 1, /* ".rux" */
  RUX_FORMAT_MAX_ = 0x7fffffff
} rux_format;

typedef enum rux_search {
  RUX_SEARCH_OFF = 0,
  RUX_SEARCH_VISUAL = 1, /* orientation search for visual quality */
  RUX_SEARCH_MSE = 2,    /* orientation search for least squared error */
  RUX_SEARCH_MAX_ = 0x7fffffff
} rux_search;

typedef struct rux_info {
  rux_format format;
  uint32_t width;
  uint32_t height;
  int grayscale;           /* 1: one plane; 0: Y, Cb, Cr */
  int full_chroma;         /* 1: chroma at full resolution; 0: subsampled 2:1 both ways */
  int quality;             /* 0..100, as given to the encoder */
  int chroma_qindex;       /* chroma quantiser index, 0..80 (80 - chroma quality) */
  int low_contrast_syntax; /* full format: 1 when coded with low-contrast syntax (no 16x16 blocks) */
  rux_search search;       /* the orientation search that made the stream (full format only); effort
                              levels 3 to 5 write optimised streams without searching, which read as
                              the search of their tune (the header says optimised, not searched) */
  int luma_orientation;    /* 0..3: as read, flipped vertically, mirrored, both */
  int chroma_orientation;  /* 0..3, 0 for greyscale */
  size_t header_size;      /* bytes of the header */
  size_t payload_size;     /* bytes after the header in the data given */
  uint32_t declared_payload_size; /* basic format: the length the header states; full format: 0 */
} rux_info;

/* Reads only the header of `data`. RUX_STATUS_BAD_STREAM when it is not a
 * header of either format (or is cut short). */
RUX_API rux_status rux_get_info(const uint8_t* data, size_t size, rux_info* info);

/* ---- One-shot calls --------------------------------------------------- */

/* Encode with every setting at its default (full format, quality as given,
 * chroma quality from the quality, chroma subsampled, low-contrast
 * preservation 500, edge priority 57, no search, one thread). `rgb` holds
 * width x height pixels of 3 bytes (R, G, B), rows `stride` bytes apart;
 * `gray` one byte per pixel. On success *out points to *out_size bytes,
 * released with rux_free(). */
RUX_API rux_status rux_encode_rgb(const uint8_t* rgb, uint32_t width, uint32_t height, size_t stride, int quality,
                                  uint8_t** out, size_t* out_size);
RUX_API rux_status rux_encode_gray(const uint8_t* gray, uint32_t width, uint32_t height, size_t stride, int quality,
                                   uint8_t** out, size_t* out_size);

/* Decode a stream of either format at the default settings. RGB: 3 bytes a
 * pixel (a greyscale stream gives R = G = B); gray: the Y plane (the luma of
 * a colour stream); YUV 4:2:0: the Y plane, then Cb, then Cr, each chroma
 * plane ((width + 1) / 2) x ((height + 1) / 2), all rows packed (a greyscale
 * stream gives chroma 128). *pixels is released with rux_free(); a stream
 * without samples (width or height 0) decodes to OK with a 1-byte
 * allocation and the dimensions 0. */
RUX_API rux_status rux_decode_rgb(const uint8_t* data, size_t size, uint8_t** pixels, uint32_t* width,
                                  uint32_t* height);
RUX_API rux_status rux_decode_gray(const uint8_t* data, size_t size, uint8_t** pixels, uint32_t* width,
                                   uint32_t* height);
RUX_API rux_status rux_decode_yuv420(const uint8_t* data, size_t size, uint8_t** planes, uint32_t* width,
                                     uint32_t* height);

/* ---- Progress --------------------------------------------------------- */

/* Called with the fraction done (0..1) during the long parts of the work:
 * the orientation search, the encodes with measured bits (effort levels 4
 * and above with tune psnr, 1 and above with tune visual; full
 * format), and the decoding of optimised streams (plain encodes and decodes
 * take a fraction of a second and do not report).
 * Return nonzero to go on, 0 to stop: the call then ends with
 * RUX_STATUS_CANCELLED and returns nothing. Calls come one at a time, but
 * with several threads they may come from the library's worker threads. */
typedef int (*rux_progress_fn)(void* user, double fraction);

/* Receives the encoded stream in pieces, in order; returns nonzero when it
 * took all `size` bytes, 0 to fail the call with RUX_STATUS_WRITE_FAILED. */
typedef int (*rux_write_fn)(void* user, const uint8_t* data, size_t size);

/* ---- Encoder ---------------------------------------------------------- */

typedef struct rux_encoder rux_encoder;

typedef enum rux_encoder_option {
  RUX_ENCODER_FORMAT = 0,         /* rux_format; default RUX_FORMAT_FULL */
  RUX_ENCODER_QUALITY = 1,        /* 0 (worst) .. 100 (best); default 40 */
  RUX_ENCODER_CHROMA_QUALITY = 2, /* 0..80, or -1 (default): chosen from the quality and settings */
  RUX_ENCODER_FULL_CHROMA = 3,    /* 1: keep chroma at full resolution; 0: subsample; -1 (default): the
                                     format's rule (full: subsample; basic: full resolution at quality 50
                                     and above) */
  RUX_ENCODER_LOW_CONTRAST = 4,   /* low-contrast preservation strength N (strength N x 64 in 32-bit
                                     arithmetic; 0 is the weakest), or -1 for off; default 500. The MSE
                                     search always turns it off. */
  RUX_ENCODER_EDGE_PRIORITY = 5,  /* 0..100; default 57 */
  RUX_ENCODER_SEARCH = 6,         /* rux_search; default RUX_SEARCH_OFF; full format only */
  RUX_ENCODER_THREADS = 7,        /* worker threads: 1 (default) .. 1024, or 0 for every processor the
                                     process may use */
  RUX_ENCODER_EFFORT = 8,         /* 0 (fastest) .. RUX_EFFORT_MAX (slowest), or -1 (default): not set,
                                     the search and low-contrast options decide. See below. */
  RUX_ENCODER_TUNE = 9,           /* rux_tune; default RUX_TUNE_VISUAL. See below. */
  RUX_ENCODER_OPTION_MAX_ = 0x7fffffff /* (keeps the enum int-sized) */
} rux_encoder_option;

/* Effort and tune. An effort level chooses the encoder's tools along one
 * scale, each level slower than the one below and at least as good on the
 * tune's metric; the tune says what the levels aim for:
 *   RUX_TUNE_VISUAL  low-contrast preservation (the RUX_ENCODER_LOW_CONTRAST
 *                    strength) and the visual chroma table;
 *   RUX_TUNE_PSNR    no low-contrast preservation and the minimum-error
 *                    mappings (the settings of RUX_SEARCH_MSE).
 * Level 0 is one pass with the plain decisions (with tune visual: the
 * default encoder, byte for byte). Each level above adds a tool, in an order
 * of its own for each tune:
 *   level  tune psnr                        tune visual
 *   1      refinement of the 4x4 blocks     bits measured by trial coding
 *          of quadrants that code 4x4       in the mode decisions
 *   2      refinement of the 4x4 and chroma blocks chosen
 *   3      refinement of the non-zero levels of the 8x8 blocks chosen
 *   4      measured bits                    the floating-point 8x8 path (*)
 *   5      refinement of every level of the 8x8 blocks and of the 16x16
 *          blocks chosen (tune psnr: every 4x4 candidate refined too, of the
 *          two modes of lowest estimated cost, the 16x16 modes tried, the
 *          three closest to the source, and every refinement up to the
 *          block's last non-zero level)
 *   6      the floating-point 8x8 path (*)  special 8x8 blocks
 *   7      least-squares special 8x8 blocks special 4x4 blocks
 *   8      least-squares special 4x4 blocks the orientation search and
 *                                           refinement of every luma candidate
 *   9      refinement of every candidate block (tune psnr: and the
 *          orientation search); byte for byte RUX_SEARCH_MSE with tune
 *          psnr, RUX_SEARCH_VISUAL with tune visual
 * (*) the stream is marked optimised, and decoding it runs the restoration
 * filter (decoding is then 25 to 65 times slower); the levels below decode
 * as fast as the default encoder's streams.
 * With an effort level set, or tune psnr, the level and tune choose the
 * search: RUX_ENCODER_SEARCH must stay RUX_SEARCH_OFF, and tune visual needs
 * low-contrast preservation on; otherwise the encode call fails with
 * RUX_STATUS_INVALID_ARGUMENT. Tune psnr without an effort level is level 0.
 * The basic format has no tune psnr (RUX_STATUS_UNSUPPORTED), no optimised
 * streams, special blocks or search: there a level whose tool it lacks is
 * the level below, and level 9 only refines every candidate. */
#define RUX_EFFORT_MAX 9

typedef enum rux_tune {
  RUX_TUNE_VISUAL = 0, /* low-contrast preservation, visual chroma table */
  RUX_TUNE_PSNR = 1,   /* least squared error */
  RUX_TUNE_MAX_ = 0x7fffffff
} rux_tune;

/* Null when memory runs out. */
RUX_API rux_encoder* rux_encoder_create(void);
RUX_API void rux_encoder_destroy(rux_encoder* encoder);
/* RUX_STATUS_INVALID_ARGUMENT for an unknown option or a value out of range
 * (the setting is then unchanged). */
RUX_API rux_status rux_encoder_set_option(rux_encoder* encoder, rux_encoder_option option, int64_t value);
RUX_API rux_status rux_encoder_get_option(const rux_encoder* encoder, rux_encoder_option option, int64_t* value);
/* A null callback removes it. */
RUX_API rux_status rux_encoder_set_progress(rux_encoder* encoder, rux_progress_fn progress, void* user);

/* Encode into a new allocation (*out, *out_size; rux_free()). */
RUX_API rux_status rux_encoder_encode_rgb(rux_encoder* encoder, const uint8_t* rgb, uint32_t width, uint32_t height,
                                          size_t stride, uint8_t** out, size_t* out_size);
RUX_API rux_status rux_encoder_encode_gray(rux_encoder* encoder, const uint8_t* gray, uint32_t width,
                                           uint32_t height, size_t stride, uint8_t** out, size_t* out_size);
/* Y at width x height, Cb and Cr at ((width + 1) / 2) x ((height + 1) / 2),
 * each with its own stride. Full chroma cannot be asked for (UNSUPPORTED). */
RUX_API rux_status rux_encoder_encode_yuv420(rux_encoder* encoder, const uint8_t* y, size_t y_stride,
                                             const uint8_t* cb, size_t cb_stride, const uint8_t* cr,
                                             size_t cr_stride, uint32_t width, uint32_t height, uint8_t** out,
                                             size_t* out_size);
/* As rux_encoder_encode_rgb / _gray, the stream handed to `write` instead. */
RUX_API rux_status rux_encoder_write_rgb(rux_encoder* encoder, const uint8_t* rgb, uint32_t width, uint32_t height,
                                         size_t stride, rux_write_fn write, void* user);
RUX_API rux_status rux_encoder_write_gray(rux_encoder* encoder, const uint8_t* gray, uint32_t width,
                                          uint32_t height, size_t stride, rux_write_fn write, void* user);

/* The text of the handle's last failure ("" after a success); valid until
 * the next call on the handle. */
RUX_API const char* rux_encoder_error(const rux_encoder* encoder);

/* ---- Decoder ---------------------------------------------------------- */

typedef struct rux_decoder rux_decoder;

typedef enum rux_pixel_format {
  RUX_PIXELS_RGB = 0,   /* 3 bytes a pixel */
  RUX_PIXELS_GRAY = 1,  /* the Y plane */
  RUX_PIXELS_YUV420 = 2, /* Y, Cb, Cr planes; not for streams with full chroma (UNSUPPORTED) */
  RUX_PIXELS_MAX_ = 0x7fffffff
} rux_pixel_format;

typedef enum rux_decoder_option {
  RUX_DECODER_PIXELS = 0,           /* rux_pixel_format; default RUX_PIXELS_RGB */
  RUX_DECODER_ALTERNATE_FILTER = 1, /* 1: the alternate post-filter (a denoiser) for plain streams; default 0 */
  RUX_DECODER_FAST_PREVIEW = 2,     /* 1: skip the restoration filter of searched streams (deblocking
                                       instead): much faster, for thumbnails and previews, but NOT the
                                       image the stream is meant to show; default 0 */
  RUX_DECODER_THREADS = 3,          /* as RUX_ENCODER_THREADS */
  RUX_DECODER_MAX_PIXELS = 4,       /* refuse (LIMIT_EXCEEDED) streams of more pixels; 0 (default): no
                                       limit beyond the format's */
  RUX_DECODER_MAX_MEMORY = 5,       /* bytes the decoder may plan to use; 0 (default): the memory the
                                       process can be given (physical memory lowered by its limits) */
  RUX_DECODER_OPTION_MAX_ = 0x7fffffff /* (keeps the enum int-sized) */
} rux_decoder_option;

RUX_API rux_decoder* rux_decoder_create(void);
RUX_API void rux_decoder_destroy(rux_decoder* decoder);
RUX_API rux_status rux_decoder_set_option(rux_decoder* decoder, rux_decoder_option option, int64_t value);
RUX_API rux_status rux_decoder_get_option(const rux_decoder* decoder, rux_decoder_option option, int64_t* value);
RUX_API rux_status rux_decoder_set_progress(rux_decoder* decoder, rux_progress_fn progress, void* user);

/* Decode into a new allocation in the handle's pixel format, rows packed
 * (layout as in rux_decode_rgb / _gray / _yuv420); *size is its length. */
RUX_API rux_status rux_decoder_decode(rux_decoder* decoder, const uint8_t* data, size_t size, uint8_t** pixels,
                                      size_t* pixels_size, uint32_t* width, uint32_t* height);
/* Decode RGB or gray (the handle's pixel format) into the caller's buffer:
 * rows `stride` bytes apart; `buffer_size` must hold
 * stride x (height - 1) + row bytes. Bytes between rows are not written. */
RUX_API rux_status rux_decoder_decode_into(rux_decoder* decoder, const uint8_t* data, size_t size, uint8_t* buffer,
                                           size_t buffer_size, size_t stride);
/* Receives decoded rows in bands, top to bottom: `rows` holds `row_count`
 * rows from `first_row` on, `stride` bytes apart, in the handle's pixel
 * format; the memory is the library's and is valid only during the call.
 * Returns nonzero when it took the rows, 0 to fail the call with
 * RUX_STATUS_WRITE_FAILED. */
typedef int (*rux_rows_fn)(void* user, const uint8_t* rows, uint32_t first_row, uint32_t row_count, size_t stride);
/* Decode RGB or gray (the handle's pixel format) and hand the rows to
 * `rows` as they are converted, without an image-sized output buffer: for
 * writing an image file, or filling memory the caller lays out itself. */
RUX_API rux_status rux_decoder_decode_rows(rux_decoder* decoder, const uint8_t* data, size_t size, rux_rows_fn rows,
                                           void* user);
/* Decode Y, Cb, Cr into the caller's planes (chroma planes
 * ((width + 1) / 2) x ((height + 1) / 2)); each size must hold its plane. */
RUX_API rux_status rux_decoder_decode_yuv420_into(rux_decoder* decoder, const uint8_t* data, size_t size, uint8_t* y,
                                                  size_t y_size, size_t y_stride, uint8_t* cb, size_t cb_size,
                                                  size_t cb_stride, uint8_t* cr, size_t cr_size, size_t cr_stride);

RUX_API const char* rux_decoder_error(const rux_decoder* decoder);

#ifdef __cplusplus
}
#endif

#endif /* RUX_RUX_H */
