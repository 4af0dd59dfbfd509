// StreamDecoder: one compressed format's decoder, fed in pieces. A file may hold several
// streams (gzip members, bzip2 streams, zstd frames, concatenated xz streams) one after
// another: together they are the content. Bytes after a stream that begin no further
// stream are damage, as is an input that ends inside a stream.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick {

enum class Compression { None, Gzip, Bzip2, Xz, Zstd };

// The bytes that tell a format, at most this many.
inline constexpr std::size_t kCompressionMagicBytes = 10;

// The format whose signature the input begins with, None for anything else. When more
// bytes could change the answer (bytes holds fewer than kCompressionMagicBytes and they
// begin some signature), needMore is set and None returned.
Compression DetectCompression(std::string_view bytes, bool& needMore);

// "gzip", "bzip2", "xz", "zstd".
const char* CompressionName(Compression format);

class StreamDecoder {
public:
    // nullptr for Compression::None, or when the decoder cannot be had (no memory).
    static std::unique_ptr<StreamDecoder> Make(Compression format);
    virtual ~StreamDecoder() = default;

    // Decodes as much of the input as fits into the output, moving both on. After a true
    // return either the output is full or the input used up (the decoder may still hold
    // output: call again with room and no input). False at damage: Reason() tells.
    virtual bool Decode(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) = 0;
    // The input has ended: true when it ended between streams, after the last one.
    virtual bool Finish() = 0;
    const std::string& Reason() const { return m_reason; }

protected:
    std::string m_reason;
};

} // namespace tarnwick
