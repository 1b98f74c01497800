#include "common/ReadWriteLock.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "winsupport/UniqueHandle.h"

using namespace Qorvel;

namespace {

constexpr DWORD kTimeoutMs = 20000;

// A Win32 thread running one function. Join waits with a timeout so that a deadlock fails the test
// instead of hanging it. A worker still blocked when it goes would run on over freed state, so the
// program then reports and ends at once.
class Worker {
public:
    explicit Worker(std::function<void()> body) : body_(std::move(body)) {
        handle_.Reset(::CreateThread(nullptr, 0, &Worker::Run, this, 0, nullptr));
        if (!handle_) ADD_FAILURE() << "CreateThread failed: " << ::GetLastError();
    }
    ~Worker() {
        if (!Join(kTimeoutMs)) {
            std::fprintf(stderr, "FATAL: a worker is still blocked on the lock (deadlock)\n");
            std::fflush(stderr);
            ::TerminateProcess(::GetCurrentProcess(), 3);
        }
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool Join(DWORD timeoutMs) {
        if (!handle_) return true;
        if (::WaitForSingleObject(handle_.Get(), timeoutMs) != WAIT_OBJECT_0) return false;
        handle_.Reset();
        return true;
    }

private:
    static DWORD WINAPI Run(void* self) {
        static_cast<Worker*>(self)->body_();
        return 0;
    }
    std::function<void()> body_;
    qv::UniqueHandle handle_;
};

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = kTimeoutMs) {
    const DWORD start = ::GetTickCount();
    while (!condition()) {
        if (::GetTickCount() - start > timeoutMs) return false;
        ::Sleep(1);
    }
    return true;
}

// A manual gate a test opens to let a worker go on.
class Gate {
public:
    Gate() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    void Open() { ::SetEvent(event_.Get()); }
    bool Pass() { return ::WaitForSingleObject(event_.Get(), kTimeoutMs) == WAIT_OBJECT_0; }

private:
    qv::UniqueHandle event_;
};

void ExpectIdle(CReadWriteLock& lock) {
    CReadWriteLock::Snapshot s = lock.Inspect();
    EXPECT_EQ(s.writers, 0);
    EXPECT_EQ(s.readers, 0);
    EXPECT_EQ(s.waitingReaders, 0);
    EXPECT_EQ(s.holders, 0u);
    EXPECT_FALSE(s.writerEvent);
    EXPECT_FALSE(s.readerEvent);
}

bool WriterWaits(CReadWriteLock& lock, int32_t writers) {
    return WaitUntil([&] {
        auto s = lock.Inspect();
        return s.writers == writers && s.writerEvent;
    });
}

bool ReadersWait(CReadWriteLock& lock, int32_t waiting) {
    return WaitUntil([&] {
        auto s = lock.Inspect();
        return s.waitingReaders == waiting && s.readerEvent;
    });
}

// Gives a thread that ought to stay blocked a chance to run past its wait if the lock were wrong.
void Settle() { ::Sleep(50); }

}  // namespace

TEST(ReadWriteLock, NestedHoldsOnOneThreadUnwindToNothing) {
    enum Op { S, X, RS, RX };
    struct Case {
        const char* name;
        std::vector<Op> ops;
    };
    const Case cases[] = {
        {"shared twice, exclusive, reverse", {S, S, X, RX, RS, RS}},
        {"shared, exclusive, shared released first", {S, X, RS, RX}},
        {"exclusive, shared, exclusive released first", {X, S, RX, RS}},
        {"exclusive nested, shared inside", {X, X, S, RS, RX, RX}},
        {"upgrade, downgrade, upgrade again", {S, X, RX, X, RX, RS}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CReadWriteLock lock;
        for (Op op : c.ops) {
            switch (op) {
                case S: lock.AcquireShared(); break;
                case X: lock.AcquireExclusive(); break;
                case RS: lock.ReleaseShared(); break;
                case RX: lock.ReleaseExclusive(); break;
            }
            auto s = lock.Inspect();
            EXPECT_LE(s.writers + s.readers, 1);  // one thread counts once
            EXPECT_FALSE(s.writerEvent);
            EXPECT_FALSE(s.readerEvent);
        }
        ExpectIdle(lock);
    }
}

TEST(ReadWriteLock, CountsWhileNested) {
    CReadWriteLock lock;
    lock.AcquireShared();
    lock.AcquireShared();
    auto s = lock.Inspect();
    EXPECT_EQ(s.readers, 1);
    EXPECT_EQ(s.holders, 1u);
    lock.AcquireExclusive();  // the only reader: upgrades at once
    s = lock.Inspect();
    EXPECT_EQ(s.readers, 0);
    EXPECT_EQ(s.writers, 1);
    lock.ReleaseExclusive();  // back to a plain reader
    s = lock.Inspect();
    EXPECT_EQ(s.readers, 1);
    EXPECT_EQ(s.writers, 0);
    EXPECT_EQ(s.holders, 1u);
    lock.ReleaseShared();
    lock.ReleaseShared();
    ExpectIdle(lock);
}

// The holds that the acquire calls return: counted while they live, released at scope end, by an
// early Unlock, or when an exception leaves the scope, and only once when moved.
TEST(ReadWriteLock, ScopedHoldsReleaseOnEveryPath) {
    CReadWriteLock lock;
    {
        auto shared = lock.LockShared();
        EXPECT_EQ(lock.Inspect().readers, 1);
        auto exclusive = lock.LockExclusive();  // upgrade while the shared hold lives
        EXPECT_EQ(lock.Inspect().writers, 1);
    }
    ExpectIdle(lock);
    try {
        auto hold = lock.LockExclusive();
        throw 1;
    } catch (int) {
    }
    ExpectIdle(lock);
    {
        auto first = lock.LockShared();
        auto second = std::move(first);
        first.Unlock();  // spent: changes nothing
        EXPECT_EQ(lock.Inspect().readers, 1);
        second.Unlock();
        ExpectIdle(lock);
    }
    ExpectIdle(lock);
}

TEST(ReadWriteLock, UnmatchedReleaseChangesNothing) {
    CReadWriteLock lock;
    lock.ReleaseShared();
    lock.ReleaseExclusive();
    ExpectIdle(lock);
    lock.AcquireShared();
    lock.ReleaseExclusive();  // holds shared only
    auto s = lock.Inspect();
    EXPECT_EQ(s.readers, 1);
    EXPECT_EQ(s.writers, 0);
    lock.ReleaseShared();
    ExpectIdle(lock);
}

// One reader inside; a writer waits; a reader arriving after the writer waits too. The first reader's
// release lets the writer in, and the writer's release lets the second reader in.
TEST(ReadWriteLock, WriterWaitsForReaderAndPrecedesLaterReader) {
    CReadWriteLock lock;
    std::atomic<int> writerIn{0}, readerIn{0}, readerSawWriter{0};
    Gate writerMayLeave;

    lock.AcquireShared();
    Worker writer([&] {
        lock.AcquireExclusive();
        writerIn = 1;
        writerMayLeave.Pass();
        writerIn = 2;
        lock.ReleaseExclusive();
    });
    ASSERT_TRUE(WriterWaits(lock, 1));
    Settle();
    EXPECT_EQ(writerIn.load(), 0);

    Worker reader([&] {
        lock.AcquireShared();
        readerIn = 1;
        readerSawWriter = writerIn.load();
        lock.ReleaseShared();
    });
    ASSERT_TRUE(ReadersWait(lock, 1));
    Settle();
    EXPECT_EQ(readerIn.load(), 0);

    lock.ReleaseShared();
    ASSERT_TRUE(WaitUntil([&] { return writerIn.load() == 1; }));
    Settle();
    EXPECT_EQ(readerIn.load(), 0);
    auto s = lock.Inspect();
    EXPECT_EQ(s.readers, 0);
    EXPECT_EQ(s.waitingReaders, 1);

    writerMayLeave.Open();
    ASSERT_TRUE(writer.Join(kTimeoutMs));
    ASSERT_TRUE(reader.Join(kTimeoutMs));
    EXPECT_EQ(readerIn.load(), 1);
    EXPECT_EQ(readerSawWriter.load(), 2);
    ExpectIdle(lock);
}

// A second writer waits until the first leaves; a reader waiting meanwhile stays out until both are done.
TEST(ReadWriteLock, WritersOneAtATimeAndReadersAfterThem) {
    CReadWriteLock lock;
    std::atomic<int> secondIn{0}, readerIn{0}, readerSawSecond{0};
    Gate secondMayLeave;

    lock.AcquireExclusive();
    Worker second([&] {
        lock.AcquireExclusive();
        secondIn = 1;
        secondMayLeave.Pass();
        secondIn = 2;
        lock.ReleaseExclusive();
    });
    ASSERT_TRUE(WriterWaits(lock, 2));
    Worker reader([&] {
        lock.AcquireShared();
        readerIn = 1;
        readerSawSecond = secondIn.load();
        lock.ReleaseShared();
    });
    ASSERT_TRUE(ReadersWait(lock, 1));
    Settle();
    EXPECT_EQ(secondIn.load(), 0);
    EXPECT_EQ(readerIn.load(), 0);

    lock.ReleaseExclusive();
    ASSERT_TRUE(WaitUntil([&] { return secondIn.load() == 1; }));
    Settle();
    EXPECT_EQ(readerIn.load(), 0);  // the reader event was not set by the first writer's release
    auto s = lock.Inspect();
    EXPECT_EQ(s.writers, 1);
    EXPECT_EQ(s.waitingReaders, 1);

    secondMayLeave.Open();
    ASSERT_TRUE(second.Join(kTimeoutMs));
    ASSERT_TRUE(reader.Join(kTimeoutMs));
    EXPECT_EQ(readerSawSecond.load(), 2);
    ExpectIdle(lock);
}

// The only reader upgrades at once; readers arriving meanwhile wait, and are let in by the downgrade.
TEST(ReadWriteLock, UpgradeAloneThenDowngradeLetsReadersIn) {
    CReadWriteLock lock;
    std::atomic<int> stage{0}, readersIn{0};
    Gate mayDowngrade, mayLeave;

    Worker owner([&] {
        lock.AcquireShared();
        lock.AcquireExclusive();
        stage = 1;
        mayDowngrade.Pass();
        lock.ReleaseExclusive();
        stage = 2;
        mayLeave.Pass();
        lock.ReleaseShared();
    });
    ASSERT_TRUE(WaitUntil([&] { return stage.load() == 1; }));
    EXPECT_EQ(lock.Inspect().writers, 1);

    std::vector<std::unique_ptr<Worker>> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(std::make_unique<Worker>([&] {
            lock.AcquireShared();
            ++readersIn;
            lock.ReleaseShared();
        }));
    }
    ASSERT_TRUE(ReadersWait(lock, 3));
    Settle();
    EXPECT_EQ(readersIn.load(), 0);

    mayDowngrade.Open();
    for (auto& r : readers) ASSERT_TRUE(r->Join(kTimeoutMs));  // in while the owner still reads
    EXPECT_EQ(readersIn.load(), 3);
    ASSERT_TRUE(WaitUntil([&] { return stage.load() == 2; }));
    auto s = lock.Inspect();
    EXPECT_EQ(s.readers, 1);
    EXPECT_EQ(s.writers, 0);
    EXPECT_EQ(s.holders, 1u);
    EXPECT_FALSE(s.readerEvent);

    mayLeave.Open();
    ASSERT_TRUE(owner.Join(kTimeoutMs));
    ExpectIdle(lock);
}

// An upgrade waits until the other readers have left; a reader that already holds the lock may still nest
// while a writer waits.
TEST(ReadWriteLock, UpgradeWaitsForOtherReadersWhoMayStillNest) {
    CReadWriteLock lock;
    std::atomic<int> upgraded{0}, nested{0};
    Gate otherMayNest, otherMayLeave;

    Worker other([&] {
        lock.AcquireShared();
        otherMayNest.Pass();
        lock.AcquireShared();
        nested = 1;
        otherMayLeave.Pass();
        lock.ReleaseShared();
        lock.ReleaseShared();
    });
    ASSERT_TRUE(WaitUntil([&] { return lock.Inspect().readers == 1; }));

    Worker upgrader([&] {
        lock.AcquireShared();
        lock.AcquireExclusive();
        upgraded = 1;
        lock.ReleaseExclusive();
        lock.ReleaseShared();
    });
    ASSERT_TRUE(WriterWaits(lock, 1));
    otherMayNest.Open();
    ASSERT_TRUE(WaitUntil([&] { return nested.load() == 1; }));
    Settle();
    EXPECT_EQ(upgraded.load(), 0);

    otherMayLeave.Open();
    ASSERT_TRUE(other.Join(kTimeoutMs));
    ASSERT_TRUE(upgrader.Join(kTimeoutMs));
    EXPECT_EQ(upgraded.load(), 1);
    ExpectIdle(lock);
}

// A writer that downgrades while another writer waits stays a reader; the waiting writer gets in only
// when that reader leaves, and readers arriving meanwhile wait behind it.
TEST(ReadWriteLock, DowngradeKeepsWaitingWriterOutUntilReadersDrain) {
    CReadWriteLock lock;
    std::atomic<int> writerIn{0}, readerIn{0}, readerSawWriter{0};

    lock.AcquireExclusive();
    lock.AcquireShared();
    Worker writer([&] {
        lock.AcquireExclusive();
        writerIn = 1;
        Settle();
        writerIn = 2;
        lock.ReleaseExclusive();
    });
    ASSERT_TRUE(WriterWaits(lock, 2));
    lock.ReleaseExclusive();
    auto s = lock.Inspect();
    EXPECT_EQ(s.readers, 1);
    EXPECT_EQ(s.writers, 1);
    Worker reader([&] {
        lock.AcquireShared();
        readerIn = 1;
        readerSawWriter = writerIn.load();
        lock.ReleaseShared();
    });
    ASSERT_TRUE(ReadersWait(lock, 1));
    Settle();
    EXPECT_EQ(writerIn.load(), 0);
    EXPECT_EQ(readerIn.load(), 0);

    lock.ReleaseShared();
    ASSERT_TRUE(writer.Join(kTimeoutMs));
    ASSERT_TRUE(reader.Join(kTimeoutMs));
    EXPECT_EQ(readerSawWriter.load(), 2);
    ExpectIdle(lock);
}

// Many threads mixing shared, nested, exclusive, upgrade and downgrade holds for a bounded time. Inside
// every hold the counters show whether a writer ever shared the lock with anybody.
TEST(ReadWriteLock, StressNoWriterOverlapsNoDeadlockNoEventLeft) {
    constexpr int kThreads = 12;
    constexpr int kIterations = 4000;
    constexpr DWORD kRunMs = 3000;
    constexpr DWORD kGenerousMs = 60000;

    CReadWriteLock lock;
    std::atomic<int> readersInside{0}, writersInside{0}, violations{0};
    std::atomic<long> exclusiveHolds{0}, sharedHolds{0};
    std::atomic<bool> sawWriterEvent{false}, sawReaderEvent{false}, stop{false};
    const DWORD deadline = ::GetTickCount() + kRunMs;

    auto spin = [] {
        volatile unsigned sink = 0;
        for (unsigned i = 0; i < 50; ++i) sink = sink + i;
    };
    auto readBody = [&] {
        ++readersInside;
        if (writersInside.load() != 0) ++violations;
        spin();
        if (writersInside.load() != 0) ++violations;
        --readersInside;
        ++sharedHolds;
    };
    auto writeBody = [&] {
        if (++writersInside != 1 || readersInside.load() != 0) ++violations;
        spin();
        if (writersInside.load() != 1 || readersInside.load() != 0) ++violations;
        --writersInside;
        ++exclusiveHolds;
    };
    auto run = [&](int index) {
        unsigned seed = 2654435761u * static_cast<unsigned>(index + 1);
        for (int i = 0; i < kIterations && static_cast<LONG>(::GetTickCount() - deadline) < 0; ++i) {
            seed = seed * 1103515245u + 12345u;
            unsigned choice = (seed >> 16) % 10;
            // Only thread 0 upgrades: two threads upgrading at once wait for each other by design.
            if (index == 0 && choice == 9) choice = 10;
            switch (choice) {
                case 0: case 1: case 2: case 3:
                    lock.AcquireShared();
                    readBody();
                    lock.ReleaseShared();
                    break;
                case 4: case 5:  // nested shared
                    lock.AcquireShared();
                    lock.AcquireShared();
                    readBody();
                    lock.ReleaseShared();
                    readBody();
                    lock.ReleaseShared();
                    break;
                case 6: case 7:  // exclusive, nested on 7
                    lock.AcquireExclusive();
                    if (choice == 7) lock.AcquireExclusive();
                    writeBody();
                    if (choice == 7) lock.ReleaseExclusive();
                    lock.ReleaseExclusive();
                    break;
                case 8: case 9:  // exclusive with shared inside; 8 downgrades, 9 releases shared first
                    lock.AcquireExclusive();
                    lock.AcquireShared();
                    writeBody();
                    if (choice == 8) {
                        lock.ReleaseExclusive();
                        readBody();
                        lock.ReleaseShared();
                    } else {
                        lock.ReleaseShared();
                        lock.ReleaseExclusive();
                    }
                    break;
                default:  // upgrade and back
                    lock.AcquireShared();
                    readBody();
                    lock.AcquireExclusive();
                    writeBody();
                    lock.ReleaseExclusive();
                    readBody();
                    lock.ReleaseShared();
                    break;
            }
        }
    };

    {
        // Watches the events come and go while the threads run.
        Worker watcher([&] {
            while (!stop.load()) {
                auto s = lock.Inspect();
                if (s.writerEvent) sawWriterEvent = true;
                if (s.readerEvent) sawReaderEvent = true;
                ::Sleep(0);
            }
        });
        std::vector<std::unique_ptr<Worker>> workers;
        for (int i = 0; i < kThreads; ++i) workers.push_back(std::make_unique<Worker>([&run, i] { run(i); }));
        const DWORD start = ::GetTickCount();
        for (auto& w : workers) {
            DWORD spent = ::GetTickCount() - start;
            ASSERT_TRUE(w->Join(spent < kGenerousMs ? kGenerousMs - spent : 0)) << "deadlock";
        }
        stop = true;
    }

    EXPECT_EQ(violations.load(), 0);
    EXPECT_GT(exclusiveHolds.load(), 0);
    EXPECT_GT(sharedHolds.load(), 0);
    ExpectIdle(lock);
    std::printf("holds: %ld exclusive, %ld shared; events seen: writer %d, reader %d\n", exclusiveHolds.load(),
                sharedHolds.load(), sawWriterEvent.load() ? 1 : 0, sawReaderEvent.load() ? 1 : 0);
}

// Handle values the process has open, found by asking about each candidate value.
size_t CountOpenHandles() {
    size_t count = 0;
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

// Every event the lock made while threads waited is closed again, not just forgotten.
TEST(ReadWriteLock, WaitsLeaveNoHandleBehind) {
    CReadWriteLock lock;
    auto round = [&] {
        lock.AcquireExclusive();
        Worker writer([&] {
            lock.AcquireExclusive();
            lock.ReleaseExclusive();
        });
        Worker reader([&] {
            lock.AcquireShared();
            lock.ReleaseShared();
        });
        ASSERT_TRUE(WriterWaits(lock, 2));
        ASSERT_TRUE(ReadersWait(lock, 1));
        lock.ReleaseExclusive();
        ASSERT_TRUE(writer.Join(kTimeoutMs));
        ASSERT_TRUE(reader.Join(kTimeoutMs));
        ExpectIdle(lock);
    };
    round();  // lets the system settle whatever it keeps for itself after a first thread
    const size_t before = CountOpenHandles();
    ASSERT_GT(before, 0u);
    for (int i = 0; i < 10; ++i) round();
    // The system may hold handles of its own for a moment under load; a leak of the lock never goes away.
    size_t after = CountOpenHandles();
    for (int wait = 0; wait < 40 && after > before; ++wait) {
        ::Sleep(50);
        after = CountOpenHandles();
    }
    EXPECT_LE(after, before);
}
