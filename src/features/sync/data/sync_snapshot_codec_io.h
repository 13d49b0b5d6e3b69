#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {

// Bytes that are not one well-formed gzip stream.
class GzipFormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// RFC 1952 gzip at level 6 (window bits 15, memory level 8, default strategy).
std::string gzipEncode(std::string_view bytes);
// The bytes of a gzip stream; trailing bytes after it, a truncated stream or a bad checksum fail. The output
// is refused beyond `maxOutput` bytes, so a small stream cannot expand without bound.
std::string gzipDecode(std::string_view bytes, std::size_t maxOutput = std::size_t(1) << 31);
// The same, handing the output to `sink` in pieces as it is decompressed; the checks and failures are
// gzipDecode's, a failure coming after the pieces before it.
void gzipDecodeInPieces(std::string_view bytes, std::size_t maxOutput,
                        const std::function<void(std::string_view)>& sink);

// Compresses a stream of chunks as it is written: each add hands the compressed bytes produced so far to
// the sink; finish writes the rest and the gzip trailer.
class GzipStreamEncoder {
public:
    using Sink = std::function<void(std::string_view)>;
    explicit GzipStreamEncoder(Sink sink);
    ~GzipStreamEncoder();
    GzipStreamEncoder(const GzipStreamEncoder&) = delete;
    GzipStreamEncoder& operator=(const GzipStreamEncoder&) = delete;

    void add(std::string_view chunk);
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
    Sink sink_;
};

}  // namespace qv
