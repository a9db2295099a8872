// A driver call log that keeps every call it is told, for tests that check
// what the kit asked a driver and what it heard back.
#pragma once

#include "readerkit/readerkit.h"

#include <mutex>
#include <string>
#include <vector>

class CCallRecorder : public IDriverCallLog {
public:
    void OnDriverCall(const CDriverCall& call) noexcept override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back(call);
    }
    std::vector<CDriverCall> Calls() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }
    // The calls of one entry point.
    std::vector<CDriverCall> Calls(const std::string& entry) const {
        std::vector<CDriverCall> calls;
        for (const CDriverCall& call : Calls()) {
            if (call.entry == entry) {
                calls.push_back(call);
            }
        }
        return calls;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<CDriverCall> m_calls;
};

// The text the call returned under the name; empty when it returned none.
inline std::string Returned(const CDriverCall& call, const std::string& name) {
    for (const CDriverCallOutput& output : call.returned) {
        if (output.name == name) {
            return output.text;
        }
    }
    return std::string();
}
