/*
 * Turns compressed input into plain bytes piece by piece, with one wrapper around each library's
 * decoder behind a common interface. The first bytes go to DetectCompression, the format it finds
 * goes to Make, and the decoder is then given input through Decode until there is no more, when
 * Finish is asked for the verdict. A Decode passes the caller's pointers and counts to the library
 * and moves them on by what was taken and produced, while the library's own state carries a
 * half-read stream over to the next call. In each decoder m_ended records whether the data stopped
 * at a complete stream, and m_reason holds the words for a failure.
 */
#include "platform/StreamDecoder.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace tarnwick {
namespace {

constexpr std::string_view kTruncated = "unexpected end of the compressed data";

// A fixed prefix that settles the format. bzip2 has no entry because its fourth byte varies;
// IsBzip2 tests it instead.
struct Signature {
    Compression format;
    std::string_view bytes;
};

// gzip with deflate; bzip2's "BZh", block size and the magic of its first block (or of
// the end of an empty stream), so no text line can pass for one; xz; zstd.
constexpr std::string_view kBzipBlock = "\x31\x41\x59\x26\x53\x59";
constexpr std::string_view kBzipEnd = "\x17\x72\x45\x38\x50\x90";
// The lengths are given because the xz signature ends in a zero byte: a view built from the bare
// literal would stop there and hold 5 bytes, not 6. Its literal is split after \xfd because the 7
// that follows is a hex digit and would be read as part of the escape.
constexpr Signature kSignatures[] = {
    {Compression::Gzip, std::string_view("\x1f\x8b\x08", 3)},
    {Compression::Xz, std::string_view("\xfd"
                                       "7zXZ\0",
                                       6)},
    {Compression::Zstd, std::string_view("\x28\xb5\x2f\xfd", 4)},
};

// Compares only as many bytes as both sides have. The single byte 1f against gzip's three agrees
// over n = 1, so the answer is false with needMore set; empty input agrees with every signature in
// the same way. needMore is only ever set here, never cleared, so one flag can serve a series of
// calls.
bool BeginsWith(std::string_view bytes, std::string_view signature, bool& needMore) {
    const std::size_t n = std::min(bytes.size(), signature.size());
    if (bytes.substr(0, n) != signature.substr(0, n))
        return false;
    if (n < signature.size()) {
        needMore = true;
        return false;
    }
    return true;
}

// Needs 10 bytes for a full match: "BZh", a digit from 1 to 9 and six bytes of magic. "BZh9"
// followed by a lone 0x31 still fits kBzipBlock, so it asks for more; "BZh9 " is turned down at
// once, since a space begins neither magic.
bool IsBzip2(std::string_view bytes, bool& needMore) {
    bool more = false;
    if (!BeginsWith(bytes, "BZh", more)) {
        needMore |= more;
        return false;
    }
    if (bytes.size() < 4) {
        needMore = true;
        return false;
    }
    if (bytes[3] < '1' || bytes[3] > '9')
        return false;
    const std::string_view rest = bytes.substr(4);
    bool moreBlock = false;
    bool moreEnd = false;
    if (BeginsWith(rest, kBzipBlock, moreBlock) || BeginsWith(rest, kBzipEnd, moreEnd))
        return true;
    needMore |= moreBlock || moreEnd;
    return false;
}

// m_ended is true only between members, so input that never completes one, empty input included,
// fails in Finish.
class GzipDecoder final : public StreamDecoder {
public:
    GzipDecoder() {
        // 16 + 15: gzip members only, with the largest window.
        if (inflateInit2(&m_z, 16 + MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }
    ~GzipDecoder() override { inflateEnd(&m_z); }

    bool Decode(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) override {
        for (;;) {
            if (m_ended) {
                // The member is complete, but the next call may bring another. m_ended stays true,
                // so Finish accepts an end here.
                if (inLeft == 0)
                    return true;
                inflateReset(&m_z); // another member follows
                m_ended = false;
            }
            m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
            // zlib counts in uInt, which may be narrower than size_t, so one round offers at most
            // 1 GiB. With 3 GiB of input and room to spare, the loop goes round again for the
            // rest.
            m_z.avail_in = static_cast<uInt>(std::min<std::size_t>(inLeft, 1u << 30));
            m_z.next_out = reinterpret_cast<Bytef*>(out);
            m_z.avail_out = static_cast<uInt>(std::min<std::size_t>(outLeft, 1u << 30));
            const uInt inBefore = m_z.avail_in;
            const uInt outBefore = m_z.avail_out;
            const int result = inflate(&m_z, Z_NO_FLUSH);
            in += inBefore - m_z.avail_in;
            inLeft -= inBefore - m_z.avail_in;
            out += outBefore - m_z.avail_out;
            outLeft -= outBefore - m_z.avail_out;
            if (result == Z_STREAM_END) {
                m_ended = true;
                continue;
            }
            if (result == Z_OK && inLeft > 0 && outLeft > 0)
                continue;
            // Z_BUF_ERROR only means that no progress was possible with the input and room given;
            // the stream stays usable and the next call goes on from there.
            if (result == Z_OK || result == Z_BUF_ERROR)
                return true;
            // zlib does not set msg for every error, hence the fallback texts.
            m_reason = m_z.msg ? m_z.msg : result == Z_MEM_ERROR ? "out of memory" : "damaged data";
            return false;
        }
    }
    bool Finish() override {
        if (!m_ended)
            m_reason = kTruncated;
        return m_ended;
    }

private:
    z_stream m_z{};
    bool m_ended = false;
};

class Bzip2Decoder final : public StreamDecoder {
public:
    Bzip2Decoder() { Init(); }
    ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&m_s); }

    bool Decode(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) override {
        for (;;) {
            if (m_ended) {
                if (inLeft == 0)
                    return true;
                // The old state is freed before Init clears m_s; the other way round, its pointer
                // would be lost and the memory leaked.
                BZ2_bzDecompressEnd(&m_s); // another stream follows
                Init();
                m_ended = false;
            }
            m_s.next_in = const_cast<char*>(in);
            m_s.avail_in = static_cast<unsigned>(std::min<std::size_t>(inLeft, 1u << 30));
            m_s.next_out = out;
            m_s.avail_out = static_cast<unsigned>(std::min<std::size_t>(outLeft, 1u << 30));
            const unsigned inBefore = m_s.avail_in;
            const unsigned outBefore = m_s.avail_out;
            const int result = BZ2_bzDecompress(&m_s);
            in += inBefore - m_s.avail_in;
            inLeft -= inBefore - m_s.avail_in;
            out += outBefore - m_s.avail_out;
            outLeft -= outBefore - m_s.avail_out;
            if (result == BZ_STREAM_END) {
                m_ended = true;
                continue;
            }
            if (result == BZ_OK) {
                if (inLeft > 0 && outLeft > 0)
                    continue;
                return true;
            }
            m_reason = result == BZ_DATA_ERROR_MAGIC ? "bytes after the data are no bzip2 stream"
                       : result == BZ_MEM_ERROR      ? "out of memory"
                                                     : "data integrity error";
            return false;
        }
    }
    bool Finish() override {
        if (!m_ended)
            m_reason = kTruncated;
        return m_ended;
    }

private:
    void Init() {
        // Clearing the struct selects the library's default allocator and drops the pointers and
        // counts of the stream before.
        m_s = bz_stream{};
        if (BZ2_bzDecompressInit(&m_s, 0, 0) != BZ_OK)
            throw std::bad_alloc();
    }
    bz_stream m_s{};
    bool m_ended = false;
};

const char* LzmaReason(lzma_ret result) {
    switch (result) {
    case LZMA_MEM_ERROR:
        return "out of memory";
    case LZMA_FORMAT_ERROR:
        return "bytes after the data are no xz stream";
    case LZMA_OPTIONS_ERROR:
        return "unsupported options";
    case LZMA_BUF_ERROR:
        // Reached only from Finish, as Run accepts LZMA_BUF_ERROR while input is still coming.
        // data() serves as a C string because kTruncated views a whole literal, closing zero
        // included.
        return kTruncated.data();
    default:
        return "compressed data is corrupt";
    }
}

class XzDecoder final : public StreamDecoder {
public:
    XzDecoder() {
        // Concatenated streams and their padding are one content; no memory limit beyond
        // the machine's.
        if (lzma_stream_decoder(&m_s, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
            throw std::bad_alloc();
    }
    ~XzDecoder() override { lzma_end(&m_s); }

    bool Decode(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) override {
        return Run(LZMA_RUN, in, inLeft, out, outLeft);
    }
    // With LZMA_CONCATENATED the library reports LZMA_STREAM_END only under LZMA_FINISH, since
    // another stream could follow until then. So m_ended becomes true here and not in Decode, and
    // this call is needed even after a complete file.
    bool Finish() override {
        const char* in = nullptr;
        std::size_t inLeft = 0;
        char scratch[1];
        char* out = scratch;
        std::size_t outLeft = 0; // everything decodable has been taken already
        if (!Run(LZMA_FINISH, in, inLeft, out, outLeft))
            return false;
        // The first call without progress may return LZMA_OK instead of LZMA_BUF_ERROR, so a true
        // Run alone does not prove that the stream was complete.
        if (!m_ended)
            m_reason = kTruncated;
        return m_ended;
    }

private:
    // Shared by Decode and Finish, which differ in the action. liblzma's counts are wide enough
    // for the caller's, so one call takes the whole input without a cap or a loop.
    bool Run(lzma_action action, const char*& in, std::size_t& inLeft, char*& out,
             std::size_t& outLeft) {
        m_s.next_in = reinterpret_cast<const std::uint8_t*>(in);
        m_s.avail_in = inLeft;
        m_s.next_out = reinterpret_cast<std::uint8_t*>(out);
        m_s.avail_out = outLeft;
        const lzma_ret result = lzma_code(&m_s, action);
        in += inLeft - m_s.avail_in;
        inLeft = m_s.avail_in;
        out += outLeft - m_s.avail_out;
        outLeft = m_s.avail_out;
        if (result == LZMA_STREAM_END) {
            m_ended = true;
            return true;
        }
        // Without progress the decoder says LZMA_BUF_ERROR; only at the end is that damage.
        if (result == LZMA_OK || (result == LZMA_BUF_ERROR && action == LZMA_RUN))
            return true;
        m_reason = LzmaReason(result);
        return false;
    }
    lzma_stream m_s = LZMA_STREAM_INIT;
    bool m_ended = false;
};

class ZstdDecoder final : public StreamDecoder {
public:
    ZstdDecoder() : m_d(ZSTD_createDCtx()) {
        if (!m_d)
            throw std::bad_alloc();
    }
    ~ZstdDecoder() override { ZSTD_freeDCtx(m_d); }

    bool Decode(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) override {
        for (;;) {
            // Both buffers start at position 0 in each round, so pos afterwards is exactly the
            // amount to move on by. A new frame needs no reset: the context begins it by itself
            // after the last one ended.
            ZSTD_inBuffer input{in, inLeft, 0};
            ZSTD_outBuffer output{out, outLeft, 0};
            const std::size_t result = ZSTD_decompressStream(m_d, &output, &input);
            if (ZSTD_isError(result)) {
                m_reason = ZSTD_getErrorName(result);
                return false;
            }
            in += input.pos;
            inLeft -= input.pos;
            out += output.pos;
            outLeft -= output.pos;
            // 0: a frame ended and all of it is out. Asked with nothing to do, the
            // answer says nothing of where the input stands.
            if (input.pos > 0 || output.pos > 0)
                m_ended = result == 0;
            // The last condition ends the loop when a round moved nothing, which would otherwise
            // repeat for ever.
            if (inLeft == 0 || outLeft == 0 || (input.pos == 0 && output.pos == 0))
                return true;
        }
    }
    bool Finish() override {
        if (!m_ended)
            m_reason = kTruncated;
        return m_ended;
    }

private:
    ZSTD_DCtx* m_d;
    bool m_ended = false;
};

} // namespace

// The signatures begin with different bytes, so non-empty input can be the start of one format at
// most and the order of the tests does not matter. Empty input gives None with needMore set.
Compression DetectCompression(std::string_view bytes, bool& needMore) {
    needMore = false;
    for (const Signature& signature : kSignatures) {
        if (BeginsWith(bytes, signature.bytes, needMore))
            return signature.format;
    }
    if (IsBzip2(bytes, needMore))
        return Compression::Bzip2;
    return Compression::None;
}

const char* CompressionName(Compression format) {
    switch (format) {
    case Compression::Gzip:
        return "gzip";
    case Compression::Bzip2:
        return "bzip2";
    case Compression::Xz:
        return "xz";
    case Compression::Zstd:
        return "zstd";
    case Compression::None:
        break;
    }
    return "";
}

// The constructors report a failed library setup as std::bad_alloc, the same exception a failed
// make_unique throws, so one handler turns both into nullptr.
std::unique_ptr<StreamDecoder> StreamDecoder::Make(Compression format) {
    try {
        switch (format) {
        case Compression::Gzip:
            return std::make_unique<GzipDecoder>();
        case Compression::Bzip2:
            return std::make_unique<Bzip2Decoder>();
        case Compression::Xz:
            return std::make_unique<XzDecoder>();
        case Compression::Zstd:
            return std::make_unique<ZstdDecoder>();
        case Compression::None:
            break;
        }
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

} // namespace tarnwick
