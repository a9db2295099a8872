// The card monitor's costs: heap allocations per poll, time from a card put on
// the simulated reader to the arrival message, and CPU time of idle watching.
#include "readerkit/readerkit.h"
#include "readersim/SimControl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {
std::atomic<long long> g_allocations{0};
}

void* operator new(size_t size) {
    ++g_allocations;
    if (void* block = std::malloc(size ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, size_t) noexcept {
    std::free(block);
}

namespace {

using Clock = std::chrono::steady_clock;
const UINT kMessage = WM_CARD_EVENT;
std::vector<std::pair<WPARAM, Clock::time_point>> g_events;

LRESULT CALLBACK CollectProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kMessage) {
        g_events.emplace_back(wParam, Clock::now());
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void Pump(DWORD milliseconds, size_t untilEvents = SIZE_MAX, DWORD wakeEvery = 5) {
    const ULONGLONG end = GetTickCount64() + milliseconds;
    while (GetTickCount64() < end && g_events.size() < untilEvents) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, wakeEvery, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
        }
    }
}

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](FILETIME t) {
        return (ULONGLONG(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

} // namespace

int main() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring state = std::wstring(temp) + L"readerkit-monitor-bench";
    SetEnvironmentVariableW(L"READERSIM_HOME", state.c_str());

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = CollectProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"MonitorBench";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowW(L"MonitorBench", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                windowClass.hInstance, nullptr);

    CACR120Base reader;
    CSimControl sim(GetModuleHandleW(L"ACR120U.dll"));
    sim.Reset();
    const BYTE uid[4] = {0x12, 0x34, 0x56, 0x78};
    sim.CreateCard(L"bench", 1, uid);
    sim.TakeCard(L"USB1", nullptr);
    reader.SetPort(L"USB1");
    reader.Connect();

    // Allocations while polling an idle field.
    reader.StartMonitor(window, kMessage);
    Pump(300);
    sim.ClearJournal();
    const long long before = g_allocations;
    const double cpuBefore = ProcessCpuSeconds();
    Pump(10000, SIZE_MAX, 1000); // this thread sleeps: the CPU time is the monitor's
    const double cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    const long long allocations = g_allocations - before;
    const size_t polls = sim.Calls("ACR120_ListTags").size();

    // Latency from putting the card to the arrival message.
    std::vector<double> latencies;
    for (int trial = 0; trial < 20; ++trial) {
        g_events.clear();
        Sleep(DWORD(37 * trial % 500)); // spread the put over the poll interval
        const auto put = Clock::now();
        sim.PutCard(L"USB1", L"bench");
        Pump(3000, 1);
        if (!g_events.empty()) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(g_events.front().second - put).count());
        }
        sim.TakeCard(L"USB1", nullptr);
        g_events.clear();
        Pump(3000, 1);
    }
    std::sort(latencies.begin(), latencies.end());

    std::printf("idle watching, 10 s: %zu polls\n", polls);
    std::printf("heap allocations per poll (kit side): %.2f (target 0)\n",
                polls ? double(allocations) / double(polls) : -1.0);
    std::printf("arrival latency over %zu trials: median %.0f ms, max %.0f ms "
                "(target: at most one interval plus one poll)\n",
                latencies.size(), latencies.empty() ? 0 : latencies[latencies.size() / 2],
                latencies.empty() ? 0 : latencies.back());
    std::printf("CPU time of idle watching: %.3f s per minute (whole process)\n", cpuSeconds * 6.0);
    reader.Disconnect();
    DestroyWindow(window);
    return 0;
}
