// TextFileReader: reads a list file line by line as the split job needs it.
// LF ends a line and a CR right before it is dropped; any other CR is kept.
// Ctrl-Z ends the data; a NUL ends a line's text (the rest of the line is consumed, not
// kept). Positions are exact 64-bit byte counts; reads go in large blocks. A line may be
// as long as kMaxLineBytes; a longer one ends the reading (LineTooLong()).
// An input compressed with gzip, bzip2, xz or zstd, as its first bytes tell, is read as
// its content, decoded on a thread of its own; positions and lines are then the content's.
#pragma once

#include "platform/CString.h"
#include "platform/FileIdentity.h"
#include "platform/LineBuffer.h"
#include "platform/StreamDecoder.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarnwick {

class DecodingThread;

class TextFileReader {
public:
    static constexpr std::size_t kDefaultBlockSize = 1 << 20;
    // Blocks at least this long are read ahead on a thread (smaller ones are for tests
    // that cut lines at every byte).
    static constexpr std::size_t kReadAheadBlockSize = 64 << 10;
    // The longest line read, in bytes of the input (its line end not counted). A list
    // with a longer one is no mailing list (/dev/zero, a binary file): reading it whole
    // would only exhaust the memory.
    static constexpr std::uint64_t kMaxLineBytes = std::uint64_t{256} << 20;

    explicit TextFileReader(std::size_t blockSize = kDefaultBlockSize,
                            std::uint64_t maxLineBytes = kMaxLineBytes);
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // Opens a file for reading. Fails (with errno set) for an empty path, a missing or
    // unreadable file, a folder, and a name or path the system finds too long
    // (NAME_MAX per name, PATH_MAX for the path as given; a relative path may lead
    // as deep as it likes). A regular file is read up to the length it has now: what is
    // appended later (perhaps half a line so far) is left for the next reader. If it is
    // cut shorter before that length is read, the reading ends with the error ENODATA
    // and the line that was cut is not returned.
    bool Open(const CString& path);
    // Reads from an already open descriptor (standard input) to the end of its data; it
    // is not closed.
    void OpenDescriptor(int fd);
    // A stop requested through token ends the data, also while the reader waits for a
    // FIFO's writer or for a pipe that has nothing to say: such inputs are only read once
    // poll says so, and the stop wakes that poll. A line not yet ended when the stop comes
    // is not returned: the rest of it may still have been on its way.
    void SetStopToken(std::stop_token token);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // The file being read (a compressed one itself), while it is open; unknown for a pipe
    // or a terminal.
    FileIdentity Identity() const { return IdentityOf(m_fd); }

    // The next line, valid until the next call. False at the end of the data, on a read
    // error (then Error() is non-zero), when a line does not fit in memory (then
    // OutOfMemory()) and at a line longer than the limit (then LineTooLong()).
    bool ReadLine(std::string_view& line);
    bool ReadLine(CString& line);
    // Skips the input up to offset (a line's start), as if the lines before it had been
    // read: a plain file by seeking, a compressed one by decoding and dropping its bytes.
    // For a resumed split. False when the input ends first or cannot be read.
    bool SkipTo(std::uint64_t offset);

    // Bytes consumed so far (of the content, for a compressed input).
    std::uint64_t GetPosition() const { return m_position; }
    // How far the input itself has been read, and its size, for a progress bar: the
    // compressed bytes of a compressed input (read a little ahead of the content), else
    // GetPosition() and GetLength().
    std::uint64_t SourcePosition() const;
    std::uint64_t SourceLength();
    // The input's compression, None until the first bytes are read and for a plain input.
    Compression GetCompression() const { return m_compression; }
    // Why the compressed data could not be decoded, once the reading ended there (then
    // Error() is EBADMSG); empty otherwise. The content's bytes before it were read.
    const std::string& Damage() const { return m_damage; }
    // The input's size in bytes (unknown for a compressed input). For a file opened by
    // its path, its size when it was opened. For a descriptor that is a file, measured again only
    // when the position has reached the size last measured, so a file that grows is read on.
    // Unknown for a pipe: then the largest value, and the end of the data ends the read.
    std::uint64_t GetLength();
    // The bytes of the current block that are not read yet, without reading more; for a
    // file, no further than its length as last measured, so that whoever reads lines off
    // them stops where ReadLine would look at the length again.
    std::string_view BufferedBytes() const {
        std::size_t count = m_end - m_begin;
        if (m_regular && m_position + count > m_length)
            count = m_length > m_position ? static_cast<std::size_t>(m_length - m_position) : 0;
        return std::string_view(m_block.data() + m_begin, count);
    }
    // Counts the first count of those bytes as read: whole lines, LF included.
    void Consume(std::size_t count) {
        m_begin += count;
        m_position += count;
    }
    // True once the reader has seen the end of the data (end of file or Ctrl-Z).
    bool AtEndOfData() const { return m_endOfData; }
    // errno of the failed read or measurement, 0 when none failed.
    int Error() const { return m_error; }
    // True when the reading ended at a line the memory could not hold.
    bool OutOfMemory() const { return m_outOfMemory; }
    // True when the reading ended at a line longer than the limit.
    bool LineTooLong() const { return m_lineTooLong; }
    std::uint64_t MaxLineBytes() const { return m_maxLine; }
    // Where a Ctrl-Z ended the data: the number of bytes before it; -1 when none did.
    std::int64_t CtrlZOffset() const { return m_ctrlZAt; }

private:
    // Writes to the reader's wake-up descriptor when a stop is requested.
    struct Wake {
        int fd;
        void operator()() const noexcept;
    };

    bool Refill();
    // Reads the input's own bytes: how many, 0 at its end, -1 when a stop came first
    // (stopped) or the reading failed (error; ENODATA for a file cut shorter). For a
    // compressed input, and a plain file read ahead, it runs on the decoding thread and
    // touches only the raw state.
    long ReadRaw(char* into, std::size_t want, int& error, bool& stopped);
    // After the first read: a compressed input starts its decoding thread, and the first
    // block is its content's. False when that could not be had (a failed Refill).
    bool DetectCompression();
    // The next block of a compressed input's content.
    bool NextDecoded();
    // A plain file opened by its path is read on a thread of its own, a few blocks ahead.
    void StartReadAhead();
    // For a pipe, FIFO or terminal: waits until a read will not block. False when a stop
    // was requested first, the decoding thread is cancelled, or poll failed (error).
    bool WaitReadable(int& error);
    // Adds count bytes of the line in progress to the carried line: only those before
    // its first NUL are kept. False when the line grows past the limit or out of memory.
    bool Carry(const char* bytes, std::size_t count);

    int m_fd = -1;
    bool m_ownsFd = false;
    bool m_detect = false; // the first block is still to be looked at for a signature
    Compression m_compression = Compression::None;
    // A compressed input's, or a plain file's bytes read ahead (StartReadAhead).
    std::unique_ptr<DecodingThread> m_decoding;
    std::atomic<bool> m_cancelRaw{false}; // the decoding thread must stop reading
    int m_rawError = 0;                   // how the decoding thread's reading ended
    bool m_rawStopped = false;
    std::uint64_t m_rawLength = 0; // a file opened by its path: its size then
    std::string m_damage;
    bool m_regular = false;
    bool m_fixedLength = false; // a file opened by its path: read no further than m_length
    std::uint64_t m_read = 0;   // bytes read from the descriptor so far
    std::size_t m_blockSize;
    std::string m_block;
    std::size_t m_begin = 0;       // first unread byte of m_block
    std::size_t m_end = 0;         // one past the last valid byte of m_block
    LineBuffer m_carry;            // a line that spans blocks, up to its first NUL
    bool m_carryCut = false;       // the carried line met its NUL: later bytes are dropped
    std::uint64_t m_lineBytes = 0; // input bytes of the carried line so far
    std::uint64_t m_maxLine;
    bool m_lineTooLong = false;
    bool m_outOfMemory = false;
    std::int64_t m_ctrlZAt = -1;
    std::uint64_t m_position = 0;
    std::uint64_t m_length = 0;
    bool m_endOfData = false;
    bool m_stopped = false; // a stop ended the data
    int m_error = 0;
    std::stop_token m_stopToken;
    int m_wakeFd = -1; // an eventfd, made once a pipe is waited for with a stop possible
    std::optional<std::stop_callback<Wake>> m_onStop;
};

} // namespace tarnwick
