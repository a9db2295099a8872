// The card monitor's costs: heap allocations per poll, time from a card put on
// the simulated reader to the arrival message, and CPU time of idle watching;
// then the arrival time on a PC/SC reader of the simulated smart card
// service, whose monitor waits for the service's events instead of polling.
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

const DWORD kPollInterval = 500;

// From putting the card on the port's reader to the arrival message, 20
// times, sorted.
std::vector<double> ArrivalLatencies(CSimControl& sim, const wchar_t* port) {
    std::vector<double> latencies;
    for (int trial = 0; trial < 20; ++trial) {
        g_events.clear();
        Sleep(DWORD(37 * trial % kPollInterval)); // spread the put over the poll interval
        const auto put = Clock::now();
        sim.PutCard(port, L"bench");
        Pump(3000, 1);
        if (!g_events.empty()) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(g_events.front().second - put).count());
        }
        sim.TakeCard(port, nullptr);
        g_events.clear();
        Pump(3000, 1);
    }
    std::sort(latencies.begin(), latencies.end());
    return latencies;
}

double Median(const std::vector<double>& sorted) {
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
}

double Largest(const std::vector<double>& sorted) {
    return sorted.empty() ? 0 : sorted.back();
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

    // The reader binds the drivers when a port is connected; the bench holds
    // them from the start, for their controls.
    const HMODULE usbDriver = LoadLibraryW(L"ACR120U.dll");
    CACR120Base reader;
    CSimControl sim(usbDriver);
    if (!sim.IsComplete()) {
        std::printf("the simulated drivers are not beside the benchmark\n");
        return 1;
    }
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

    const std::vector<double> latencies = ArrivalLatencies(sim, L"USB1");
    std::printf("idle watching, 10 s: %zu polls\n", polls);
    std::printf("heap allocations per poll (kit side): %.2f (target 0)\n",
                polls ? double(allocations) / double(polls) : -1.0);
    std::printf("arrival latency over %zu trials: median %.0f ms, max %.0f ms "
                "(target: at most one interval plus one poll)\n",
                latencies.size(), Median(latencies), Largest(latencies));
    std::printf("CPU time of idle watching: %.3f s per minute (whole process)\n", cpuSeconds * 6.0);
    reader.Disconnect();

    // The same card on a PC/SC reader of the simulated service.
    const wchar_t kPcscPort[] = L"PCSC:ReaderSim Contactless 0";
    const HMODULE service = LoadLibraryW(L"winscard.dll");
    CSimControl pcsc(service);
    if (service == nullptr || !pcsc.IsComplete() || !pcsc.SetReader(kPcscPort, TRUE)) {
        std::printf("PC/SC: the simulated service's winscard.dll is not beside this program\n");
        DestroyWindow(window);
        return 1;
    }
    pcsc.TakeCard(kPcscPort, nullptr);
    reader.SetPort(kPcscPort);
    reader.Connect();
    reader.StartMonitor(window, kMessage);
    Pump(300);
    const double pcscCpuBefore = ProcessCpuSeconds();
    Pump(10000, SIZE_MAX, 1000);
    const double pcscCpuSeconds = ProcessCpuSeconds() - pcscCpuBefore;
    const std::vector<double> pcscLatencies = ArrivalLatencies(pcsc, kPcscPort);
    std::printf("PC/SC arrival latency over %zu trials: median %.0f ms, max %.0f ms "
                "(the ACR120 monitor's poll bound: %lu ms)\n",
                pcscLatencies.size(), Median(pcscLatencies), Largest(pcscLatencies),
                static_cast<unsigned long>(kPollInterval));
    std::printf("PC/SC CPU time of idle watching: %.3f s per minute (whole process, with the "
                "simulated service's own wait)\n",
                pcscCpuSeconds * 6.0);
    reader.Disconnect();
    DestroyWindow(window);
    FreeLibrary(service);
    return 0;
}
