/*
 * Runs a producer thread and its reader over one bounded set of buffers. The thread takes an empty
 * buffer with TakeFree, fills it from the decoder or straight from the read function, and queues
 * it with Put; Next swaps it for the reader's old buffer, which goes back to the free list. One
 * mutex guards the queue, the free list, the buffer count and the ending, and one condition
 * variable wakes both sides. The ending is put after the last block, so the reader drains the
 * queue before it learns why the bytes stopped.
 */
#include "platform/DecodingThread.h"

#include <new>
#include <utility>

namespace tarnwick {
namespace {

// Compressed bytes asked for per read.
constexpr std::size_t kRawBlock = 256 << 10;
// Decoded blocks in play: one being filled, one being read, and two ready between them.
constexpr std::size_t kMaxBuffers = 4;

} // namespace

DecodingThread::DecodingThread(std::unique_ptr<StreamDecoder> decoder, std::string first,
                               ReadRaw read, std::size_t blockSize, bool eager)
    : m_decoder(std::move(decoder)), m_read(std::move(read)), m_blockSize(blockSize),
      m_eager(eager), m_rawBytes(first.size()) {
    // Started in the body, once the members the thread uses are built and m_rawBytes has counted
    // first, which is moved away here.
    m_thread = std::thread([this, first = std::move(first)]() mutable { Run(std::move(first)); });
}

DecodingThread::~DecodingThread() {
    Cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void DecodingThread::Cancel() {
    const std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_changed.notify_all();
}

bool DecodingThread::Next(std::string& block, std::size_t& size) {
    std::unique_lock lock(m_mutex);
    // Blocks still queued are given out even after the ending is set or Cancel is called.
    m_changed.wait(lock, [this] { return !m_full.empty() || m_done; });
    if (m_full.empty())
        return false;
    Decoded& next = m_full.front();
    block.swap(next.bytes);
    size = next.size;
    // The block given back is one of the same size (the reader's own first block too).
    if (next.bytes.size() == m_blockSize)
        m_free.push_back(std::move(next.bytes));
    m_full.pop_front();
    m_changed.notify_all();
    return true;
}

bool DecodingThread::TakeFree(std::string& buffer) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_cancelled)
            return false;
        if (!m_free.empty()) {
            buffer = std::move(m_free.back());
            m_free.pop_back();
            return true;
        }
        if (m_buffers < kMaxBuffers) {
            // Counted under the lock but allocated without it, so Next and Cancel need not wait
            // for the allocation.
            ++m_buffers;
            lock.unlock();
            buffer.resize(m_blockSize); // may throw: Run ends with End::NoMemory
            return true;
        }
        m_changed.wait(lock);
    }
}

bool DecodingThread::Put(Decoded&& block) {
    const std::lock_guard lock(m_mutex);
    // An empty block is dropped along with its buffer; the pool can spare it, since the callers
    // that may pass one end the thread next.
    if (block.size > 0)
        m_full.push_back(std::move(block));
    m_changed.notify_all();
    return !m_cancelled;
}

void DecodingThread::Put(End end, std::string reason) {
    const std::lock_guard lock(m_mutex);
    m_ending = end;
    m_reason = std::move(reason);
    m_done = true;
    m_changed.notify_all();
}

void DecodingThread::ReadAhead() {
    try {
        for (;;) {
            Decoded block;
            if (!TakeFree(block.bytes))
                return Put(End::ReadEnded, {});
            // Called without the lock, so a slow read does not block Cancel; the thread notices
            // the cancelling at its next Put or TakeFree.
            const long got = m_read(block.bytes.data(), m_blockSize);
            if (got <= 0)
                return Put(got < 0 ? End::ReadEnded : End::Clean, {});
            m_rawBytes.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
            block.size = static_cast<std::size_t>(got);
            if (!Put(std::move(block)))
                return Put(End::ReadEnded, {});
        }
    } catch (const std::bad_alloc&) {
        Put(End::NoMemory, {});
    }
}

void DecodingThread::Run(std::string first) {
    if (!m_decoder)
        return ReadAhead();
    try {
        std::string input = std::move(first);
        const char* in = input.data();
        std::size_t inLeft = input.size();
        Decoded block;
        if (!TakeFree(block.bytes))
            return Put(End::ReadEnded, {});
        for (;;) {
            char* out = block.bytes.data() + block.size;
            std::size_t outLeft = m_blockSize - block.size;
            const bool ok = m_decoder->Decode(in, inLeft, out, outLeft);
            // With blocks of 65536 bytes and outLeft at 15536, size becomes 50000, and the next
            // pass decodes on from that offset.
            block.size = m_blockSize - outLeft;
            if (!ok) {
                // What came out before the damage is the content so far.
                Put(std::move(block));
                return Put(End::Damaged, m_decoder->Reason());
            }
            if (outLeft == 0) {
                if (!Put(std::move(block)))
                    return Put(End::ReadEnded, {});
                block = Decoded{};
                if (!TakeFree(block.bytes))
                    return Put(End::ReadEnded, {});
                // Decodes again before reading, even with inLeft at 0, because the decoder may
                // still hold output that found no room.
                continue;
            }
            if (inLeft > 0)
                continue;
            // A pipe may take its time to say more: what is decoded goes on meanwhile.
            if (m_eager && block.size > 0) {
                if (!Put(std::move(block)))
                    return Put(End::ReadEnded, {});
                block = Decoded{};
                if (!TakeFree(block.bytes))
                    return Put(End::ReadEnded, {});
            }
            // Reached only with inLeft at 0, so no undecoded input is overwritten; in is stale
            // until a successful read sets it again.
            if (input.size() != kRawBlock)
                input.resize(kRawBlock);
            const long got = m_read(input.data(), input.size());
            if (got > 0) {
                m_rawBytes.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
                in = input.data();
                inLeft = static_cast<std::size_t>(got);
                continue;
            }
            Put(std::move(block));
            if (got < 0)
                return Put(End::ReadEnded, {});
            // Asked only at a real end of input (got is 0); a failed read says nothing about
            // damage.
            if (m_decoder->Finish())
                return Put(End::Clean, {});
            return Put(End::Damaged, m_decoder->Reason());
        }
    } catch (const std::bad_alloc&) {
        // Blocks already queued still reach the reader; the one being filled is lost.
        Put(End::NoMemory, {});
    }
}

} // namespace tarnwick
