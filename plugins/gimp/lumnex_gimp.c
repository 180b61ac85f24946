/* lumnex_gimp.c: the GIMP 2.10 plug-in. Two procedures, one under Image (every layer, its mask
 * and offsets, the channels, the selection and the canvas grow) and one under Layer (the active
 * layer, or every layer of the active group, grows about its own top-left corner), with the same
 * parameters as the lumnex program's options: edge, alpha, factor and sprite-sheet cells.
 *
 * Pixels are those of the program for a PNG holding the layer: the layer is read as 8-bit
 * R'G'B'A in the image's own colour space (16-bit and float images as 16 bits whose low byte is
 * dropped, as the program reads a 16-bit PNG), a layer without alpha as opaque, a grey layer as
 * R = G = B. The blends of grey pixels are grey, so a grey image stays grey; an indexed image is
 * first converted to RGB, since the blends make colours its palette does not hold.
 *
 * Everything the run changes is one undo step. Every check (options, locks, sizes, cells) is
 * made, and the memory the run holds is allocated, before the image is touched, so a refused run
 * changes nothing. That memory is bounded whatever the factor: one drawable's source pixels, one
 * band of its result and GEGL's tiles of that band, which are handed to GIMP band by band.
 */
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <lumnex/lumnex.h>

#include <string.h>

#include "magnify_rows.h"

#define PROC_IMAGE "plug-in-lumnex-image"
#define PROC_LAYER "plug-in-lumnex-layer"
#define SETTINGS_KEY "plug-in-lumnex"
/* Output bytes held at once per band, beside the layer's decoded source. */
#define BAND_BYTES ((size_t)32 << 20)
/* GEGL's tile cache in this process: the band being written and the one before it. GIMP hands
 * every plug-in its own tile-cache size (half the machine's memory by default) for GEGL, and a
 * shadow buffer keeps each tile written in that cache, stored or not, until the cache is full:
 * at factor 16 the plug-in grew with the whole result and was killed. */
#define TILE_CACHE_BYTES (2 * BAND_BYTES)

typedef struct Settings {
    gint32 edge;
    gint32 alpha;
    gint32 factor;
    gint32 cell_width;
    gint32 cell_height;
} Settings;

static const Settings default_settings = {LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_AWARE, LUMNEX_SCALE, 0, 0};

/* The factors, the library's list (LUMNEX_FACTORS), each with how it is made, for the check and
 * the dialog. */
enum making { making_magnified, making_averaged };
static const struct {
    gint32 factor;
    enum making how;
    gint32 from;
} factors[] = {
#define LUMNEX_FACTOR(f, how, from) {f, making_##how, from},
    LUMNEX_FACTORS(LUMNEX_FACTOR)
#undef LUMNEX_FACTOR
};

static gboolean known_factor(gint32 factor)
{
    for (size_t i = 0; i < G_N_ELEMENTS(factors); ++i)
        if (factors[i].factor == factor)
            return TRUE;
    return FALSE;
}

/* The factors as words: "2, 3, 4, 8 or 16". */
static gchar *factor_words(void)
{
    GString *words = g_string_new(NULL);
    for (size_t i = 0; i < G_N_ELEMENTS(factors); ++i) {
        if (i > 0)
            g_string_append(words, i + 1 < G_N_ELEMENTS(factors) ? ", " : " or ");
        g_string_append_printf(words, "%d", factors[i].factor);
    }
    return g_string_free(words, FALSE);
}

/* The dialog's name of a factor, with how it is made: "16x (4x twice)", "8x (16x averaged)". */
static gchar *factor_label(size_t i)
{
    if (factors[i].how == making_averaged)
        return g_strdup_printf("%dx (%dx averaged)", factors[i].factor, factors[i].from);
    return factors[i].from == 1 ? g_strdup_printf("%dx", factors[i].factor)
                                : g_strdup_printf("%dx (%dx twice)", factors[i].factor, LUMNEX_SCALE);
}

/* The drawables a run magnifies, the memory it works in, and the work done so far, for the
 * progress bar. */
typedef struct Job {
    gint32 *layers;
    gint n_layers;
    gint32 *channels;
    gint n_channels;
    gint32 origin_x, origin_y; /* layer offsets grow away from this point */
    guint8 *source;            /* the drawable being magnified, as RGBA8 */
    guint8 *band;              /* one band of its result */
    guint64 total_pixels, done_pixels;
} Job;

static void query(void);
static void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals, GimpParam **return_vals);

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, query, run};

MAIN()

static void query(void)
{
    gchar *words = factor_words();
    gchar *factor_blurb = g_strdup_printf("Magnification per axis: %s", words);
    const GimpParamDef args[] = {
        {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
        {GIMP_PDB_IMAGE, "image", "Input image"},
        {GIMP_PDB_DRAWABLE, "drawable", "Input drawable (the Layer procedure magnifies its layer)"},
        {GIMP_PDB_INT32, "edge",
         "Neighbours beyond the border: { CLAMP (0) repeats it, WRAP (1) takes the opposite one }"},
        {GIMP_PDB_INT32, "alpha",
         "{ PLAIN (0): alpha blended as a colour, AWARE (1): transparent colours never bleed in }"},
        {GIMP_PDB_INT32, "factor", factor_blurb},
        {GIMP_PDB_INT32, "cell-width", "Sprite-sheet cell width in pixels, each cell magnified alone (0 = none)"},
        {GIMP_PDB_INT32, "cell-height", "Sprite-sheet cell height in pixels (0 = none)"},
    };
    /* Both procedures take the same parameters, so scripts can call either. */
    static const struct {
        const char *name, *blurb, *help, *label, *menu;
    } procedures[] = {
        {PROC_IMAGE, "Magnify the image four times with Lumnex",
         "Magnifies every layer (with its mask and offsets), every channel, the selection and the canvas four times "
         "in each direction, with pixels equal to the lumnex program's for the same options. One undo step.",
         "_Magnify 4x (Lumnex)...", "<Image>/Image"},
        {PROC_LAYER, "Magnify the active layer four times with Lumnex",
         "Magnifies the active layer (with its mask), or every layer of the active group, four times in each "
         "direction about its top-left corner; the canvas keeps its size. An indexed image is converted to RGB "
         "first. One undo step.",
         "Magnify _Layer 4x (Lumnex)...", "<Image>/Layer"},
    };
    for (size_t i = 0; i < G_N_ELEMENTS(procedures); ++i) {
        gimp_install_procedure(procedures[i].name, procedures[i].blurb, procedures[i].help, "Lumnex developers",
                               "Lumnex developers", "2026", procedures[i].label, "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN,
                               G_N_ELEMENTS(args), 0, args, NULL);
        gimp_plugin_menu_register(procedures[i].name, procedures[i].menu);
    }
    g_free(factor_blurb);
    g_free(words);
}

/* --- Checks, all made before anything changes --- */

static gchar *check_settings(const Settings *s)
{
    if (s->edge != LUMNEX_EDGE_CLAMP && s->edge != LUMNEX_EDGE_WRAP)
        return g_strdup_printf("edge must be 0 (clamp) or 1 (wrap), not %d", s->edge);
    if (s->alpha != LUMNEX_ALPHA_PLAIN && s->alpha != LUMNEX_ALPHA_AWARE)
        return g_strdup_printf("alpha must be 0 (plain) or 1 (aware), not %d", s->alpha);
    if (!known_factor(s->factor)) {
        gchar *words = factor_words();
        gchar *problem = g_strdup_printf("factor must be %s, not %d", words, s->factor);
        g_free(words);
        return problem;
    }
    if (s->cell_width < 0 || s->cell_height < 0 || (s->cell_width == 0) != (s->cell_height == 0))
        return g_strdup_printf("cells must be two positive sizes, or 0 x 0 for none, not %d x %d", s->cell_width,
                               s->cell_height);
    return NULL;
}

/* What the program says of an image its grid does not divide, naming the layer. */
static gchar *check_size(const gchar *what, gint width, gint height, const Settings *s)
{
    if ((gint64)width * s->factor > GIMP_MAX_IMAGE_SIZE || (gint64)height * s->factor > GIMP_MAX_IMAGE_SIZE)
        return g_strdup_printf("%s of %dx%d pixels would be larger than GIMP's %d pixels a side", what, width, height,
                               GIMP_MAX_IMAGE_SIZE);
    if (s->cell_width > 0 && (width % s->cell_width != 0 || height % s->cell_height != 0))
        return g_strdup_printf("%s of %dx%d pixels is not a whole number of %dx%d grid cells", what, width, height,
                               s->cell_width, s->cell_height);
    return NULL;
}

static gchar *check_layer(gint32 layer, const Settings *s)
{
    gchar *name = gimp_item_get_name(layer);
    gchar *what = g_strdup_printf("layer '%s'", name);
    gchar *problem = NULL;
    if (gimp_item_get_lock_content(layer) || gimp_item_get_lock_position(layer))
        problem = g_strdup_printf("%s is locked", what);
    else
        problem = check_size(what, gimp_drawable_width(layer), gimp_drawable_height(layer), s);
    g_free(what);
    g_free(name);
    return problem;
}

/* --- The drawables of a run --- */

static void add_item(GArray *list, gint32 item)
{
    if (gimp_item_is_group(item)) {
        gint n = 0;
        gint32 *children = gimp_item_get_children(item, &n);
        for (gint i = 0; i < n; ++i)
            add_item(list, children[i]);
        g_free(children);
    } else {
        g_array_append_val(list, item);
    }
}

static guint64 pixels_of(gint32 drawable)
{
    return (guint64)gimp_drawable_width(drawable) * (guint64)gimp_drawable_height(drawable);
}

/* The layers under item (or every layer of the image when item is -1), groups opened, and for
 * the whole image its channels and selection too. */
static void collect(Job *job, gint32 image, gint32 item)
{
    GArray *layers = g_array_new(FALSE, FALSE, sizeof(gint32));
    GArray *channels = g_array_new(FALSE, FALSE, sizeof(gint32));
    if (item == -1) {
        gint n = 0;
        gint32 *top = gimp_image_get_layers(image, &n);
        for (gint i = 0; i < n; ++i)
            add_item(layers, top[i]);
        g_free(top);
        gint32 *saved = gimp_image_get_channels(image, &n);
        g_array_append_vals(channels, saved, (guint)n);
        g_free(saved);
        if (!gimp_selection_is_empty(image)) {
            const gint32 selection = -2; /* its saved copy, made when the run starts */
            g_array_append_val(channels, selection);
        }
    } else {
        add_item(layers, item);
    }
    job->n_layers = (gint)layers->len;
    job->layers = (gint32 *)g_array_free(layers, FALSE);
    job->n_channels = (gint)channels->len;
    job->channels = (gint32 *)g_array_free(channels, FALSE);
    job->total_pixels = 0;
    for (gint i = 0; i < job->n_layers; ++i) {
        gint32 mask = gimp_layer_get_mask(job->layers[i]);
        job->total_pixels += pixels_of(job->layers[i]) * (mask != -1 ? 2 : 1);
    }
    for (gint i = 0; i < job->n_channels; ++i)
        job->total_pixels += pixels_of(job->channels[i] == -2 ? gimp_image_get_selection(image) : job->channels[i]);
}

/* --- Pixels --- */

/* How a drawable's pixels are read and written: channels per pixel (4 colour with alpha, 2 grey
 * with alpha, 1 for masks and channels, which are always opaque grey to the magnifier). */
typedef struct PixelFormat {
    const Babl *read;  /* 8 or 16 bits a channel */
    const Babl *write; /* 8 bits a channel */
    int channels;
    int bytes_per_channel;
} PixelFormat;

static PixelFormat pixel_format(gint32 drawable, gboolean is_channel)
{
    const Babl *own = gimp_drawable_get_format(drawable);
    const gboolean wide = babl_format_get_bytes_per_pixel(own) > babl_format_get_n_components(own);
    PixelFormat f;
    gchar *name8, *name16;
    if (is_channel) {
        /* A mask is magnified as the values it holds, in its own model ("Y" or "Y'"). */
        const char *model = babl_get_name(babl_format_get_model(own));
        name8 = g_strdup_printf("%s u8", model);
        name16 = g_strdup_printf("%s u16", model);
        f.channels = 1;
    } else {
        const gboolean grey = gimp_drawable_is_gray(drawable);
        name8 = g_strdup(grey ? "Y'A u8" : "R'G'B'A u8");
        name16 = g_strdup(grey ? "Y'A u16" : "R'G'B'A u16");
        f.channels = grey ? 2 : 4;
    }
    f.bytes_per_channel = wide ? 2 : 1;
    f.read = babl_format_with_space(wide ? name16 : name8, own);
    f.write = babl_format_with_space(name8, own);
    g_free(name8);
    g_free(name16);
    return f;
}

/* The bytes read_rgba needs for width x height pixels of this format. */
static size_t rgba_bytes(const PixelFormat *f, gint width, gint height)
{
    const size_t pixel = (size_t)(f->channels * f->bytes_per_channel);
    return (size_t)width * (size_t)height * (pixel > 4 ? pixel : 4);
}

/* The top-left width x height pixels of the drawable as RGBA8, 4*width bytes a row, into rgba,
 * which holds rgba_bytes. */
static void read_rgba(gint32 drawable, const PixelFormat *f, gint width, gint height, guint8 *rgba)
{
    const size_t pixels = (size_t)width * (size_t)height;
    GeglBuffer *buffer = gimp_drawable_get_buffer(drawable);
    gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, width, height), 1.0, f->read, rgba, GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    /* In place: a pixel that grows (grey, 8-bit) is done from the last one back and one that
     * shrinks (16-bit RGBA) from the first one on, so none is overwritten before it is read. */
    const guint16 *wide = (const guint16 *)rgba;
    const gboolean shrinks = f->channels * f->bytes_per_channel > 4;
    for (size_t n = 0; n < pixels; ++n) {
        const size_t i = shrinks ? n : pixels - 1 - n;
        guint8 c[4];
        for (int k = 0; k < f->channels; ++k)
            c[k] = f->bytes_per_channel == 2 ? (guint8)(wide[i * f->channels + k] >> 8) : rgba[i * f->channels + k];
        guint8 *out = rgba + 4 * i;
        switch (f->channels) {
        case 1: out[0] = out[1] = out[2] = c[0], out[3] = 0xFF; break;
        case 2: out[0] = out[1] = out[2] = c[0], out[3] = c[1]; break;
        default: memcpy(out, c, 4); break;
        }
    }
}

/* Packs RGBA8 pixels into the write format's channels, in place, from the first pixel on. */
static void pack_rgba(guint8 *pixels, size_t count, int channels)
{
    if (channels == 4)
        return;
    for (size_t i = 0; i < count; ++i) {
        pixels[i * channels] = pixels[4 * i];
        if (channels == 2)
            pixels[i * 2 + 1] = pixels[4 * i + 3];
    }
}

/* The source rows of a width x height drawable magnified per band: as many as BAND_BYTES of
 * result hold (whole cells of a grid where more than one fits), at least one. */
static gint band_rows(gint width, gint height, const lumnex_gimp_look *look)
{
    const size_t row_bytes = (size_t)width * 4 * (size_t)look->factor * (size_t)look->factor;
    gint rows = (gint)MIN(BAND_BYTES / row_bytes, (size_t)height);
    if (rows < 1)
        rows = 1;
    if (look->cell_height > 0 && rows > look->cell_height)
        rows = rows / look->cell_height * look->cell_height;
    return rows;
}

static size_t band_bytes(gint width, gint height, const lumnex_gimp_look *look)
{
    return (size_t)width * 4 * (size_t)look->factor * (size_t)look->factor * (size_t)band_rows(width, height, look);
}

/* Magnifies the top-left width x height pixels of the drawable (job->source), whose size is
 * already the factor times theirs, into the whole of it, band by band, through its shadow buffer
 * (one undo step). Each band goes to GIMP before the next is made, so the plug-in never holds
 * more than one band of the result. */
static gchar *magnify_drawable(gint32 drawable, gint width, gint height, const PixelFormat *f,
                               const lumnex_gimp_look *look, Job *job)
{
    const gint factor = look->factor;
    const size_t band_stride = (size_t)width * 4 * (size_t)factor;
    const gint rows_per_band = band_rows(width, height, look);
    const size_t band_size = band_bytes(width, height, look);
    guint8 *band = job->band;
    GeglBuffer *shadow = gimp_drawable_get_shadow_buffer(drawable);
    gchar *problem = NULL;
    for (gint first = 0; first < height && problem == NULL; first += rows_per_band) {
        const gint last = first + rows_per_band < height ? first + rows_per_band : height;
        const int status = lumnex_gimp_magnify_rows(job->source, (size_t)width * 4, width, height, look, first, last,
                                                    band, band_stride, band_size);
        if (status != LUMNEX_OK) {
            problem = g_strdup_printf("cannot magnify: %s", lumnex_strerror(status));
            break;
        }
        const gint out_rows = (last - first) * factor;
        pack_rgba(band, (size_t)width * (size_t)factor * (size_t)out_rows, f->channels);
        gegl_buffer_set(shadow, GEGL_RECTANGLE(0, first * factor, width * factor, out_rows), 0, f->write, band,
                        (gint)((size_t)width * (size_t)factor * (size_t)f->channels));
        gegl_buffer_flush(shadow);
        job->done_pixels += (guint64)width * (guint64)(last - first);
        gimp_progress_update(job->total_pixels ? (gdouble)job->done_pixels / (gdouble)job->total_pixels : 1.0);
    }
    g_object_unref(shadow);
    if (problem == NULL) {
        gimp_drawable_merge_shadow(drawable, TRUE);
        gimp_drawable_update(drawable, 0, 0, width * factor, height * factor);
    }
    return problem;
}

/* The layer, then its mask, which grows with it: the mask's old pixels are its top-left part. */
static gchar *magnify_layer(gint32 layer, const Settings *s, Job *job)
{
    const gint width = gimp_drawable_width(layer), height = gimp_drawable_height(layer);
    gint x = 0, y = 0;
    gimp_drawable_offsets(layer, &x, &y);
    const gint32 mask = gimp_layer_get_mask(layer);
    const PixelFormat colour = pixel_format(layer, FALSE);
    read_rgba(layer, &colour, width, height, job->source);
    gimp_layer_resize(layer, width * s->factor, height * s->factor, 0, 0);
    gimp_layer_set_offsets(layer, job->origin_x + (x - job->origin_x) * s->factor,
                           job->origin_y + (y - job->origin_y) * s->factor);
    lumnex_gimp_look look = {s->edge, s->alpha, s->cell_width, s->cell_height, s->factor};
    gchar *problem = magnify_drawable(layer, width, height, &colour, &look, job);
    if (problem == NULL && mask != -1) {
        const PixelFormat grey = pixel_format(mask, TRUE);
        read_rgba(mask, &grey, width, height, job->source);
        look.alpha = LUMNEX_ALPHA_PLAIN;
        problem = magnify_drawable(mask, width, height, &grey, &look, job);
    }
    return problem;
}

/* A channel or the selection after the canvas has grown: its old pixels are its top-left part. */
static gchar *magnify_channel(gint32 channel, gint width, gint height, const Settings *s, Job *job)
{
    const PixelFormat grey = pixel_format(channel, TRUE);
    read_rgba(channel, &grey, width, height, job->source);
    const lumnex_gimp_look look = {s->edge, LUMNEX_ALPHA_PLAIN, s->cell_width, s->cell_height, s->factor};
    return magnify_drawable(channel, width, height, &grey, &look, job);
}

/* The source and band memory of the run, for its largest drawable, allocated before anything
 * changes so that a machine short of memory refuses the run instead of leaving it half done. */
static gchar *allocate(Job *job, gint32 image, const Settings *s)
{
    const lumnex_gimp_look look = {s->edge, s->alpha, s->cell_width, s->cell_height, s->factor};
    size_t source = 0, band = 0;
    for (gint i = 0; i < job->n_layers; ++i) {
        const gint32 layer = job->layers[i], mask = gimp_layer_get_mask(layer);
        const gint width = gimp_drawable_width(layer), height = gimp_drawable_height(layer);
        const PixelFormat colour = pixel_format(layer, FALSE);
        source = MAX(source, rgba_bytes(&colour, width, height));
        if (mask != -1) {
            const PixelFormat grey = pixel_format(mask, TRUE);
            source = MAX(source, rgba_bytes(&grey, width, height));
        }
        band = MAX(band, band_bytes(width, height, &look));
    }
    if (job->n_channels > 0) {
        const gint width = gimp_image_width(image), height = gimp_image_height(image);
        const PixelFormat grey = pixel_format(gimp_image_get_selection(image), TRUE);
        source = MAX(source, rgba_bytes(&grey, width, height));
        band = MAX(band, band_bytes(width, height, &look));
    }
    job->source = g_try_malloc(source);
    job->band = job->source != NULL ? g_try_malloc(band) : NULL;
    if (job->band != NULL)
        return NULL;
    g_free(job->source);
    job->source = NULL;
    gchar *name = gimp_image_get_name(image);
    gchar *problem = g_strdup_printf("not enough memory to magnify '%s': the run needs %" G_GSIZE_FORMAT " MiB at once",
                                     name, (source + band + ((size_t)1 << 20) - 1) >> 20);
    g_free(name);
    return problem;
}

/* item -1: the whole image; otherwise the layer (or group) item alone. */
static gchar *magnify(gint32 image, gint32 item, const Settings *s)
{
    gchar *problem = check_settings(s);
    if (problem != NULL)
        return problem;
    const gint width = gimp_image_width(image), height = gimp_image_height(image);
    Job job = {0};
    collect(&job, image, item);
    if (item == -1)
        problem = check_size("the image", width, height, s);
    else
        gimp_drawable_offsets(item, &job.origin_x, &job.origin_y); /* a group's: its layers' corner */
    for (gint i = 0; i < job.n_layers && problem == NULL; ++i)
        problem = check_layer(job.layers[i], s);
    if (problem == NULL && job.n_layers == 0 && item != -1)
        problem = g_strdup("the active group holds no layer to magnify");
    if (problem == NULL)
        problem = allocate(&job, image, s);

    if (problem == NULL) {
        gimp_image_undo_group_start(image);
        gimp_progress_init(item == -1 ? "Magnifying the image" : "Magnifying the layer");
        if (gimp_image_base_type(image) == GIMP_INDEXED)
            gimp_image_convert_rgb(image);
        /* Merging a shadow buffer keeps to the selection, so the selection is set aside while
         * the drawables are written, and put back (magnified with the image) at the end. */
        gint32 selection = -1;
        if (!gimp_selection_is_empty(image)) {
            selection = gimp_selection_save(image);
            gimp_selection_none(image);
        }
        if (item == -1)
            gimp_image_resize(image, width * s->factor, height * s->factor, 0, 0);
        for (gint i = 0; i < job.n_layers && problem == NULL; ++i)
            problem = magnify_layer(job.layers[i], s, &job);
        for (gint i = 0; i < job.n_channels && problem == NULL; ++i)
            problem = magnify_channel(job.channels[i] == -2 ? selection : job.channels[i], width, height, s, &job);
        if (selection != -1) {
            gimp_image_select_item(image, GIMP_CHANNEL_OP_REPLACE, selection);
            gimp_image_remove_channel(image, selection);
        }
        gimp_progress_update(1.0);
        gimp_image_undo_group_end(image);
    }
    g_free(job.band);
    g_free(job.source);
    g_free(job.layers);
    g_free(job.channels);
    return problem;
}

/* --- The dialog --- */

static gboolean ask(Settings *s, gboolean whole_image)
{
    gimp_ui_init("lumnex", FALSE);
    GtkWidget *dialog =
        gimp_dialog_new(whole_image ? "Magnify the image (Lumnex)" : "Magnify the layer (Lumnex)", "lumnex", NULL, 0,
                        gimp_standard_help_func, whole_image ? PROC_IMAGE : PROC_LAYER, "_Cancel", GTK_RESPONSE_CANCEL,
                        "_OK", GTK_RESPONSE_OK, NULL);
    gimp_window_set_transient(GTK_WINDOW(dialog));

    GtkWidget *table = gtk_table_new(5, 2, FALSE);
    gtk_table_set_col_spacings(GTK_TABLE(table), 6);
    gtk_table_set_row_spacings(GTK_TABLE(table), 6);
    gtk_container_set_border_width(GTK_CONTAINER(table), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), table, TRUE, TRUE, 0);

    GtkWidget *factor = g_object_new(GIMP_TYPE_INT_COMBO_BOX, NULL);
    for (size_t i = 0; i < G_N_ELEMENTS(factors); ++i) {
        gchar *label = factor_label(i);
        gimp_int_combo_box_append(GIMP_INT_COMBO_BOX(factor), GIMP_INT_STORE_VALUE, factors[i].factor,
                                  GIMP_INT_STORE_LABEL, label, -1);
        g_free(label);
    }
    gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(factor), s->factor);
    gimp_table_attach_aligned(GTK_TABLE(table), 0, 0, "_Factor:", 0.0, 0.5, factor, 1, TRUE);
    GtkWidget *edge = gimp_int_combo_box_new("Clamp (repeat the border)", LUMNEX_EDGE_CLAMP, "Wrap (tileable texture)",
                                             LUMNEX_EDGE_WRAP, NULL);
    gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(edge), s->edge);
    gimp_table_attach_aligned(GTK_TABLE(table), 0, 1, "_Edge:", 0.0, 0.5, edge, 1, TRUE);
    GtkWidget *alpha = gimp_int_combo_box_new("Aware (no fringes from transparent pixels)", LUMNEX_ALPHA_AWARE,
                                              "Plain (alpha blended as a colour)", LUMNEX_ALPHA_PLAIN, NULL);
    gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(alpha), s->alpha);
    gimp_table_attach_aligned(GTK_TABLE(table), 0, 2, "_Alpha:", 0.0, 0.5, alpha, 1, TRUE);
    GtkWidget *cell_width = gtk_spin_button_new_with_range(0, GIMP_MAX_IMAGE_SIZE, 1);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(cell_width), s->cell_width);
    gimp_table_attach_aligned(GTK_TABLE(table), 0, 3, "Cell _width (0 = none):", 0.0, 0.5, cell_width, 1, TRUE);
    GtkWidget *cell_height = gtk_spin_button_new_with_range(0, GIMP_MAX_IMAGE_SIZE, 1);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(cell_height), s->cell_height);
    gimp_table_attach_aligned(GTK_TABLE(table), 0, 4, "Cell _height (0 = none):", 0.0, 0.5, cell_height, 1, TRUE);
    gtk_widget_show_all(dialog);

    const gboolean ok = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (ok) {
        gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(factor), &s->factor);
        gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(edge), &s->edge);
        gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(alpha), &s->alpha);
        s->cell_width = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(cell_width));
        s->cell_height = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(cell_height));
    }
    gtk_widget_destroy(dialog);
    return ok;
}

/* --- The entry point --- */

static void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals, GimpParam **return_vals)
{
    static GimpParam values[2];
    const GimpRunMode mode = (GimpRunMode)param[0].data.d_int32;
    const gboolean whole_image = strcmp(name, PROC_IMAGE) == 0;
    Settings s = default_settings;
    gchar *problem = NULL;
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;

    gegl_init(NULL, NULL);
    g_object_set(gegl_config(), "tile-cache-size", (guint64)TILE_CACHE_BYTES, NULL);
    *nreturn_vals = 1;
    *return_vals = values;

    if (gimp_get_data_size(SETTINGS_KEY) == sizeof s)
        gimp_get_data(SETTINGS_KEY, &s);
    if (mode == GIMP_RUN_NONINTERACTIVE) {
        if (nparams != 8) {
            status = GIMP_PDB_CALLING_ERROR;
        } else {
            s.edge = param[3].data.d_int32;
            s.alpha = param[4].data.d_int32;
            s.factor = param[5].data.d_int32;
            s.cell_width = param[6].data.d_int32;
            s.cell_height = param[7].data.d_int32;
        }
    } else if (mode == GIMP_RUN_INTERACTIVE && !ask(&s, whole_image)) {
        status = GIMP_PDB_CANCEL;
    }

    if (status == GIMP_PDB_SUCCESS) {
        const gint32 image = param[1].data.d_image;
        gint32 item = -1;
        if (!whole_image) {
            item = param[2].data.d_drawable;
            if (gimp_item_is_layer_mask(item))
                item = gimp_layer_from_mask(item);
            if (!gimp_item_is_layer(item))
                problem = g_strdup("the active drawable is not a layer: choose a layer to magnify");
        }
        if (problem == NULL)
            problem = magnify(image, item, &s);
        if (problem == NULL) {
            gimp_set_data(SETTINGS_KEY, &s, sizeof s);
            if (mode != GIMP_RUN_NONINTERACTIVE)
                gimp_displays_flush();
        } else {
            status = GIMP_PDB_EXECUTION_ERROR;
            *nreturn_vals = 2;
            values[1].type = GIMP_PDB_STRING;
            values[1].data.d_string = problem; /* read by GIMP after run returns */
        }
    }
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = status;
}
