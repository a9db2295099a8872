// Cost of a traced member of the serial binding with the trace off, against a
// direct call of the entry point, over a million calls to the simulated driver.
#include "readerkit/reader/ACR120Dll.h"
#include "readerkit/reader/ACR120UDll.h"
#include "readerkit/readerkit.h"

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

template <class Call> double Seconds(int calls, Call call) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        call();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main() {
    const int calls = 1000000;
    CACR120Dll serial;
    if (!serial.Load(GetModuleHandleW(nullptr))) {
        std::printf("cannot load ACR120.dll beside the benchmark\n");
        return 1;
    }
    HMODULE library = GetModuleHandleW(L"ACR120.dll");
    auto direct = reinterpret_cast<acr120::CloseFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "ACR120_Close")));
    auto clearJournal = reinterpret_cast<void(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(library, "Sim_ClearJournal")));

    // Alternate the two so both see the same machine state; the journal is
    // cleared between rounds so it does not grow without bound.
    double directTime = 0, tracedTime = 0;
    for (int round = 0; round < 10; ++round) {
        directTime += Seconds(calls / 10, [&] { direct(5); });
        clearJournal();
        tracedTime += Seconds(calls / 10, [&] { serial.ACR120_Close(5); });
        clearJournal();
    }
    std::printf("%d calls of ACR120_Close\n", calls);
    std::printf("direct entry point : %.1f ns per call\n", directTime * 1e9 / calls);
    std::printf("traced member, off : %.1f ns per call\n", tracedTime * 1e9 / calls);
    std::printf("ratio              : %.3f (target: at most 1.05)\n", tracedTime / directTime);
    return 0;
}
