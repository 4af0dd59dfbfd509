#include "platform/TextFileReader.h"

#include "platform/DecodingThread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick {
namespace {

constexpr char kLf = '\n';
constexpr char kCr = '\r';
constexpr char kCtrlZ = 26;

// The index of the first LF, Ctrl-Z or NUL in the bytes, or size when there is none: the
// one pass a plain line needs, sixteen bytes at a time where the processor allows.
std::size_t FindLineStop(const char* bytes, std::size_t size) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8(kLf);
    const __m128i ctrlZ = _mm_set1_epi8(kCtrlZ);
    const __m128i nul = _mm_setzero_si128();
    for (; i + 16 <= size; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, ctrlZ)),
                         _mm_cmpeq_epi8(chunk, nul));
        if (const int mask = _mm_movemask_epi8(hits))
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < size; ++i) {
        if (bytes[i] == kLf || bytes[i] == kCtrlZ || bytes[i] == '\0')
            break;
    }
    return i;
}

// The line's text ends at its first NUL.
std::string_view CutAtNul(std::string_view text) {
    const void* nul = std::memchr(text.data(), '\0', text.size());
    return nul ? text.substr(0,
                             static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()))
               : text;
}

} // namespace

TextFileReader::TextFileReader(std::size_t blockSize, std::uint64_t maxLineBytes)
    : m_blockSize(blockSize ? blockSize : 1), m_maxLine(maxLineBytes) {}

TextFileReader::~TextFileReader() {
    Close();
    m_onStop.reset();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void TextFileReader::Wake::operator()() const noexcept {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

void TextFileReader::SetStopToken(std::stop_token token) {
    m_onStop.reset();
    m_stopToken = std::move(token);
}

bool TextFileReader::WaitReadable(int& error) {
    if (m_stopToken.stop_possible() && !m_onStop) {
        if (m_wakeFd < 0)
            m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wakeFd >= 0)
            m_onStop.emplace(m_stopToken, Wake{m_wakeFd});
    }
    for (;;) {
        if (m_stopToken.stop_requested() || m_cancelRaw.load(std::memory_order_relaxed))
            return false;
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, m_wakeFd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        if (fds[0].revents != 0)
            return true; // data, the writer's end (a read of 0), or an error the read reports
    }
}

bool TextFileReader::Open(const CString& path) {
    Close();
    if (path.IsEmpty()) {
        errno = ENOENT;
        return false;
    }
    // O_NONBLOCK: opening a FIFO must not wait for its writer, which a stop could not end;
    // the first read waits instead (WaitReadable). Regular files do not heed it.
    const int fd = ::open(path.GetString(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = error;
        return false;
    }
    OpenDescriptor(fd);
    m_ownsFd = true;
    m_fixedLength = m_regular;
    m_rawLength = m_length;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

void TextFileReader::OpenDescriptor(int fd) {
    Close();
    m_fd = fd;
    m_ownsFd = false;
    m_block.resize(m_blockSize);
    m_begin = m_end = 0;
    m_carry.Clear();
    m_position = 0;
    m_read = 0;
    m_fixedLength = false;
    m_detect = true;
    m_compression = Compression::None;
    m_cancelRaw.store(false);
    m_rawError = 0;
    m_rawStopped = false;
    m_damage.clear();
    if (m_wakeFd >= 0) {
        // A wake meant for the reading before; a stop still requested is seen anyway.
        std::uint64_t count = 0;
        (void)!::read(m_wakeFd, &count, sizeof count);
    }
    m_endOfData = false;
    m_stopped = false;
    m_error = 0;
    m_lineTooLong = false;
    m_outOfMemory = false;
    m_ctrlZAt = -1;
    struct stat st {};
    m_regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    m_length = m_regular ? static_cast<std::uint64_t>(st.st_size)
                         : std::numeric_limits<std::uint64_t>::max();
}

void TextFileReader::Close() {
    if (m_decoding) {
        // The decoding thread may be waiting for a pipe: it is woken and waited for.
        m_cancelRaw.store(true);
        m_decoding->Cancel();
        if (m_wakeFd >= 0)
            Wake{m_wakeFd}();
        m_decoding.reset();
    }
    if (m_fd >= 0 && m_ownsFd)
        ::close(m_fd);
    m_fd = -1;
    m_ownsFd = false;
}

std::uint64_t TextFileReader::GetLength() {
    if (m_regular && !m_fixedLength && m_fd >= 0 && m_position >= m_length) {
        struct stat st {};
        if (::fstat(m_fd, &st) == 0)
            m_length = static_cast<std::uint64_t>(st.st_size);
        else
            m_error = errno;
    }
    return m_length;
}

std::uint64_t TextFileReader::SourcePosition() const {
    return m_decoding && m_compression != Compression::None ? m_decoding->RawBytes() : m_position;
}

std::uint64_t TextFileReader::SourceLength() {
    if (!m_decoding || m_compression == Compression::None)
        return GetLength();
    return m_regular ? m_rawLength : std::numeric_limits<std::uint64_t>::max();
}

long TextFileReader::ReadRaw(char* into, std::size_t want, int& error, bool& stopped) {
    if (m_fixedLength) {
        // Bytes appended since the open may be half a line that its writer has not
        // finished: they are not read.
        if (m_read >= m_rawLength)
            return 0;
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, m_rawLength - m_read));
    }
    for (;;) {
        if (!m_regular && !WaitReadable(error)) {
            stopped = error == 0 && m_stopToken.stop_requested();
            return -1;
        }
        const ssize_t got = ::read(m_fd, into, want);
        if (got > 0) {
            m_read += static_cast<std::uint64_t>(got);
            return static_cast<long>(got);
        }
        if (got == 0) {
            // Cut shorter while read: the lines it had are not all there, and the last
            // one read may be a fragment.
            if (!m_fixedLength)
                return 0;
            error = ENODATA;
            return -1;
        }
        // EAGAIN: a FIFO opened without blocking that has nothing yet; poll again.
        if (errno != EINTR && errno != EAGAIN) {
            error = errno;
            return -1;
        }
    }
}

bool TextFileReader::Refill() {
    if (m_decoding)
        return NextDecoded();
    bool stopped = false;
    const long got = ReadRaw(m_block.data(), m_block.size(), m_error, stopped);
    if (got > 0) {
        m_begin = 0;
        m_end = static_cast<std::size_t>(got);
        return !m_detect || DetectCompression();
    }
    // The end, a stop (what was read is the list), or a list cut shorter.
    if (got == 0 || stopped || m_error == ENODATA)
        m_endOfData = true;
    m_stopped = stopped;
    return false;
}

bool TextFileReader::DetectCompression() {
    m_detect = false;
    bool needMore = false;
    Compression format = tarnwick::DetectCompression({m_block.data(), m_end}, needMore);
    while (needMore) {
        // A pipe may give the first bytes a few at a time. Whatever ends the reading here
        // ends it again at the next read, so the bytes so far are simply plain.
        if (m_block.size() < kCompressionMagicBytes)
            m_block.resize(kCompressionMagicBytes);
        int error = 0;
        bool stopped = false;
        const long got = ReadRaw(m_block.data() + m_end, m_block.size() - m_end, error, stopped);
        if (got <= 0)
            break;
        m_end += static_cast<std::size_t>(got);
        format = tarnwick::DetectCompression({m_block.data(), m_end}, needMore);
    }
    if (format == Compression::None) {
        // (A list that the first read took whole needs no thread.)
        if (m_fixedLength && m_blockSize >= kReadAheadBlockSize && m_read < m_rawLength)
            StartReadAhead();
        return true;
    }
    std::unique_ptr<StreamDecoder> decoder = StreamDecoder::Make(format);
    if (!decoder) {
        m_outOfMemory = true;
        return false;
    }
    m_compression = format;
    m_length = std::numeric_limits<std::uint64_t>::max(); // the content's is unknown
    if (!m_regular && m_wakeFd < 0)
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); // for Close to wake the thread
    std::string first(m_block.data(), m_end);
    m_begin = m_end = 0;
    m_decoding = std::make_unique<DecodingThread>(
        std::move(decoder), std::move(first),
        [this](char* into, std::size_t want) {
            return ReadRaw(into, want, m_rawError, m_rawStopped);
        },
        m_blockSize, !m_regular);
    return NextDecoded();
}

void TextFileReader::StartReadAhead() {
    // The kernel's copy of the file's bytes runs on that thread, beside the work on the
    // bytes read before; the first block stays the one read here. Without a thread the
    // reading goes on here.
    try {
        m_decoding = std::make_unique<DecodingThread>(
            nullptr, std::string(),
            [this](char* into, std::size_t want) {
                return ReadRaw(into, want, m_rawError, m_rawStopped);
            },
            m_blockSize, false);
    } catch (const std::exception&) {
        m_decoding.reset();
    }
}

bool TextFileReader::NextDecoded() {
    std::size_t size = 0;
    if (m_decoding->Next(m_block, size)) {
        m_begin = 0;
        m_end = size;
        return true;
    }
    switch (m_decoding->Ending()) {
    case DecodingThread::End::Clean:
        m_endOfData = true;
        break;
    case DecodingThread::End::Damaged:
        m_damage = m_decoding->Reason();
        m_error = EBADMSG;
        break;
    case DecodingThread::End::NoMemory:
        m_outOfMemory = true;
        break;
    case DecodingThread::End::ReadEnded:
        m_error = m_rawError;
        m_stopped = m_rawStopped;
        m_endOfData = m_stopped || m_error == ENODATA;
        break;
    }
    return false;
}

bool TextFileReader::Carry(const char* bytes, std::size_t count) {
    m_lineBytes += count;
    if (m_lineBytes > m_maxLine) {
        m_lineTooLong = true;
        return false;
    }
    if (m_carryCut)
        return true;
    const void* nul = std::memchr(bytes, '\0', count);
    const std::size_t kept =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : count;
    if (!m_carry.Append(bytes, kept)) {
        m_outOfMemory = true;
        return false;
    }
    m_carryCut = nul != nullptr;
    return true;
}

bool TextFileReader::ReadLine(std::string_view& line) {
    if (m_fd < 0 || m_endOfData || m_error || m_lineTooLong || m_outOfMemory)
        return false;
    bool carrying = false;
    for (;;) {
        if (m_begin == m_end && !Refill()) {
            // A line cut off by a stop may have more to come: it is no line of the list.
            if (m_error || !carrying || m_stopped)
                return false;
            line = m_carry.View(); // last line without a line end
            return true;
        }
        const char* base = m_block.data() + m_begin;
        const std::size_t avail = m_end - m_begin;
        if (!carrying) {
            // Most lines hold no NUL or Ctrl-Z and end in this block: one pass finds them.
            const std::size_t stop = FindLineStop(base, avail);
            if (stop < avail && base[stop] == kLf) {
                m_position += stop + 1;
                m_begin += stop + 1;
                line = std::string_view(base, stop > 0 && base[stop - 1] == kCr ? stop - 1 : stop);
                return true;
            }
        }
        const char* lf = static_cast<const char*>(std::memchr(base, kLf, avail));
        std::size_t span = lf ? static_cast<std::size_t>(lf - base) : avail;
        // A Ctrl-Z before the line's end ends the data.
        if (const void* eof = std::memchr(base, kCtrlZ, span)) {
            span = static_cast<std::size_t>(static_cast<const char*>(eof) - base);
            m_ctrlZAt = static_cast<std::int64_t>(m_position + span);
            m_position += span;
            m_begin = m_end;
            m_endOfData = true;
            if (!carrying && span == 0)
                return false;
            if (!carrying) {
                line = CutAtNul(std::string_view(base, span));
                return true;
            }
            if (!Carry(base, span))
                return false;
            line = m_carry.View();
            return true;
        }
        if (!lf) {
            if (!carrying) {
                // A line that spans blocks: its bytes are gathered from here on.
                m_carry.Clear();
                m_carryCut = false;
                m_lineBytes = 0;
            }
            if (!Carry(base, avail))
                return false;
            carrying = true;
            m_position += avail;
            m_begin = m_end;
            continue;
        }
        if (carrying && !Carry(base, span))
            return false;
        m_position += span + 1;
        m_begin += span + 1;
        if (!carrying) {
            std::string_view text(base, span);
            if (!text.empty() && text.back() == kCr)
                text.remove_suffix(1);
            line = CutAtNul(text);
            return true;
        }
        std::string_view text = m_carry.View();
        // A CR right before the LF is no part of the line; after a NUL nothing was kept.
        if (!m_carryCut && !text.empty() && text.back() == kCr)
            text.remove_suffix(1);
        line = text;
        return true;
    }
}

bool TextFileReader::SkipTo(std::uint64_t offset) {
    while (m_position < offset) {
        if (m_begin == m_end) {
            // The first block is read as ever (it tells a compressed input); a plain file
            // then seeks past the rest.
            if (!m_detect && !m_decoding && m_regular) {
                if (offset > m_length || ::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
                    m_error = offset > m_length ? ENODATA : errno;
                    return false;
                }
                m_read = offset;
                m_position = offset;
                return true;
            }
            if (!Refill())
                return false;
            continue;
        }
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_end - m_begin, offset - m_position));
        m_begin += take;
        m_position += take;
    }
    return true;
}

bool TextFileReader::ReadLine(CString& line) {
    std::string_view view;
    if (!ReadLine(view))
        return false;
    line.Assign(view.data(), view.size());
    return true;
}

} // namespace tarnwick
