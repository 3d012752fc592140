#include <imaging/parallel_for.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

using Standin::Imaging::ParallelFor;
using Standin::Imaging::ParallelThreads;

TEST(ParallelFor, EveryIndexRunsOnceAndAllHaveRunWhenItReturns)
{
    for (size_t Count : {size_t{0}, size_t{1}, size_t{2}, size_t{64}, size_t{1000}})
    {
        std::vector<std::atomic<int>> Calls(Count);
        ParallelFor(Count, [&](size_t Index) { Calls[Index].fetch_add(1); });
        for (size_t Index = 0; Index < Count; ++Index)
            EXPECT_EQ(Calls[Index].load(), 1) << "index " << Index << " of " << Count;
    }
}

TEST(ParallelFor, UsesTheCrewWhenTheProcessHasSeveralProcessors)
{
    if (ParallelThreads() < 2)
        GTEST_SKIP() << "this process may run on one processor only";
    // Each call waits until a second thread has joined, so one thread alone never finishes.
    std::mutex Lock;
    std::set<std::thread::id> Threads;
    std::atomic<bool> TwoSeen{false};
    ParallelFor(ParallelThreads() * 4, [&](size_t) {
        {
            std::lock_guard Guard(Lock);
            Threads.insert(std::this_thread::get_id());
            if (Threads.size() >= 2)
                TwoSeen = true;
        }
        while (!TwoSeen.load())
            std::this_thread::yield();
    });
    EXPECT_GE(Threads.size(), 2u);
}

TEST(ParallelFor, CallersOnSeveralThreadsShareTheCrew)
{
    constexpr size_t kCallers = 6, kCount = 200;
    std::vector<std::vector<std::atomic<int>>> Calls(kCallers);
    for (auto& PerCaller : Calls)
        PerCaller = std::vector<std::atomic<int>>(kCount);
    std::vector<std::thread> Callers;
    for (size_t Caller = 0; Caller < kCallers; ++Caller)
        Callers.emplace_back([&, Caller] {
            for (int Round = 0; Round < 20; ++Round)
                ParallelFor(kCount, [&](size_t Index) { Calls[Caller][Index].fetch_add(1); });
        });
    for (auto& Caller : Callers)
        Caller.join();
    for (size_t Caller = 0; Caller < kCallers; ++Caller)
        for (size_t Index = 0; Index < kCount; ++Index)
            ASSERT_EQ(Calls[Caller][Index].load(), 20) << "caller " << Caller << ", index " << Index;
}
