/*
 * Exercises SRW locks and condition variables with real threads. The lock tests change plain
 * variables under the lock and look for overlapping owners or half-done updates, while single
 * attempts from a second thread show which modes exclude each other. The condition variable tests
 * change their state under the lock and sleep in loops that check it again, so a wake-up sent
 * before a thread sleeps is not missed. Workers are joined before the final checks read their
 * results.
 */
#include "kernel_test_support.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace KernelTest;

namespace
{
    static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRW lock is one pointer-sized word");
    static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*), "a condition variable is one pointer-sized word");

    TEST(SrwLocks, ExclusiveOwnersNeverOverlap)
    {
        SRWLOCK Lock = SRWLOCK_INIT;
        constexpr int Threads = 8, Rounds = 20000;
        // Counter is a plain long on purpose of the check: only the lock keeps its increments from
        // getting lost, and 8 threads of 20000 rounds must give exactly 160000. Inside is atomic
        // so that an overlap can be detected even if the lock fails.
        long Counter = 0;
        std::atomic<int> Inside{0};
        std::atomic<bool> Overlapped{false};
        std::vector<std::thread> Workers;
        for (int Index = 0; Index < Threads; ++Index)
            Workers.emplace_back([&] {
                for (int Round = 0; Round < Rounds; ++Round)
                {
                    AcquireSRWLockExclusive(&Lock);
                    if (++Inside != 1)
                        Overlapped = true;
                    ++Counter;
                    --Inside;
                    ReleaseSRWLockExclusive(&Lock);
                }
            });
        for (auto& Worker : Workers)
            Worker.join();
        EXPECT_FALSE(Overlapped.load()) << "two threads held the lock exclusively at once";
        EXPECT_EQ(Counter, long(Threads) * Rounds);
        // With no owner and no waiter left, the word must equal what SRWLOCK_INIT gave it.
        EXPECT_EQ(Lock.Ptr, nullptr) << "a released lock is back to its initial word";
    }

    TEST(SrwLocks, ReadersShareAndExcludeWriters)
    {
        SRWLOCK Lock;
        InitializeSRWLock(&Lock);
        AcquireSRWLockShared(&Lock);
        // The attempts come from a second thread because an SRW lock is not recursive. That thread
        // gives up its own shared hold before it tries the exclusive mode, so the refusal is due
        // to the first thread's hold.
        std::thread Other([&] {
            EXPECT_TRUE(TryAcquireSRWLockShared(&Lock)) << "a second reader was refused";
            ReleaseSRWLockShared(&Lock);
            EXPECT_FALSE(TryAcquireSRWLockExclusive(&Lock)) << "a writer got in beside a reader";
        });
        Other.join();
        ReleaseSRWLockShared(&Lock);

        AcquireSRWLockExclusive(&Lock);
        std::thread Reader([&] { EXPECT_FALSE(TryAcquireSRWLockShared(&Lock)) << "a reader got in beside a writer"; });
        Reader.join();
        ReleaseSRWLockExclusive(&Lock);
        // This succeeds only if every earlier hold, shared or exclusive, was fully released.
        EXPECT_TRUE(TryAcquireSRWLockExclusive(&Lock));
        ReleaseSRWLockExclusive(&Lock);
    }

    TEST(SrwLocks, ReadersAndWritersMixedKeepAConsistentValue)
    {
        SRWLOCK Lock = SRWLOCK_INIT;
        long First = 0, Second = 0; // a writer keeps them equal
        std::atomic<bool> Torn{false};
        std::vector<std::thread> Workers;
        for (int Index = 0; Index < 6; ++Index)
            Workers.emplace_back([&, Writer = Index % 3 == 0] {
                for (int Round = 0; Round < 20000; ++Round)
                    if (Writer)
                    {
                        AcquireSRWLockExclusive(&Lock);
                        ++First;
                        ++Second;
                        ReleaseSRWLockExclusive(&Lock);
                    }
                    else
                    {
                        AcquireSRWLockShared(&Lock);
                        if (First != Second)
                            Torn = true;
                        ReleaseSRWLockShared(&Lock);
                    }
            });
        for (auto& Worker : Workers)
            Worker.join();
        EXPECT_FALSE(Torn.load()) << "a reader saw a writer's half-done update";
        EXPECT_EQ(First, 2 * 20000);
    }

    TEST(ConditionVariables, ASleeperWakesWithTheLockHeldOnceTheStateChanged)
    {
        SRWLOCK Lock = SRWLOCK_INIT;
        CONDITION_VARIABLE Changed = CONDITION_VARIABLE_INIT;
        int Produced = 0, Consumed = 0;
        // Lost is read and written under the lock. It also ends the loops of both threads, so that
        // a missed wake-up fails the test instead of hanging the join.
        bool Lost = false; // a sleep ran out: a wake-up was lost
        constexpr int Items = 2000;
        std::thread Consumer([&] {
            AcquireSRWLockExclusive(&Lock);
            while (Consumed < Items && !Lost)
            {
                // The sleep gives up the lock and takes it again before it returns. The loop tests
                // the counts again because a sleeper may wake without a change. The two threads
                // alternate: the consumer waits while the counts are equal, and the producer waits
                // until they are equal again.
                while (Produced == Consumed && !Lost)
                    Lost = !SleepConditionVariableSRW(&Changed, &Lock, Generous, 0);
                ++Consumed;
                WakeAllConditionVariable(&Changed);
            }
            ReleaseSRWLockExclusive(&Lock);
        });
        AcquireSRWLockExclusive(&Lock);
        while (Produced < Items && !Lost)
        {
            while (Produced != Consumed && !Lost)
                Lost = !SleepConditionVariableSRW(&Changed, &Lock, Generous, 0);
            ++Produced;
            // Waking one sleeper is enough, because the consumer is the only other thread that
            // uses this variable.
            WakeConditionVariable(&Changed);
        }
        ReleaseSRWLockExclusive(&Lock);
        Consumer.join();
        EXPECT_FALSE(Lost) << "a wake-up was lost";
        EXPECT_EQ(Consumed, Items);
    }

    TEST(ConditionVariables, ATimedOutSleepFailsWithErrorTimeoutAndHoldsTheLockAgain)
    {
        SRWLOCK Lock = SRWLOCK_INIT;
        CONDITION_VARIABLE Never = CONDITION_VARIABLE_INIT;
        for (ULONG Flags : {ULONG(0), ULONG(CONDITION_VARIABLE_LOCKMODE_SHARED)})
        {
            const bool Shared = Flags != 0;
            Shared ? AcquireSRWLockShared(&Lock) : AcquireSRWLockExclusive(&Lock);
            SetLastError(ERROR_SUCCESS);
            // Nothing wakes Never, so the sleep runs out after 10 milliseconds.
            EXPECT_FALSE(SleepConditionVariableSRW(&Never, &Lock, 10, Flags));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
            std::thread Other([&] {
                EXPECT_FALSE(TryAcquireSRWLockExclusive(&Lock)) << "the lock was not taken again after the sleep";
                // The two attempts together tell the mode: an exclusive hold refuses both, while a
                // shared hold refuses only the exclusive one.
                EXPECT_EQ(TryAcquireSRWLockShared(&Lock) != FALSE, Shared) << "the lock came back in the wrong mode";
                if (Shared)
                    ReleaseSRWLockShared(&Lock);
            });
            Other.join();
            Shared ? ReleaseSRWLockShared(&Lock) : ReleaseSRWLockExclusive(&Lock);
        }
    }

    TEST(ConditionVariables, WakeAllWakesSharedSleepers)
    {
        SRWLOCK Lock = SRWLOCK_INIT;
        CONDITION_VARIABLE Changed = CONDITION_VARIABLE_INIT;
        bool Ready = false;
        // Woken is atomic because several sleepers can hold the shared lock, and count, at the
        // same time.
        std::atomic<int> Woken{0};
        std::vector<std::thread> Sleepers;
        for (int Index = 0; Index < 4; ++Index)
            Sleepers.emplace_back([&] {
                AcquireSRWLockShared(&Lock);
                while (!Ready)
                    if (!SleepConditionVariableSRW(&Changed, &Lock, Generous, CONDITION_VARIABLE_LOCKMODE_SHARED))
                        break;
                if (Ready)
                    ++Woken;
                ReleaseSRWLockShared(&Lock);
            });
        AcquireSRWLockExclusive(&Lock);
        Ready = true;
        ReleaseSRWLockExclusive(&Lock);
        // Waking after the release loses nothing: Ready changed under the lock, so a sleeper
        // either sees it before sleeping or is already asleep and gets this wake-up.
        WakeAllConditionVariable(&Changed);
        for (auto& Sleeper : Sleepers)
            Sleeper.join();
        EXPECT_EQ(Woken.load(), 4);
    }
} // namespace
