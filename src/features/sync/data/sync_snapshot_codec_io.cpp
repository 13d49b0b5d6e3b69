/*
 * Compresses and decompresses gzip through zlib's streaming calls and a fixed 64 KiB buffer. Both
 * encoders feed deflateAll, which drains the output for each input: gzipEncode gathers it in a
 * string, GzipStreamEncoder passes it to its sink. Decoding has a single loop with all its checks
 * in gzipDecodeInPieces, and gzipDecode only joins the pieces.
 */
#include "features/sync/data/sync_snapshot_codec_io.h"

#include <zlib.h>

#include <algorithm>

namespace qv {

namespace {

constexpr int kLevel = 6;
constexpr int kGzipWindow = 15 + 16;  // 15 window bits, gzip wrapper
constexpr int kMemLevel = 8;
constexpr std::size_t kChunk = 64 * 1024;

void initDeflate(z_stream& z) {
    z = {};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, kGzipWindow, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip compression could not start");
}

// Runs deflate over the input with `flush`, handing every produced byte to out.
template <class Out>
void deflateAll(z_stream& z, std::string_view in, int flush, Out&& out) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buffer[kChunk];
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = kChunk;
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR) throw std::runtime_error("gzip compression failed");
        const std::size_t produced = kChunk - z.avail_out;
        if (produced) out(std::string_view(buffer, produced));
        // With Z_FINISH the loop runs until zlib reports the trailer written. Otherwise it ends
        // once the input is used up and the buffer was not filled; a full buffer may mean that
        // more output is waiting, so it goes round again.
        if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
    }
}

}  // namespace

std::string gzipEncode(std::string_view bytes) {
    z_stream z;
    initDeflate(z);
    std::string out;
    out.reserve(bytes.size() / 2 + 64);
    try {
        // zlib counts input in 32-bit units; large inputs go in slices.
        constexpr std::size_t kSlice = 1u << 30;
        while (bytes.size() > kSlice) {
            deflateAll(z, bytes.substr(0, kSlice), Z_NO_FLUSH, [&](std::string_view s) { out.append(s); });
            bytes.remove_prefix(kSlice);
        }
        deflateAll(z, bytes, Z_FINISH, [&](std::string_view s) { out.append(s); });
    } catch (...) {
        deflateEnd(&z);
        throw;
    }
    deflateEnd(&z);
    return out;
}

void gzipDecodeInPieces(std::string_view bytes, std::size_t maxOutput,
                        const std::function<void(std::string_view)>& sink) {
    z_stream z{};
    if (inflateInit2(&z, kGzipWindow) != Z_OK) throw std::runtime_error("gzip decompression could not start");
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    if (bytes.size() > UINT32_MAX) throw GzipFormatException("gzip input too large");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    std::size_t total = 0;
    std::string buffer(kChunk, '\0');
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_out = kChunk;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = kChunk - z.avail_out;
        // Checked before the sink is called, so the sink never gets more than maxOutput bytes.
        // With a limit of 100000, a first piece of 65536 is handed on and a second full one,
        // making 131072, is refused.
        if (total + produced > maxOutput) throw GzipFormatException("gzip output exceeds its limit");
        total += produced;
        if (produced > 0) sink(std::string_view(buffer.data(), produced));
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) throw GzipFormatException("not a valid gzip stream");
        // Reached when the input ends without output, as inside the gzip header. A call that makes
        // no progress at all returns Z_BUF_ERROR and is caught by the check above.
        if (z.avail_in == 0 && produced == 0) throw GzipFormatException("truncated gzip stream");
    }
    if (z.avail_in != 0) throw GzipFormatException("bytes after the gzip stream");
}

std::string gzipDecode(std::string_view bytes, std::size_t maxOutput) {
    std::string out;
    gzipDecodeInPieces(bytes, maxOutput, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

struct GzipStreamEncoder::State {
    z_stream z{};
    bool finished = false;
};

GzipStreamEncoder::GzipStreamEncoder(Sink sink) : state_(std::make_unique<State>()), sink_(std::move(sink)) {
    initDeflate(state_->z);
}

// Only frees zlib's state. Without a call to finish the sink has not had the last bytes and the
// trailer, and the stream is incomplete.
GzipStreamEncoder::~GzipStreamEncoder() {
    deflateEnd(&state_->z);
}

void GzipStreamEncoder::add(std::string_view chunk) {
    if (state_->finished) throw std::logic_error("gzip stream already finished");
    constexpr std::size_t kSlice = 1u << 30;
    while (!chunk.empty()) {
        const auto part = chunk.substr(0, std::min(chunk.size(), kSlice));
        deflateAll(state_->z, part, Z_NO_FLUSH, sink_);
        chunk.remove_prefix(part.size());
    }
}

void GzipStreamEncoder::finish() {
    if (state_->finished) return;
    // No input is left to give here; Z_FINISH flushes what zlib still holds back from earlier
    // adds.
    deflateAll(state_->z, {}, Z_FINISH, sink_);
    state_->finished = true;
}

}  // namespace qv
