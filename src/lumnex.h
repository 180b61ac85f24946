/* lumnex.h: the embeddable 4x pixel-art magnifier.
 *
 * One call, lumnex_magnify, magnifies an image four times in each direction with the same rules
 * as hq4x_32 (hq4x.h), or by another factor made from that result, and adds what embedding
 * programs need. Below, f is the factor (options->scale, 4 unless set):
 *
 *   Layouts.  LUMNEX_LAYOUT_ARGB32: one native 32-bit word per pixel, alpha in bits 24-31, red
 *             16-23, green 8-15, blue 0-7 (color_t; B,G,R,A bytes in memory on little-endian
 *             machines). LUMNEX_LAYOUT_RGBA8: four bytes per pixel, R, G, B, A in memory order
 *             on every machine (what PNG decoders and GPU uploads use). The destination has the
 *             layout of the source.
 *   Strides.  Both images have a row stride in bytes. The source stride is at least 4*width,
 *             the destination stride at least 4*f*width; bytes between the end of a row and the
 *             next row are never read (source) or written (destination). Pointers and strides
 *             need no alignment.
 *   Buffer.   dst_size is the number of bytes the caller owns from dst onward. The call writes
 *             lumnex_dst_size(width, height, dst_stride, options) bytes at most: (f*rows - 1)
 *             strides and one output row, for the rows the options select; the padding after
 *             the last row need not exist. A smaller dst_size fails with LUMNEX_ERR_DST_SIZE.
 *   Sizes.    The destination of a width x height source is f*width x f*height pixels.
 *             f*width and f*height (16*width and 16*height for factor 8, which passes through
 *             16x) must fit an int32_t and the destination must fit the address space, or the
 *             call fails with LUMNEX_ERR_OVERFLOW; so does a call whose few rows of working
 *             memory for factors other than 4 (below) cannot be allocated.
 *   Rows.     options->first_row and last_row select the source rows [first_row, last_row)
 *             (both are clipped to height). Only their blocks are written: destination rows
 *             f*first_row .. f*last_row-1; an empty range writes nothing and returns LUMNEX_OK
 *             once the arguments have passed their checks (the overlap check then has nothing
 *             to compare). dst points at destination row f*first_row, so a
 *             caller can magnify a band into a buffer that holds just that band. Neighbours are
 *             read from the whole source, so bands magnified separately join up exactly.
 *   Edges.    LUMNEX_EDGE_CLAMP repeats the border row or column, as hq4x_32 does.
 *             LUMNEX_EDGE_WRAP takes the neighbours beyond an edge from the opposite edge, so a
 *             tileable texture stays seamless when tiled after magnification.
 *   Alpha.    LUMNEX_ALPHA_PLAIN is hq4x_32's behaviour: alpha plays no part in comparisons and
 *             is blended like a colour channel. LUMNEX_ALPHA_AWARE is for sprites on
 *             transparent backgrounds:
 *               - comparisons: two pixels also differ when their alphas are more than 48 apart;
 *                 two pixels whose alphas are both 0 are always alike, and the colour of a
 *                 pixel with alpha 0 is never compared;
 *               - blends weigh each colour by its alpha: with weights w_i summing to 2^s,
 *                 alpha = floor(sum w_i*a_i / 2^s) and each colour channel
 *                 = floor(sum w_i*a_i*c_i / sum w_i*a_i), so the colour under a transparent
 *                 pixel never bleeds in (no dark or magenta fringes);
 *               - a result with alpha 0 is written as 0x00000000.
 *             An image whose pixels all have the same non-zero alpha magnifies exactly as in
 *             plain mode.
 *   Threads.  options->threads: 1 runs on the calling thread, 0 uses every online core, n uses
 *             up to n threads (the rows are split between them). The output is bit for bit the
 *             same whatever the thread count or the caller's own row split. The threads are
 *             started by the call and gone when it returns; it uses fewer than asked when the
 *             image is small (about one per 65536 source pixels, or 4096 at factors 8 and
 *             16), since starting a thread costs more than it would save. A WebAssembly build without pthreads runs every
 *             call on the calling thread, whatever threads asks for.
 *   Cells.    options->cell_width and cell_height (1.1) cut the image into cells of that size,
 *             a sprite sheet: each cell is magnified as an image of its own, so no pixel of a
 *             cell reaches into the blocks of its neighbours, and edge and alpha apply to every
 *             cell as to a whole image. 0 means the image's width or height; both 0, the
 *             default, is the whole image as one cell. Cell sizes that are negative or do not
 *             divide the image's fail with LUMNEX_ERR_CELLS. Rows, strides, threads and the
 *             buffer size are those of the whole image.
 *   Factors.  options->scale (1.1) is 2, 3, 4, 8 or 16, the list LUMNEX_FACTORS (below); 0
 *             means 4. Every other factor is made from the 4x result, so its pixels follow the
 *             same edge, alpha and cell rules:
 *               - 2 and 3 average the 4x pixels that each output pixel's area covers: a 4x
 *                 pixel counts by the share of its area inside the output pixel, so the 16
 *                 pixels of one 4x4 block weigh multiples of 1/16 summing to 1. Rounded to
 *                 nearest, halves up: channel = floor((sum w*c + 8) / 16) with the weights w
 *                 in sixteenths. In LUMNEX_ALPHA_AWARE mode colours are weighted by alpha as
 *                 in the blends above: alpha = floor((sum w*a + 8) / 16), each colour =
 *                 floor((2 sum w*a*c + A) / 2A) with A = sum w*a, and a result with alpha 0
 *                 is written as 0x00000000, so no fringes come back.
 *               - 16 magnifies the 4x result again, with the same edge and alpha rules; cells
 *                 become cells four times as large.
 *               - 8 is factor 2 applied to that 16x result.
 *             Each thread of the call holds a few 4x (and for 8, 16x) rows, about 256 KiB or
 *             one source row's worth, never a whole 4x image.
 *   SIMD.     The scan uses AVX-512 (F, BW, VL) or AVX2 where the processor has it, SSE2 on
 *             other x86-64 machines and in WebAssembly builds with SIMD128 (-msse2 -msimd128),
 *             and portable code elsewhere, with the same output on every path. The environment
 *             variable LUMNEX_SIMD=scalar|sse2|avx2|avx512, read at the first magnification,
 *             forces a path: a testing and diagnostic switch, not a tuning knob.
 *
 * Options. A lumnex_options must be set up by lumnex_options_init, which records the struct's
 * size in options->size; then change the fields wanted. Later versions may add fields at the
 * end, and will go on accepting the sizes of the versions before them (reading only the fields
 * such a size covers, with the defaults for the rest). A size this library does not know - a
 * newer, larger struct, or an options struct that lumnex_options_init never set up - is refused
 * with LUMNEX_ERR_OPTION, so a field the library cannot honour is never silently ignored.
 * The 1.0 size (LUMNEX_OPTIONS_SIZE_1_0, without the cells) is read as such: no cells, factor 4;
 * so is the size without scale (LUMNEX_OPTIONS_SIZE_CELLS): factor 4.
 * ABI. 1.x releases keep this ABI: liblumnex.so.1, the 1.0 symbols under the version node
 * LUMNEX_1, those added since under a node of their release (LUMNEX_1.1: lumnex_check,
 * lumnex_kernel_path, lumnex_options_init_size, lumnex_thread_count).
 *
 * Ownership. The caller owns both images; the library allocates nothing that outlives a call.
 * Thread safety. Any number of calls may run at once, on different destinations: the call keeps
 * its working state on its own stack and touches no global: not YUV1 or YUV2, and not RGBtoYUV.
 * Colour table. The call converts each pixel's colour to YUV itself, with the same exact integer
 * conversion that init_rgb_to_yuv writes into RGBtoYUV, so it needs neither the table nor its
 * fill, and what a program writes into RGBtoYUV does not change its output.
 * Errors. Every argument is checked before any pixel is touched; on failure the destination is
 * unchanged and a lumnex_status other than LUMNEX_OK is returned.
 */
#ifndef LUMNEX_LUMNEX_H
#define LUMNEX_LUMNEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LUMNEX_VERSION_MAJOR 1
#define LUMNEX_VERSION_MINOR 1
#define LUMNEX_VERSION_PATCH 0
#define LUMNEX_VERSION_STRING "1.1.0"

typedef enum lumnex_status {
    LUMNEX_OK = 0,
    LUMNEX_ERR_NULL = 1,     /* src, dst (or a required pointer) is NULL */
    LUMNEX_ERR_SIZE = 2,     /* width or height is zero or negative */
    LUMNEX_ERR_STRIDE = 3,   /* a stride is shorter than its row */
    LUMNEX_ERR_OVERFLOW = 4, /* the destination is too large to address */
    LUMNEX_ERR_OVERLAP = 5,  /* the source and destination memory overlap */
    LUMNEX_ERR_OPTION = 6,   /* unknown layout, edge or alpha mode, negative thread count, a
                                factor other than 2, 3, 4, 8 or 16, or options not set up by
                                lumnex_options_init */
    LUMNEX_ERR_ROWS = 7,     /* first_row negative or after last_row */
    LUMNEX_ERR_DST_SIZE = 8, /* dst_size is smaller than what the call would write */
    LUMNEX_ERR_CELLS = 9     /* a cell size is negative or does not divide the image's (1.1) */
} lumnex_status;

typedef enum lumnex_layout { LUMNEX_LAYOUT_ARGB32 = 0, LUMNEX_LAYOUT_RGBA8 = 1 } lumnex_layout;

typedef enum lumnex_edge { LUMNEX_EDGE_CLAMP = 0, LUMNEX_EDGE_WRAP = 1 } lumnex_edge;

typedef enum lumnex_alpha { LUMNEX_ALPHA_PLAIN = 0, LUMNEX_ALPHA_AWARE = 1 } lumnex_alpha;

typedef struct lumnex_options {
    uint32_t size;     /* sizeof(lumnex_options), set by lumnex_options_init */
    int32_t layout;    /* lumnex_layout */
    int32_t edge;      /* lumnex_edge */
    int32_t alpha;     /* lumnex_alpha */
    int32_t first_row; /* first source row to magnify */
    int32_t last_row;  /* one past the last source row; clipped to the height */
    int32_t threads;   /* 1 = the calling thread only, 0 = all cores, n = up to n threads */
    /* 1.1: */
    int32_t cell_width;  /* width of one cell of a sheet; 0 = the image's width */
    int32_t cell_height; /* height of one cell of a sheet; 0 = the image's height */
    int32_t scale;       /* the factor: 2, 3, 4, 8 or 16; 0 = 4 */
} lumnex_options;

/* The options struct of 1.0, which ended after threads, and of the first 1.1 builds, which ended
 * after cell_height; both sizes are still accepted (factor 4). */
#define LUMNEX_OPTIONS_SIZE_1_0 28
#define LUMNEX_OPTIONS_SIZE_CELLS 36

/* The widest source that the front ends which magnify a band of rows at a time (the lumnex
 * program, the JavaScript package) accept: four output rows of one source row of this width
 * are already 256 MiB. lumnex_magnify itself takes any width up to INT32_MAX / 4. */
#define LUMNEX_WIDEST_BAND 4194304

/* The default factor: a source pixel becomes a LUMNEX_SCALE x LUMNEX_SCALE block. */
#define LUMNEX_SCALE 4

/* The factors options->scale takes, the one list of them, in the order the front ends name them,
 * each with how it is made from the result of another (1: the source image):
 *   LUMNEX_FACTOR(f, magnified, from)  the method's 4x4 blocks over from's result: f = 4 * from;
 *   LUMNEX_FACTOR(f, averaged, from)   from's result averaged by area, each of its 4x4 blocks
 *                                      becoming a block of 4 * f / from pixels a side (2 or 3).
 * Define LUMNEX_FACTOR(f, how, from) and expand LUMNEX_FACTORS(LUMNEX_FACTOR) for one item a
 * factor. The library derives its checks and rules from how each factor is made; the program,
 * the bindings, the GIMP plug-in, the man page and the tests read the list as C or as text, so
 * keep one LUMNEX_FACTOR(f, how, from) a line. (1.1) */
#define LUMNEX_FACTORS(LUMNEX_FACTOR)                                                                                  \
    LUMNEX_FACTOR(2, averaged, 4)                                                                                      \
    LUMNEX_FACTOR(3, averaged, 4)                                                                                      \
    LUMNEX_FACTOR(4, magnified, 1)                                                                                     \
    LUMNEX_FACTOR(8, averaged, 16)                                                                                     \
    LUMNEX_FACTOR(16, magnified, 4)
/* Bytes of one pixel in either layout. */
#define LUMNEX_BYTES_PER_PIXEL 4

/* Sets size and the defaults: ARGB32, clamp, plain alpha, every row, one thread, no cells,
 * factor 4 - exactly hq4x_32's output. */
void lumnex_options_init(lumnex_options *options);

/* The same for a struct of size bytes, the caller's sizeof(lumnex_options): only the fields that
 * size covers are written. lumnex_options_init is a macro over it, so every program sets up the
 * struct it was compiled with, while a program built against 1.0, which calls the function
 * lumnex_options_init, still gets 1.0's struct and no byte more. A size this library does not
 * know writes nothing. (1.1) */
void lumnex_options_init_size(lumnex_options *options, uint32_t size);
#define lumnex_options_init(options) lumnex_options_init_size((options), (uint32_t)sizeof(lumnex_options))

/* Magnifies width x height pixels at src into dst, options->scale (4) times in each direction. dst_size is the
 * number of bytes at dst that the call may write. options may be NULL for the defaults of
 * lumnex_options_init. Returns a lumnex_status. */
int lumnex_magnify(const void *src, int64_t src_stride, void *dst, int64_t dst_stride, size_t dst_size, int32_t width,
                   int32_t height, const lumnex_options *options);

/* The bytes lumnex_magnify writes from dst onward for these arguments: (f*rows - 1) * dst_stride
 * + 4 * f * width, f being the factor and rows being the source rows the options select (options NULL: all of them), and
 * 0 when the row range is empty. Returns 0 as well for arguments the call would refuse (sizes,
 * stride, options, rows) or whose result does not fit a size_t. */
size_t lumnex_dst_size(int32_t width, int32_t height, int64_t dst_stride, const lumnex_options *options);

/* The number of threads lumnex_magnify runs for these arguments (options NULL: the defaults):
 * options->threads with 0 resolved to the online cores, then no more than one per 65536 source
 * pixels of the selected rows, and 1 where threads cannot be started. 1 for arguments the call
 * would refuse. For front ends that share work of their own (packing, conversion) between as
 * many threads as the library would use. (1.1) */
int lumnex_thread_count(int32_t width, int32_t height, const lumnex_options *options);

/* The status lumnex_magnify returns for these sizes and options given valid buffers: LUMNEX_OK,
 * or the refusal of a size, option, row range or cells (strides are taken as the narrowest
 * valid). Lets a front end refuse an image before it decodes or allocates anything. (1.1) */
int lumnex_check(int32_t width, int32_t height, const lumnex_options *options);

/* A short English description of a status ("row stride shorter than a row", ...), in lower
 * case without a final full stop, fit to follow "lumnex: " or a file's name; never NULL. */
const char *lumnex_strerror(int status);

/* The kernel path this process's calls run: "avx512", "avx2", "sse2" or "scalar" (see SIMD above, and
 * LUMNEX_SIMD); chosen at the first call of this or of a magnification. For diagnostics. (1.1) */
const char *lumnex_kernel_path(void);

/* The library's version, LUMNEX_VERSION_STRING of the build. */
const char *lumnex_version(void);

#ifdef __cplusplus
}
#endif

#endif /* LUMNEX_LUMNEX_H */
