// Fast mode when memory runs out on one of the writer's own threads (the one that writes
// records behind the gathering, the one that makes memory ahead): no thread may end the
// process with an uncaught std::bad_alloc, and the files come out as one by one. Memory
// is refused through operator new, replaced here for this program alone, on every thread
// but the job's own while a test asks for it.
#include "split/GatheringRecordWriter.h"
#include "split/SplitJob.h"
#include "support/EventRecorder.h"
#include "support/ListRequest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

std::atomic<bool> g_refuseOffJobThread{false};
std::thread::id g_jobThread;
std::atomic<int> g_refused{0};
// On the job's thread, the next allocation of this size is refused (0: none).
std::atomic<std::size_t> g_refusedSizeOnJobThread{0};

void* Allocate(std::size_t size) {
    const bool onJobThread = std::this_thread::get_id() == g_jobThread;
    std::size_t once = size;
    if ((g_refuseOffJobThread.load(std::memory_order_relaxed) && !onJobThread) ||
        (onJobThread && g_refusedSizeOnJobThread.compare_exchange_strong(once, 0))) {
        g_refused.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

Files SplitInto(const std::string& input, std::size_t buffer, SplitJobResult& result,
                const std::function<void()>& onCounted = {}) {
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    WriteFile(dir / "list.txt", input);
    EventRecorder events;
    events.logCounts = false;
    events.onCounted = onCounted;
    SplitRequest request = ListRequest(dir / "list.txt", dir / "out/");
    if (buffer != 0) {
        request.eWriter = WriterKind::Gathering;
        request.nGatherBytes = buffer;
    }
    result = RunSplitJob(request, events);
    return ReadFolder(dir / "out/");
}

// The writing thread's first batch is written while every allocation off the job's thread
// fails: the batch still reaches its files whole and in order, and the counts match.
TEST(WriteBehindMemory, NoMemoryOffTheJobThreadCostsNoRecord) {
    std::string input;
    for (int i = 0; i < 20000; ++i)
        input += "someone" + std::to_string(i) + "@d" + std::to_string(i % 40) + ".example\n";
    SplitJobResult slow;
    const Files expected = SplitInto(input, 0, slow);
    ASSERT_EQ(expected.size(), 40u);
    g_refused = 0;
    for (const std::size_t buffer : {std::size_t{64} << 10, std::size_t{4} << 20}) {
        g_jobThread = std::this_thread::get_id();
        g_refuseOffJobThread = true;
        SplitJobResult fast;
        const Files files = SplitInto(input, buffer, fast);
        g_refuseOffJobThread = false;
        EXPECT_TRUE(files == expected) << "buffer " << buffer << ": " << files.size() << " files";
        EXPECT_EQ(fast.nLost, 0) << "buffer " << buffer;
        EXPECT_FALSE(fast.Failed()) << "buffer " << buffer;
        std::int64_t written = 0;
        for (const WrittenFile& file : fast.arrFiles)
            written += file.records;
        EXPECT_EQ(written, slow.nMatched) << "buffer " << buffer;
    }
    EXPECT_GT(g_refused, 0); // memory made ahead, on a thread of its own, was refused
}

#ifdef __GLIBCXX__
// The writing thread cannot be had because the memory for its start cannot be: the batch
// meant for it is written by the job's own thread instead, nothing of it is lost, and the
// next batch starts the thread. The size refused once is that of what std::thread
// allocates to start the writing loop, the only allocation of that size the job makes
// once its first lines are behind it.
TEST(WriteBehindMemory, NoMemoryToStartTheWritingThreadCostsNoRecord) {
    // What std::thread allocates to start a member function: its own vtable pointer, the
    // member function and the object.
    struct Start {
        virtual ~Start() = default;
        void (GatheringRecordWriter::*loop)() = nullptr;
        GatheringRecordWriter* self = nullptr;
    };
    std::string input;
    for (int i = 0; i < 20000; ++i)
        input += "someone" + std::to_string(i) + "@d" + std::to_string(i % 5) + ".example\n";
    SplitJobResult slow;
    const Files expected = SplitInto(input, 0, slow);
    g_jobThread = std::this_thread::get_id();
    int counts = 0;
    SplitJobResult fast;
    // Refused from the 100th line on: the job's first allocations are behind it by then.
    const Files files = SplitInto(input, 64 << 10, fast, [&] {
        if (++counts == 100)
            g_refusedSizeOnJobThread = sizeof(Start);
    });
    g_jobThread = {};
    EXPECT_EQ(g_refusedSizeOnJobThread.exchange(0), 0u) << "nothing was refused";
    EXPECT_TRUE(files == expected) << files.size() << " files";
    EXPECT_EQ(fast.nLost, 0);
    EXPECT_FALSE(fast.Failed());
    std::int64_t written = 0;
    for (const WrittenFile& file : fast.arrFiles)
        written += file.records;
    EXPECT_EQ(written, slow.nMatched);
}
#endif

} // namespace
