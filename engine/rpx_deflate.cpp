// Deflate of a large image on all cores, the page callback told throughout.
//
// libtiff encodes Deflate fast (through libdeflate) only when it is handed
// a whole strip in one call, and such a call cannot be stopped. Here the
// samples are cut into chunks that worker threads deflate with zlib side by
// side, as pigz does: each chunk is primed with the 32 KiB in front of it
// as its dictionary, so it finds the matches it would find within one
// stream, and ends on a byte boundary (a sync flush; the last chunk
// finishes the stream instead). Behind a 2-byte zlib header and in front
// of the Adler-32 of the whole, combined from the chunks' own, the pieces
// form one zlib stream. The calling thread writes the pieces in order
// through the output handle and tells the page callback between them; the
// workers never touch the handle or the context.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <zlib.h>

#include "rpx_image_io.h"

namespace {

using rpx_image::ParallelDeflate;

// Chunks of 256 KiB keep eight cores evenly busy from an image of a few
// MiB on, at a small cost: priming a chunk with its dictionary adds a few
// per cent to its deflate, a sync flush 5 bytes.
constexpr uint64_t kChunk = 256u << 10;
// The page callback is told every so many chunks: every kProgressChunk
// bytes at the default chunk size.
constexpr uint64_t kChunksPerCall = rpx_image::kProgressChunk / kChunk;
static_assert(kChunksPerCall >= 1, "a chunk of more than kProgressChunk");
// zlib takes at most 4 GiB in one call.
constexpr uint64_t kLargestChunk = 1u << 30;
// Deflate's window: the dictionary a chunk is primed with.
constexpr uint64_t kWindow = 32u << 10;
// An image at or below kStreamAbove goes through libtiff's one call
// (libdeflate) unless the threads beat it. zlib on one core takes 1.3 to
// 2 times as long as libdeflate: measured on an A4 page at 300 dpi, four
// threads beat that call and three only match it; and the threads do not
// pay for themselves on an image of 1 MiB or less.
constexpr unsigned kWorkersToBeatOneCall = 4;
constexpr uint64_t kOneCallAtMost = 2u << 20;

// zlib header of a stream with a 32 KiB window, compressed at the default
// level, with no preset dictionary.
const unsigned char kZlibHeader[2] = {0x78, 0x9C};

ParallelDeflate default_plan() {
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    const uint64_t above =
        workers >= kWorkersToBeatOneCall ? kOneCallAtMost : rpx_image::kStreamAbove;
    return {above, kChunk, workers};
}

// The plan in force; a test suite may replace it.
ParallelDeflate g_plan = default_plan();

// One chunk's deflated bytes, in a slot that is used again for the chunk
// that many chunks on.
struct Piece {
    enum State { kFree, kBusy, kDone, kFailed };
    State state = kFree;
    std::vector<unsigned char> bytes;  // capacity kept from chunk to chunk
    size_t size = 0;                   // bytes of the piece in `bytes`
    uLong adler = 1;                   // Adler-32 of the chunk's samples
};

// The samples of one image, the chunks handed out and written, and the
// workers' slots. The mutex guards every field below it; a slot's bytes
// belong to the worker that holds it busy and to the writer once done.
class Deflater {
public:
    Deflater(const unsigned char* data, uint64_t size, const ParallelDeflate& plan)
        : data_(data), size_(size), chunk_(std::clamp<uint64_t>(plan.chunk, 1, kLargestChunk)),
          chunks_((size + chunk_ - 1) / chunk_),
          workers_(static_cast<unsigned>(
              std::min<uint64_t>(std::max(plan.workers, 1u), chunks_))) {}

    // Deflates the image and writes it, as deflate_in_parallel does.
    int64_t run(RPX* rpx, TIFF* input, TIFF* output);

private:
    void work();
    bool deflate_chunk(z_stream* z, uint64_t index, Piece* piece) const;
    // Waits for chunk `index`; false when it failed.
    bool wait_for(uint64_t index);
    void release(uint64_t index);
    void stop_and_join(std::vector<std::thread>* threads);

    const unsigned char* const data_;
    const uint64_t size_;
    const uint64_t chunk_;
    const uint64_t chunks_;
    const unsigned workers_;

    std::mutex mutex_;
    std::condition_variable work_ready_;   // a slot was freed, or the run stops
    std::condition_variable piece_ready_;  // a chunk was deflated, or failed
    std::vector<Piece> slots_;
    uint64_t next_ = 0;     // next chunk to hand out
    uint64_t written_ = 0;  // chunks written; their slots are free
    bool stop_ = false;
};

bool Deflater::deflate_chunk(z_stream* z, uint64_t index, Piece* piece) const {
    const uint64_t begin = index * chunk_;
    const uint64_t n = std::min(chunk_, size_ - begin);
    const bool last = index + 1 == chunks_;
    if (deflateReset(z) != Z_OK) return false;
    const uint64_t window = std::min(begin, kWindow);
    if (window &&
        deflateSetDictionary(z, data_ + begin - window, static_cast<uInt>(window)) != Z_OK)
        return false;
    try {
        // Room for the chunk as zlib bounds it and its flush marker.
        piece->bytes.resize(std::max<size_t>(piece->bytes.size(), deflateBound(z, n) + 16));
    } catch (const std::bad_alloc&) {
        return false;
    }
    z->next_in = const_cast<Bytef*>(data_ + begin);
    z->avail_in = static_cast<uInt>(n);
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    size_t used = 0;
    for (;;) {
        z->next_out = piece->bytes.data() + used;
        z->avail_out = static_cast<uInt>(piece->bytes.size() - used);
        const int rc = deflate(z, flush);
        used = piece->bytes.size() - z->avail_out;
        // A sync flush is complete once deflate leaves output room unused;
        // the finish, once it says the stream ended.
        if (rc == Z_STREAM_END || (!last && rc == Z_OK && z->avail_out != 0)) break;
        if (rc != Z_OK) return false;
        try {
            piece->bytes.resize(piece->bytes.size() * 2);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    piece->size = used;
    piece->adler = adler32_z(1, data_ + begin, static_cast<z_size_t>(n));
    return true;
}

void Deflater::work() {
    // Raw deflate: the header and trailer of the whole stream are written
    // by the calling thread.
    z_stream z{};
    const bool ready =
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [&] {
            return stop_ || next_ == chunks_ || next_ < written_ + slots_.size();
        });
        if (stop_ || next_ == chunks_) break;
        const uint64_t index = next_++;
        Piece& piece = slots_[index % slots_.size()];
        piece.state = Piece::kBusy;
        lock.unlock();
        const bool ok = ready && deflate_chunk(&z, index, &piece);
        lock.lock();
        piece.state = ok ? Piece::kDone : Piece::kFailed;
        piece_ready_.notify_one();
    }
    lock.unlock();
    if (ready) deflateEnd(&z);
}

bool Deflater::wait_for(uint64_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Every chunk before this one is written and its slot freed: a slot
    // done or failed holds this chunk.
    const Piece& piece = slots_[index % slots_.size()];
    piece_ready_.wait(lock, [&] {
        return piece.state == Piece::kDone || piece.state == Piece::kFailed;
    });
    return piece.state == Piece::kDone;
}

void Deflater::release(uint64_t index) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[index % slots_.size()].state = Piece::kFree;
        ++written_;
    }
    work_ready_.notify_one();
}

void Deflater::stop_and_join(std::vector<std::thread>* threads) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : *threads) t.join();
}

int64_t Deflater::run(RPX* rpx, TIFF* input, TIFF* output) {
    std::vector<std::thread> threads;
    try {
        // Two chunks a worker in flight: one being deflated, one deflated
        // and waiting to be written, so that no worker waits for the writer.
        slots_.resize(2 * static_cast<size_t>(workers_));
        threads.reserve(workers_);
        for (unsigned i = 0; i < workers_; ++i) threads.emplace_back(&Deflater::work, this);
    } catch (const std::system_error&) {
        // Fewer threads than asked do the same work; none cannot.
    } catch (const std::bad_alloc&) {
    }
    if (threads.empty()) return -1;
    uint64_t written = rpx_write_output(output, kZlibHeader, sizeof kZlibHeader);
    bool ok = written == sizeof kZlibHeader;
    uLong adler = 1;
    for (uint64_t i = 0; ok && i < chunks_; ++i) {
        if (i > 0 && i % kChunksPerCall == 0 && !rpx_page_goes_on(rpx, input)) {
            ok = false;
            break;
        }
        if (!wait_for(i)) {
            ok = false;
            break;
        }
        const Piece& piece = slots_[i % slots_.size()];
        const uint32_t n = rpx_write_output(output, piece.bytes.data(), piece.size);
        written += n;
        ok = n == piece.size;
        const uint64_t samples = std::min(chunk_, size_ - i * chunk_);
        adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(samples));
        release(i);
    }
    stop_and_join(&threads);
    if (!ok) return -1;
    const unsigned char trailer[4] = {static_cast<unsigned char>(adler >> 24),
                                      static_cast<unsigned char>(adler >> 16),
                                      static_cast<unsigned char>(adler >> 8),
                                      static_cast<unsigned char>(adler)};
    const uint32_t n = rpx_write_output(output, trailer, sizeof trailer);
    if (n != sizeof trailer) return -1;
    return static_cast<int64_t>(written + n);
}

}  // namespace

namespace rpx_image {

bool parallel_deflate_takes(uint64_t size) { return size > g_plan.above; }

int64_t deflate_in_parallel(RPX* rpx, TIFF* input, TIFF* output, const unsigned char* data,
                            uint64_t size) {
    Deflater deflater(data, size, g_plan);
    return deflater.run(rpx, input, output);
}

void set_parallel_deflate_for_tests(const ParallelDeflate* plan) {
    g_plan = plan ? *plan : default_plan();
}

}  // namespace rpx_image
