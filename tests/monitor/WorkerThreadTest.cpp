// The worker thread base on its own.
#include "support/Wait.h"

#include "readerkit/readerkit.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Waits for the stop event, or returns at once, or ignores the event.
class CTestThread : public CMyThread2 {
public:
    enum class Body { WaitForStop, ReturnAtOnce, IgnoreStop };
    explicit CTestThread(Body body) : m_body(body) {}
    ~CTestThread() override { Stop(5000); }

    DWORD Run() override {
        ++runs;
        switch (m_body) {
        case Body::WaitForStop:
            WaitForSingleObject(StopEvent(), INFINITE);
            return 7;
        case Body::ReturnAtOnce:
            return 3;
        default:
            Sleep(60000);
            return 0;
        }
    }

    // A second handle to the running thread, to read its exit code later.
    HANDLE DuplicateThread() const {
        HANDLE copy = nullptr;
        DuplicateHandle(GetCurrentProcess(), m_hThread.Get(), GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        return copy;
    }
    bool HoldsHandles() const { return m_hThread && m_hStopEvent; }
    bool HoldsNoHandle() const { return !m_hThread && !m_hStopEvent; }

    std::atomic<int> runs{0};

private:
    Body m_body;
};

DWORD ExitCodeAfterStop(CTestThread& thread, DWORD limit) {
    HANDLE copy = thread.DuplicateThread();
    thread.Stop(limit);
    DWORD code = 0;
    GetExitCodeThread(copy, &code);
    CloseHandle(copy);
    return code;
}

TEST(WorkerThread, SecondStartFailsWith1056AndKeepsTheFirst) {
    CTestThread thread(CTestThread::Body::WaitForStop);
    EXPECT_TRUE(thread.Start(0, 0));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_FALSE(thread.Start(0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_ALREADY_RUNNING));
    EXPECT_EQ(ExitCodeAfterStop(thread, 5000), 7u) << "the first thread ended normally";
    EXPECT_FALSE(thread.WasTerminated());
    EXPECT_EQ(thread.runs, 1);
    EXPECT_TRUE(thread.HoldsNoHandle());
}

TEST(WorkerThread, StopOnAnIdleObjectDoesNothing) {
    CTestThread thread(CTestThread::Body::WaitForStop);
    thread.Stop(0);
    EXPECT_TRUE(thread.HoldsNoHandle());
}

TEST(WorkerThread, StopWithLimitZeroTerminates) {
    CTestThread thread(CTestThread::Body::IgnoreStop);
    ASSERT_TRUE(thread.Start(0, 0));
    // Terminated while it still starts, the thread would leave the loader's
    // lock held, and no thread could start or end in this process again.
    ASSERT_TRUE(WaitUntil([&] { return thread.runs == 1; }, 10000));
    EXPECT_EQ(ExitCodeAfterStop(thread, 0), 0xFFFFFFFFu);
    EXPECT_TRUE(thread.HoldsNoHandle());
    EXPECT_TRUE(thread.WasTerminated());
    thread.Stop(0);
    EXPECT_FALSE(thread.WasTerminated()) << "it tells of the last Stop only";
}

TEST(WorkerThread, RunEndedOnItsOwnStillNeedsStop) {
    CTestThread thread(CTestThread::Body::ReturnAtOnce);
    ASSERT_TRUE(thread.Start(0, 0));
    HANDLE running = thread.DuplicateThread();
    ASSERT_EQ(WaitForSingleObject(running, 5000), WAIT_OBJECT_0) << "the body returned";
    CloseHandle(running);
    EXPECT_TRUE(thread.HoldsHandles());
    EXPECT_FALSE(thread.Start(0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_ALREADY_RUNNING));
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(ExitCodeAfterStop(thread, 60000), 3u);
    EXPECT_LT(GetTickCount64() - before, 1000u) << "the wait succeeds at once";
}

TEST(WorkerThread, RestartsWithAFreshStopEvent) {
    CTestThread thread(CTestThread::Body::WaitForStop);
    ASSERT_TRUE(thread.Start(0, 0));
    thread.Stop(5000);
    ASSERT_TRUE(thread.Start(0, 0));
    HANDLE copy = thread.DuplicateThread();
    // A reused, already signalled event would end the new thread at once.
    EXPECT_EQ(WaitForSingleObject(copy, 300), DWORD(WAIT_TIMEOUT));
    thread.Stop(5000);
    EXPECT_EQ(WaitForSingleObject(copy, 0), DWORD(WAIT_OBJECT_0));
    CloseHandle(copy);
    EXPECT_EQ(thread.runs, 2);
}

} // namespace
