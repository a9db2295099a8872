// The DLL's side of the simulator: its one instance, made at first use and
// ended with the DLL, and the bracket of every entry point call.
#include "readersim/Simulator.h"

#include "readersim/ThisModule.h"

#include <cstdio>
#include <new>

namespace readersim {

namespace {

INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;
Simulator* g_simulator = nullptr;

BOOL CALLBACK CreateSimulator(PINIT_ONCE, PVOID, PVOID*) {
    try {
        g_simulator = new Simulator(THIS_BUS, ThisModule());
    } catch (...) {
        g_simulator = nullptr;
    }
    return TRUE;
}

// Ends the simulator when the DLL is unloaded.
struct SimulatorOwner {
    ~SimulatorOwner() { delete g_simulator; }
} g_owner;

} // namespace

Simulator& Sim() {
    InitOnceExecuteOnce(&g_once, &CreateSimulator, nullptr, nullptr);
    if (g_simulator == nullptr) {
        throw std::bad_alloc();
    }
    return *g_simulator;
}

std::string Hex(const BYTE* bytes, int count) {
    if (bytes == nullptr) {
        return "null";
    }
    std::string text;
    char digits[3];
    for (int i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

std::string Args(std::initializer_list<long long> values) {
    std::string text;
    for (long long value : values) {
        text += ' ' + std::to_string(value);
    }
    return text;
}

CallScope::CallScope(const char* entry, std::string arguments)
    : m_entry(entry), m_arguments(std::move(arguments)),
      m_injected(Sim().EnterCall(entry, m_injectedResult, m_failInside, m_leaveAfterEffect)) {}

CallScope::~CallScope() {
    std::string line;
    try {
        line = std::string(m_entry) + m_arguments + " = " + std::to_string(m_result);
    } catch (...) {
    }
    Sim().LeaveCall(line);
}

} // namespace readersim
