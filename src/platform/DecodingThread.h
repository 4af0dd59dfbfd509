// DecodingThread: decompresses an input on a thread of its own, a few blocks ahead of
// whoever reads it, so decoding and the work on the decoded bytes share two cores. Without
// a decoder it reads a plain file ahead the same way: the kernel's copy of the bytes then
// runs beside the work on them.
// The compressed bytes come from a read function that the thread calls; it is told to
// give up (Cancel) when the reader leaves early.
#pragma once

#include "platform/StreamDecoder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick {

class DecodingThread {
public:
    // Reads compressed bytes into the buffer: how many (at most the size asked), 0 at the
    // end of the input, -1 when the reading failed or was stopped (the caller knows why).
    using ReadRaw = std::function<long(char*, std::size_t)>;

    // How the decoded bytes ended.
    enum class End { Clean, Damaged, ReadEnded, NoMemory };

    // first: the compressed bytes already read (the signature among them). Without a
    // decoder the bytes are read ahead as they are, each read a block (first is empty). Decoded
    // blocks hold up to blockSize bytes. eager: before each read of compressed bytes, what
    // is decoded is handed over (a pipe may be slow to say more). The thread starts here.
    DecodingThread(std::unique_ptr<StreamDecoder> decoder, std::string first, ReadRaw read,
                   std::size_t blockSize, bool eager);
    // Cancels and waits for the thread.
    ~DecodingThread();
    DecodingThread(const DecodingThread&) = delete;
    DecodingThread& operator=(const DecodingThread&) = delete;

    // The next decoded bytes: block is swapped for a block holding them (its old buffer
    // is taken back for reuse), size says how many. False at the end: then Ending() tells
    // why, and Reason() what was damaged.
    bool Next(std::string& block, std::size_t& size);
    End Ending() const { return m_ending; }
    const std::string& Reason() const { return m_reason; }

    // Compressed bytes read so far (the thread reads ahead of the decoded bytes taken).
    std::uint64_t RawBytes() const { return m_rawBytes.load(std::memory_order_relaxed); }

    // The reader leaves: the thread ends at its next step. A read function that may wait
    // for long must be woken by the caller as well.
    void Cancel();

private:
    struct Decoded {
        std::string bytes;
        std::size_t size = 0;
    };
    void Run(std::string first);
    // Run without a decoder: the input's bytes as they are, a block per read.
    void ReadAhead();
    // Hands a decoded block over; false when cancelled.
    bool Put(Decoded&& block);
    // A buffer to decode into, once one is free; false when cancelled.
    bool TakeFree(std::string& buffer);
    void Put(End end, std::string reason);

    std::unique_ptr<StreamDecoder> m_decoder;
    ReadRaw m_read;
    const std::size_t m_blockSize;
    const bool m_eager;
    std::atomic<std::uint64_t> m_rawBytes{0};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Decoded> m_full;      // decoded, not yet taken
    std::vector<std::string> m_free; // buffers to decode into
    std::size_t m_buffers = 0;       // buffers made so far
    bool m_done = false;             // the thread has put its last block
    bool m_cancelled = false;
    End m_ending = End::Clean; // valid once m_done
    std::string m_reason;

    std::thread m_thread;
};

} // namespace tarnwick
