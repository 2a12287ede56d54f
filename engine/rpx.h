// The PDF conversion engine: one call turns a multi-page TIFF file into one
// PDF document in a single forward pass.
//
// Every routine shares the conversion context RPX. Routines that fail report
// through TIFFError (module "ravelpax") and set RPX::error; the document
// writer tests the flag at fixed points. Routines that write PDF bytes return
// the number of bytes they wrote, and the writer adds these counts to its
// running offset, from which every cross-reference entry is taken.
#ifndef RAVELPAX_ENGINE_RPX_H
#define RAVELPAX_ENGINE_RPX_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include <tiffio.h>

// Output compression codes of an image stream.
enum : uint32_t {
    RPX_CODEC_NONE = 0,
    RPX_CODEC_G4 = 1,
    RPX_CODEC_JPEG = 2,
    RPX_CODEC_DEFLATE = 4,
};

// Transcode modes: how the current page's data reaches the PDF.
enum : uint32_t {
    RPX_PASS_RAW = 1,     // the compressed data is copied unchanged
    RPX_PASS_ENCODE = 2,  // the data is decoded and encoded again
};

// Colour-space flags of the current page (RPX::colorspace).
enum : uint32_t {
    RPX_COLOR_BILEVEL = 0x01,
    RPX_COLOR_GRAY = 0x02,
    RPX_COLOR_RGB = 0x04,
    RPX_COLOR_CMYK = 0x08,
    RPX_COLOR_LAB = 0x10,
    RPX_COLOR_CALGRAY = 0x20,  // with GRAY: calibrated
    RPX_COLOR_CALRGB = 0x40,   // with RGB: calibrated
    RPX_COLOR_ICC = 0x80,
    RPX_COLOR_PALETTE = 0x1000,
};

// Sample fix-ups of the current page (RPX::sample_fixups).
enum : uint32_t {
    RPX_FIX_BLEND_ALPHA = 0x02,      // unassociated alpha composited over white
    RPX_FIX_DROP_ALPHA = 0x04,       // associated alpha composited over white
    RPX_FIX_YCBCR = 0x08,            // YCbCr turned into RGB by the RGBA reader
    RPX_FIX_EXPAND_PALETTE = 0x20,   // reserved; never set by this engine
    RPX_FIX_LAB_UNSIGNED = 0x40,     // signed a* and b* made unsigned
    RPX_FIX_INTERLEAVE = 0x100,      // planar-separate samples interleaved
    RPX_FIX_DROP_EXTRA = 0x200,      // an extra sample of no stated meaning left out
};

// The fix-ups after which the image stream holds one sample a pixel fewer
// than the page: its extra sample is composited away or left out.
constexpr uint32_t RPX_FIX_REMOVES_EXTRA =
    RPX_FIX_BLEND_ALPHA | RPX_FIX_DROP_ALPHA | RPX_FIX_DROP_EXTRA;

// Modes of the output handle's write, read and seek procedures. The output
// handle is opened with TIFFClientOpen on procedures of the engine, which in
// pass mode do file input and output on the PDF and in discard mode do
// nothing (see rpx_output.cpp). A "procedure" of the handle is one of these
// modes; RPX::saved_* keep the mode that a discarding one stands in for.
enum RPX_PROC_MODE : uint8_t {
    RPX_PROC_PASS = 0,
    RPX_PROC_DISCARD = 1,
};

// A rectangle in PDF points and its 3 x 3 placement matrix in row order.
// The operands a b c d e f of cm are m[0] m[1] m[3] m[4] m[6] m[7].
struct RPX_PLACEMENT {
    float x1;
    float y1;
    float x2;
    float y2;
    float m[9];
};

// One page of the input, in page order.
struct RPX_PAGE_ENTRY {
    uint16_t directory;      // index of the page's directory, from 0
    uint32_t page_number;    // sort key
    uint32_t tile_count;     // TIFFNumberOfTiles (all samples), 0 when untiled
    uint32_t extra_objects;  // ExtGState + functions, palette, ICC profile
};

// The tile layout of one page; same index as the page in tiff_pages.
struct RPX_TILE_GRID {
    uint32_t tile_count;    // tile positions (of one sample), 0 when untiled
    uint32_t tile_width;
    uint32_t tile_length;
    uint32_t tiles_across;
    uint32_t tiles_down;
    uint32_t edge_width;    // width mod tile_width
    uint32_t edge_length;   // length mod tile_length
    RPX_PLACEMENT* tiles;   // tile_count placements, owned by the context
};

// The directories of a TIFF file, found by one walk of the chain of links
// from its header, with where each one lies, so that any of them is read
// at once (rpx_set_directory). libtiff's own TIFFSetDirectory walks the
// chain from its start for every directory, and again after each one it
// cannot read.
struct RPX_DIRECTORIES {
    // The directories as libtiff reaches them through the chain: each one
    // whose link onward can be read, also one whose entries libtiff
    // refuses (a page of its own that cannot be read, whose link still
    // leads on), and the last one reached when it can be read although the
    // file ends right after its entries, without the link that closes the
    // chain (TIFFNumberOfDirectories leaves that one out).
    tdir_t count;
    uint64_t* offsets;  // owned: the offset of each of them, in chain order
    // The chain goes on after `count` (at least one) directories but
    // cannot be followed: the file is cut short, the last link loops back,
    // or it leads to a directory that cannot be read.
    bool ends_early;
};

// Told between the directories and pages of a walk or a check; returning 0
// stops it there.
typedef int (*rpx_progress_callback)(void* data);

// The JPEG strips of the current page read as one image of DCT
// coefficients, waiting to be written as one JPEG stream (rpx_jpeg.cpp).
struct RPX_JPEG_JOIN;

// What a page check finds (below, with rpx_check_pages).
struct RPX_CHECK;

// Told before each page of a conversion is written: `page` counts from 0
// within `pages`. Returning 0 stops the conversion there; it then fails as
// any other that cannot finish.
typedef int (*rpx_page_callback)(void* data, uint32_t page, uint32_t pages);
// The image writers tell the callback again, with the same page, between
// the tiles, strips and chunks of rows of a page (see rpx_page_goes_on).

// Told of what a conversion fails on: the page of directory `directory`
// (from 1), which a caller can leave out when it converts again; or, with
// directory 0, the PDF as a whole, which no conversion of these pages can
// write. `why` says it in words for the user, as a page check does ("is
// damaged: its image data cannot be decoded"); empty when no reason is
// known.
typedef void (*rpx_failure_callback)(void* data, uint32_t directory, const char* why);

// The conversion context: one per conversion, created by rpx_init and
// released by rpx_free. Fields marked "fixed" are set by the constructor only.
struct RPX {
    uint32_t error;                 // 1 once any routine failed; never reset
    RPX_DIRECTORIES directories;    // the input's, found by the scan
    RPX_PAGE_ENTRY* tiff_pages;     // owned
    RPX_TILE_GRID* tiff_tiles;      // owned, with each grid's tiles
    uint16_t page_count;
    uint16_t tiff_compression;
    uint16_t tiff_photometric;
    uint16_t tiff_fillorder;
    uint16_t tiff_bitspersample;
    uint16_t tiff_samplesperpixel;
    uint16_t tiff_planar;
    uint32_t tiff_width;
    uint32_t tiff_length;
    float tiff_xres;
    float tiff_yres;
    uint16_t tiff_orientation;
    uint32_t image_datasize;
    RPX_PROC_MODE saved_readproc;
    RPX_PROC_MODE saved_writeproc;
    RPX_PROC_MODE saved_seekproc;
    uint16_t tiff_resunit;
    uint16_t use_centimeters;       // fixed 0
    uint16_t override_resolution;   // fixed 0
    uint16_t override_pagesize;     // fixed 0
    float default_xres;             // fixed 300
    float default_yres;             // fixed 300
    float pdf_xres;
    float pdf_yres;
    float default_pagewidth;        // fixed 612
    float default_pagelength;       // fixed 792
    float page_width;
    float page_length;
    float image_width;
    float image_length;
    RPX_PLACEMENT media_box;
    RPX_PLACEMENT image_box;
    uint16_t pdf_major;
    uint16_t pdf_minor;
    uint32_t catalog_obj;
    uint32_t pages_obj;
    uint32_t info_obj;
    uint32_t palette_obj;
    uint16_t fit_window;            // fixed 0
    uint64_t startxref;
    char* file_id;                  // owned, 32 hex digits
    char* date_time;                // owned, "D:YYYYMMDDhhmmss"
    char* creator;                  // fixed absent
    char* author;                   // fixed absent
    char* title;                    // fixed absent
    char* subject;                  // fixed absent
    char* keywords;                 // fixed absent
    uint32_t colorspace;
    uint16_t invert_colors;         // fixed 0
    uint16_t switch_decode;
    uint16_t palette_size;          // bytes in palette
    unsigned char* palette;         // owned
    int32_t lab_range[4];
    uint32_t default_compression;   // fixed RPX_CODEC_DEFLATE
    uint16_t default_quality;       // fixed 0
    uint32_t compression;
    uint16_t quality;               // never set
    uint16_t no_passthrough;        // fixed 0
    uint32_t transcode;
    uint32_t sample_fixups;
    uint64_t* xref_offsets;         // owned; object n at index n-1
    uint32_t xref_count;
    uint16_t current_page;
    float white_point[2];
    float primaries[6];
    uint16_t* transfer[3];          // the input handle's tables
    uint32_t interpolate;           // fixed 0
    uint16_t transfer_count;
    uint32_t icc_obj;
    uint32_t icc_length;
    void* icc_profile;              // the input handle's bytes
    RPX_JPEG_JOIN* jpeg_join;       // owned; the current page's strips, when
                                    // they are joined through their coefficients
    rpx_page_callback page_callback;  // may be null
    void* callback_data;
    char refusal[128];              // why the file or a page is refused, in
                                    // words for the user (rpx_say_why)
    uint16_t refused_as_damaged;    // that reason is damage (rpx_say_damaged)
    RPX_CHECK* check;               // set by the page check: the scan tells it
                                    // of damaged directories and of a broken
                                    // chain, and goes on past them
    const uint32_t* leave_out;      // directories (from 1, ascending) that a
    uint32_t leave_out_count;       // conversion does not take as pages
    rpx_failure_callback failure_callback;  // may be null; told with
                                            // callback_data
    uint32_t failed_pages;          // pages told to failure_callback
    uint16_t stopped;               // the page callback stopped the conversion,
                                    // or the check's progress callback the check
};

// Module name of every engine message.
#define RPX_MODULE "ravelpax"

// Largest block the engine allocates for a size taken from a file: 2^31 - 1
// bytes, the bound of the merger's image buffer. A page that claims more is
// refused before any memory is touched, so a hostile file cannot make a
// conversion exhaust memory.
constexpr uint64_t RPX_MAX_BUFFER = INT32_MAX;

// ---- Conversion context and entry -------------------------------------

// Converts the TIFF file at tiff_path into a PDF at pdf_path (created, or
// replaced). Returns 0 when the PDF was written completely, 1 otherwise.
int rpx_convert(const char* pdf_path, const char* tiff_path);
// The same, telling `callback` (when not null) with `data` of each page
// before it is written, so that a caller can show progress and stop. Tells
// a PDF that cannot be written from a page that cannot be converted:
// returns 2, with the system's reason in errno, when the PDF cannot be
// created or a write to it fails (disk full, quota, I/O error); the
// conversion stops at the first image stream after such a write.
//
// The `leave_out_count` directories in `leave_out` (counted from 1, in
// ascending order) are not taken as pages. With `failed` (not null), each
// page that cannot be converted is told to it with `data`, and the
// conversion goes on to its last page with nothing more reaching the PDF,
// telling every other page that fails, so that a caller can convert once
// more without all of them; it then returns 1. A PDF that fails as a whole
// (it grows too large for its cross-reference table) is told as directory
// 0 and ends the conversion. Without `failed`, the first page that fails
// ends it.
int rpx_convert_with_progress(const char* pdf_path, const char* tiff_path,
                              rpx_page_callback callback, void* data,
                              const uint32_t* leave_out = nullptr, uint32_t leave_out_count = 0,
                              rpx_failure_callback failed = nullptr);
// Within the current page: tells the page callback again, with that page.
// True when there is none or it lets the conversion go on; otherwise the
// conversion fails (error set and reported) and the caller stops.
bool rpx_page_goes_on(RPX* rpx, TIFF* input);

// What the page check finds in one file. The check fills the first three
// fields; the callbacks (each may be null) are told, with `data`, as the
// check goes, so that a caller can put each finding beside the library's
// messages said just before it. Directories are told in no set order,
// each at most once and to one callback.
struct RPX_CHECK {
    // The directories of the file, as RPX_DIRECTORIES counts them.
    uint32_t directories;
    // A refused file: the page that refuses it (its directory, counted
    // from 1, as a viewer counts pages), or 0 when the file as a whole is
    // refused; and why, in words for the user.
    uint32_t page;
    char why[128];
    // The chain goes on after its `directories` directories but cannot be
    // followed: the file is cut short, its last link loops back, or it
    // leads to a directory that cannot be read.
    void (*ends_early)(void* data, uint32_t directories);
    // Directory `directory` (from 1, of `directories`) cannot be read as a
    // page: why, in words ("is damaged", "is damaged: it has no width").
    // Without this callback a damaged page refuses the file like any
    // other.
    void (*damaged)(void* data, uint32_t directory, uint32_t directories, const char* why);
    // Directory `directory` (from 1, of `directories`) is a page that a
    // conversion refuses, though it can be read: why, in words ("has 1
    // sample of 16 bits: not supported"). Without this callback such a
    // page refuses the file.
    void (*refused)(void* data, uint32_t directory, uint32_t directories, const char* why);
    // Directory `directory` (from 1) is no page: a reduced-resolution copy
    // of a page (an overview, a thumbnail) or a transparency mask, which a
    // conversion skips. Told also of such a directory that libtiff cannot
    // read, where its entries still say what it is.
    void (*not_a_page)(void* data, uint32_t directory);
    // Told between directories and between pages as the check goes, so
    // that a caller can show progress and stop: returning 0 ends the check
    // at once.
    rpx_progress_callback progress;
    void* data;
};

// Checks every page of the TIFF file at tiff_path against the rules by
// which a conversion takes a page (the document scan and each page's
// analysis), writing nothing. Returns 0 when a conversion would take every
// page that is not damaged or refused (those told to `check->damaged` and
// `check->refused`, for the caller to leave out); -3 when the file cannot
// be opened as a TIFF file; 1 when the file is refused as a whole, or
// holds a refused page that no callback hears of, named in `check->page`,
// with why in `check->why`; 2 when `check->progress` stopped it. The
// reasons go to TIFFError too, as a conversion gives them; `why` says the
// same in words for the user: "has 1 sample of 16 bits: not supported",
// "is too large: ...". Beyond a conversion's rules, a page whose decoded
// samples need more than RPX_MAX_BUFFER bytes is refused, since the merger
// of a conversion run decodes every page whole.
int rpx_check_pages(const char* tiff_path, RPX_CHECK* check);
// The same without callbacks: the refused page to *page (0 when the file
// as a whole is refused or none is), and (when `why` is not null) the
// reason, at most `why_size` bytes with its NUL.
int rpx_check_pages(const char* tiff_path, uint32_t* page, char* why = nullptr,
                    size_t why_size = 0);

// Records why the file or the page at hand is refused, in words for the
// user, printf style; the first reason recorded stands. Every refusal of
// the scan and the analysis gives one beside its TIFFError message.
void rpx_say_why(RPX* rpx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The same for a page that cannot be read: "is damaged", followed by ": "
// and the detail when `fmt` gives one; marks the refusal as damage, which
// costs the page only itself in a page check.
void rpx_say_damaged(RPX* rpx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The page of directory `directory` (from 0) is refused for the reason
// just recorded. In a page check whose caller is told of such pages
// (damaged or refused), and in a conversion whose caller is told of
// failed pages, the page is told, the reason and the error are cleared,
// and the work goes on without it: false. Otherwise the refusal stands:
// the error is set, a page check names the page, and true.
bool rpx_refuse_page(RPX* rpx, uint32_t directory);

// In a page check: tells the caller's progress callback, if any, that the
// check goes on. False when it asks to stop: the check is then stopped
// (stopped and error set), and the caller ends at once.
bool rpx_check_goes_on(RPX* rpx);

RPX* rpx_init();                 // new context with the defaults, or null
void rpx_check_options(RPX* rpx);
void rpx_free(RPX* rpx);         // accepts null

// Installs the silent error and warning handlers for the whole process.
// The engine does so itself during static initialisation, before any TIFF
// file can be opened; calling it again is harmless. It replaces whatever
// handlers were set since, so code that records messages for a while sets
// its own handlers and puts these back afterwards.
void rpx_install_silent_handlers();
void silent_tiff_error_handler(const char* module, const char* fmt, va_list ap);
void silent_tiff_warning_handler(const char* module, const char* fmt, va_list ap);

// ---- Output handle ----------------------------------------------------

// Creates (or empties) the PDF file and opens a BigTIFF handle for writing
// on it, in pass mode, the file still empty. Returns null when the file
// cannot be created.
TIFF* rpx_open_output(const char* pdf_path);

// Writes through the handle's current write procedure; returns its result.
uint32_t rpx_write_output(TIFF* output, const void* data, size_t size);

// The system's error number (errno) of the first write in pass mode that
// fell short (disk full, quota, I/O error), or 0: once it is set, the PDF
// is incomplete whatever the byte counts say.
int rpx_output_error(TIFF* output);

// Switch one procedure of the handle and return the mode it had.
RPX_PROC_MODE rpx_set_write_mode(TIFF* output, RPX_PROC_MODE mode);
RPX_PROC_MODE rpx_set_read_mode(TIFF* output, RPX_PROC_MODE mode);
RPX_PROC_MODE rpx_set_seek_mode(TIFF* output, RPX_PROC_MODE mode);

// Discarding procedures, as the handle's file procedures call them.
tmsize_t rpx_null_write(thandle_t fd, void* buf, tmsize_t size);
tmsize_t rpx_null_read(thandle_t fd, void* buf, tmsize_t size);
toff_t rpx_null_seek(thandle_t fd, toff_t off, int whence);

// The virtual-directory reset after every image stream.
void rpx_reset_output_directory(RPX* rpx, TIFF* output);

// ---- Document writer ----------------------------------------------------

uint64_t rpx_write_pdf(RPX* rpx, TIFF* input, TIFF* output);
// Use only in test suites: the largest offset that the document writer
// takes, in place of the ten digits of the cross-reference table, so that
// a small PDF can outgrow it; 0 puts the table's own bound back.
void rpx_set_offset_bound_for_tests(uint64_t bound);
// The table of a document of many objects can pass 4 GiB.
uint64_t rpx_write_pdf_xref(RPX* rpx, TIFF* output);
uint32_t rpx_write_pdf_trailer(RPX* rpx, TIFF* output);

// ---- PDF text primitives, information dictionary and dates --------------

uint32_t rpx_write_pdf_header(RPX* rpx, TIFF* output);
uint32_t rpx_write_pdf_object_begin(uint32_t number, TIFF* output);
uint32_t rpx_write_pdf_object_end(TIFF* output);
uint32_t rpx_write_pdf_dict_begin(TIFF* output);
uint32_t rpx_write_pdf_dict_end(TIFF* output);
uint32_t rpx_write_pdf_stream_begin(TIFF* output);
uint32_t rpx_write_pdf_stream_data(const void* data, uint32_t count, TIFF* output);
uint32_t rpx_write_pdf_stream_end(TIFF* output);
uint32_t rpx_write_pdf_length_entry(uint32_t length, uint32_t number, TIFF* output);
uint32_t rpx_write_pdf_length_value(uint64_t length, TIFF* output);
uint32_t rpx_write_pdf_catalog(RPX* rpx, TIFF* output);
uint32_t rpx_write_pdf_string(const char* text, TIFF* output);
void rpx_pdf_tiff_time(RPX* rpx, TIFF* input);
uint32_t rpx_write_pdf_info(RPX* rpx, TIFF* input, TIFF* output);

// Writes a literal text piece (NUL-terminated) in one write.
uint32_t rpx_write_text(const char* text, TIFF* output);
// Writes an unsigned or signed integer in decimal, in one write.
uint32_t rpx_write_uint(uint64_t value, TIFF* output);
uint32_t rpx_write_int(int64_t value, TIFF* output);
// Formats a real with four decimals and a point, whatever the locale
// ("%.4f" under the C locale). Returns the length written (no NUL counted);
// buf must hold at least 48 bytes.
size_t rpx_format_real(double value, char* buf, size_t size);
// Formats into buf like snprintf, but every %f conversion ("%.4f") is done
// by rpx_format_real, so the text never depends on the process locale.
// Supported conversions: %s %d %u %ld %lu %lld %llu %.4f %%.
size_t rpx_format(char* buf, size_t size, const char* fmt, ...);

// ---- Document scan and page ordering ------------------------------------

// Finds the directories of input (`found` zero-filled, or freed): one walk
// of their chain reads each link once through the file's own procedures,
// telling `progress` (when not null) with `data` before each directory,
// and libtiff's own count (TIFFNumberOfDirectories) then numbers them for
// TIFFSetSubDirectory. A walk that reaches `most` directories ends there,
// with `most` of them found: more than the caller takes. Returns 1 when
// the directories are found, 0 when `progress` stopped the walk, -1 when
// there is no memory for them (reported). Leaves the current directory
// anywhere.
int rpx_find_directories(TIFF* input, RPX_DIRECTORIES* found, tdir_t most = UINT32_MAX,
                         rpx_progress_callback progress = nullptr, void* data = nullptr);
// Releases the offsets and zero-fills `found`; safe to repeat.
void rpx_free_directories(RPX_DIRECTORIES* found);
// Makes directory `directory` (from 0) of those found current, read where
// it lies; TIFFCurrentDirectory then tells it as TIFFSetDirectory would.
// False when it cannot be read, or there is no such directory.
bool rpx_set_directory(TIFF* input, const RPX_DIRECTORIES* found, tdir_t directory);

void rpx_read_tiff_init(RPX* rpx, TIFF* input);
int rpx_compare_pages(const void* a, const void* b);

// ---- Page analysis and geometry ------------------------------------------

void rpx_read_tiff_image(RPX* rpx, TIFF* input);
void rpx_layout_page(RPX* rpx);

// Typed reads of one tag of the input's current directory; true when the
// library delivers it. The defaulted form also gives libtiff's default.
bool rpx_tag_u16(TIFF* input, uint32_t tag, uint16_t* value);
bool rpx_tag_u16_defaulted(TIFF* input, uint32_t tag, uint16_t* value);
bool rpx_tag_u32(TIFF* input, uint32_t tag, uint32_t* value);

// The decisions on a page's extra objects (palette stream, ExtGState with
// its transfer functions, ICC profile stream), made in one place for the
// scan, which counts the objects before anything is written, and for the
// analysis, which writes them: the page tree's object numbers rest on both
// agreeing. Reads the input's current directory; sets transfer,
// transfer_count, icc_length and icc_profile; tells whether the page gets
// an indexed colour space and returns the number of extra objects.
uint32_t rpx_read_page_extras(RPX* rpx, TIFF* input, bool* palette);

// Number of colour components of the current page's image stream: the
// samples per pixel less an extra sample that the image writers remove.
uint16_t rpx_image_components(const RPX* rpx);

// CalRGB white point (X, Y, Z) and matrix (XR YR ZR XG YG ZG XB YB ZB)
// from white and primary chromaticities. False when the chromaticities are
// unusable (a zero y, a zero determinant, a result that is not a finite
// positive white point); the page then keeps its device space.
bool rpx_calrgb_values(const float white[2], const float primaries[6], float xyz[3],
                       float matrix[9]);
// White point X, Y, Z from chromaticities x, y; false when unusable.
bool rpx_white_xyz(const float white[2], float xyz[3]);

// ---- Page tree, page dictionaries and content streams --------------------

uint32_t rpx_write_pdf_pages(RPX* rpx, TIFF* output);
uint32_t rpx_write_pdf_page(uint32_t number, RPX* rpx, TIFF* output);
uint32_t rpx_write_pdf_contents(RPX* rpx, TIFF* output);

// ---- Image XObjects and colour spaces ------------------------------------

uint32_t rpx_write_pdf_image_dict(uint32_t tile, RPX* rpx, TIFF* output);
uint32_t rpx_write_pdf_filter(uint32_t tile, RPX* rpx, TIFF* output);
uint32_t rpx_write_pdf_colorspace(RPX* rpx, TIFF* output);
uint32_t rpx_write_pdf_cal_colorspace(RPX* rpx, TIFF* output);
uint32_t rpx_write_pdf_extgstate(RPX* rpx, TIFF* output);
uint32_t rpx_write_pdf_transfer_dict(RPX* rpx, TIFF* output);
uint32_t rpx_write_pdf_transfer_data(RPX* rpx, TIFF* output, int table);
uint32_t rpx_write_pdf_icc_dict(RPX* rpx, TIFF* output);
uint32_t rpx_write_pdf_icc_data(RPX* rpx, TIFF* output);
uint32_t rpx_write_pdf_palette_data(RPX* rpx, TIFF* output);

// ---- Image data: sizing, pass-through and re-encoding --------------------

void rpx_measure_image(RPX* rpx, TIFF* input);
void rpx_measure_tile(RPX* rpx, TIFF* input, uint32_t tile);
bool rpx_tile_on_right_edge(const RPX_TILE_GRID* grid, uint32_t tile);
bool rpx_tile_on_bottom_edge(const RPX_TILE_GRID* grid, uint32_t tile);
bool rpx_tile_on_edge(const RPX_TILE_GRID* grid, uint32_t tile);
bool rpx_tile_on_corner(const RPX_TILE_GRID* grid, uint32_t tile);
int rpx_splice_jpeg_strip(const unsigned char* strip, int32_t length,
                          unsigned char* buffer, uint32_t buffer_size,
                          uint32_t* offset, uint32_t strip_index,
                          uint32_t image_length);
uint32_t rpx_readwrite_pdf_image(RPX* rpx, TIFF* input, TIFF* output);
uint32_t rpx_readwrite_pdf_image_tile(RPX* rpx, TIFF* input, TIFF* output,
                                      uint32_t tile);

// How the JPEG strips of the current untiled page reach the PDF, decided by
// the page analysis before the image dictionary names the filter.
enum RPX_JPEG_PLAN {
    RPX_JPEG_SPLICE,        // every strip decodes with the same tables and is
                            // one restart interval: the strips are spliced
                            // byte for byte
    RPX_JPEG_COPY,          // one strip: carried as it stands, behind the
                            // JPEG tables
    RPX_JPEG_COEFFICIENTS,  // the strips cannot be spliced: rpx->jpeg_join
                            // holds their coefficients, read as one image
    RPX_JPEG_REENCODE,      // no lossless join exists: decode and encode again
    RPX_JPEG_UNREADABLE,    // a strip (or the JPEG tables) holds no sound
                            // header up to a scan: no path can carry the page
};
RPX_JPEG_PLAN rpx_plan_jpeg_strips(RPX* rpx, TIFF* input);
// The JPEG process of the current page in words when libjpeg cannot decode
// it: "lossless" (SOF3, SOF11) or "hierarchical" (SOF5 to SOF7, SOF13 to
// SOF15), read from the frame header of the first strip or tile, whose
// marker code goes to *frame. Null for the processes that libjpeg reads,
// and for data without a sound header up to its scan, which the
// pass-through decision judges.
const char* rpx_jpeg_unreadable_process(TIFF* input, unsigned* frame);
// Writes rpx->jpeg_join as one baseline JPEG stream with Huffman tables
// optimized for the whole page, and releases it. Same contract as the image
// writers: the bytes written, or 0 with `error` set.
uint32_t rpx_write_jpeg_join(RPX* rpx, TIFF* input, TIFF* output);
// Releases rpx->jpeg_join, if any.
void rpx_free_jpeg_join(RPX* rpx);

#endif
