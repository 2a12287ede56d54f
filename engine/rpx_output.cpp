// The output handle: a libtiff handle whose file is the PDF.
//
// All PDF text goes to the file through the handle's write procedure, and
// libtiff's own encoder appends every re-encoded image stream to the same
// file. libtiff's TIFF structures (its header, directories and their links)
// must never reach the PDF, so each of the handle's write, read and seek
// procedures can be switched between pass mode (real file input and output)
// and discard mode (nothing happens, the requested count is answered).
#include "rpx.h"

#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Client data of the output handle.
struct OutputFile {
    int fd = -1;
    RPX_PROC_MODE write_mode = RPX_PROC_PASS;
    RPX_PROC_MODE read_mode = RPX_PROC_PASS;
    RPX_PROC_MODE seek_mode = RPX_PROC_PASS;
    int write_error = 0;  // errno of the first pass write that fell short
};

OutputFile* file_of(thandle_t fd) { return static_cast<OutputFile*>(fd); }
OutputFile* file_of(TIFF* output) { return file_of(TIFFClientdata(output)); }

tmsize_t output_read(thandle_t fd, void* buf, tmsize_t size) {
    OutputFile* f = file_of(fd);
    if (f->read_mode == RPX_PROC_DISCARD) return rpx_null_read(fd, buf, size);
    tmsize_t done = 0;
    while (done < size) {
        ssize_t n = read(f->fd, static_cast<char*>(buf) + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

tmsize_t output_write(thandle_t fd, void* buf, tmsize_t size) {
    OutputFile* f = file_of(fd);
    if (f->write_mode == RPX_PROC_DISCARD) return rpx_null_write(fd, buf, size);
    tmsize_t done = 0;
    while (done < size) {
        ssize_t n = write(f->fd, static_cast<const char*>(buf) + done,
                          static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing without an error is a full file
            // system as far as this file is concerned.
            if (!f->write_error) f->write_error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}

toff_t output_seek(thandle_t fd, toff_t off, int whence) {
    OutputFile* f = file_of(fd);
    if (f->seek_mode == RPX_PROC_DISCARD) return rpx_null_seek(fd, off, whence);
    off_t pos = lseek(f->fd, static_cast<off_t>(off), whence);
    return pos < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(pos);
}

int output_close(thandle_t fd) {
    OutputFile* f = file_of(fd);
    int rc = close(f->fd);
    delete f;
    return rc;
}

toff_t output_size(thandle_t fd) {
    struct stat st;
    if (fstat(file_of(fd)->fd, &st) != 0) return 0;
    return static_cast<toff_t>(st.st_size);
}

int output_map(thandle_t, void**, toff_t*) { return 0; }
void output_unmap(thandle_t, void*, toff_t) {}

}  // namespace

tmsize_t rpx_null_write(thandle_t, void*, tmsize_t size) { return size; }

tmsize_t rpx_null_read(thandle_t, void*, tmsize_t size) { return size; }

// Answers the offset it is given, so the end-of-file query (offset 0 from
// the end) answers 0: a virtual directory is then placed at offset 0 and
// linked as the file's first directory, and libtiff never walks a chain of
// earlier directories that were never written.
toff_t rpx_null_seek(thandle_t, toff_t off, int) { return off; }

TIFF* rpx_open_output(const char* pdf_path) {
    int fd = open(pdf_path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    OutputFile* f = new (std::nothrow) OutputFile;
    if (!f) {
        close(fd);
        return nullptr;
    }
    f->fd = fd;
    // "8": BigTIFF, whose 64-bit offsets let libtiff's encoders append past
    // 4 GiB, where a PDF of many large pages goes. "m": no memory mapping of
    // a file that is not a TIFF. The header that opening writes is
    // discarded: the PDF starts at the file's first byte.
    f->write_mode = RPX_PROC_DISCARD;
    TIFF* output = TIFFClientOpen(pdf_path, "w8m", f, output_read, output_write, output_seek,
                                  output_close, output_size, output_map, output_unmap);
    if (!output) {
        close(fd);
        delete f;
        return nullptr;
    }
    f->write_mode = RPX_PROC_PASS;
    return output;
}

uint32_t rpx_write_output(TIFF* output, const void* data, size_t size) {
    tmsize_t n = TIFFGetWriteProc(output)(TIFFClientdata(output), const_cast<void*>(data),
                                          static_cast<tmsize_t>(size));
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

int rpx_output_error(TIFF* output) { return file_of(output)->write_error; }

RPX_PROC_MODE rpx_set_write_mode(TIFF* output, RPX_PROC_MODE mode) {
    OutputFile* f = file_of(output);
    RPX_PROC_MODE was = f->write_mode;
    f->write_mode = mode;
    return was;
}

RPX_PROC_MODE rpx_set_read_mode(TIFF* output, RPX_PROC_MODE mode) {
    OutputFile* f = file_of(output);
    RPX_PROC_MODE was = f->read_mode;
    f->read_mode = mode;
    return was;
}

RPX_PROC_MODE rpx_set_seek_mode(TIFF* output, RPX_PROC_MODE mode) {
    OutputFile* f = file_of(output);
    RPX_PROC_MODE was = f->seek_mode;
    f->seek_mode = mode;
    return was;
}

void rpx_reset_output_directory(RPX* rpx, TIFF* output) {
    rpx->saved_writeproc = rpx_set_write_mode(output, RPX_PROC_DISCARD);
    rpx->saved_readproc = rpx_set_read_mode(output, RPX_PROC_DISCARD);
    rpx->saved_seekproc = rpx_set_seek_mode(output, RPX_PROC_DISCARD);
    // The handle's first-directory offset needs no reset here: every virtual
    // directory lands at offset 0 (the discarding seek's answer for the end
    // of the file), so libtiff's record of the first directory stays 0 and
    // the next directory is linked as the first one again, reading nothing.
    if (!TIFFWriteDirectory(output)) {
        TIFFError(RPX_MODULE, "Error writing virtual directory to output PDF %s",
                  TIFFFileName(output));
        rpx->error = 1;
        return;
    }
    rpx_set_write_mode(output, rpx->saved_writeproc);
    rpx_set_read_mode(output, rpx->saved_readproc);
    rpx_set_seek_mode(output, rpx->saved_seekproc);
}
