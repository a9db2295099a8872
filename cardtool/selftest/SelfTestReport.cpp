#include "cardtool/selftest/SelfTestReport.h"

#include "cardtool/FailureText.h"
#include "cardtool/ToolError.h"
#include "cardtool/commands/CommandSupport.h"
#include "tools/Utf8.h"

#include <algorithm>

namespace {

// A value never holds the separators of the format.
std::string Clean(std::string value) {
    std::replace_if(
        value.begin(), value.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; },
        ' ');
    return value;
}

std::string Guards(BYTE slots) {
    std::string text;
    for (int slot = 0; slot < 8; ++slot) {
        if (slots & (1u << slot)) {
            text += (text.empty() ? "slot" : ",slot") + std::to_string(slot);
        }
    }
    return text.empty() ? "none" : text;
}

std::string Join(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) {
        text += (text.empty() ? "" : ",") + value;
    }
    return text;
}

std::string Hex4(WORD value) {
    char text[8];
    snprintf(text, sizeof text, "%04X", unsigned(value));
    return text;
}

} // namespace

std::string ReportText(const std::wstring& text) {
    return WideToUtf8(text);
}

CSelfTestReport::CSelfTestReport(const std::wstring& path)
    // Never over a report that is there: it may be the only word of an
    // earlier run on how to put a card back.
    : m_path(path), m_file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (!m_file) {
        const DWORD error = GetLastError();
        throw CToolError(L"cannot write the report " + path + L": " +
                         DescribeFileError(path, error));
    }
}

void CSelfTestReport::WriteLine(const std::string& line) noexcept {
    const std::string text = line + "\r\n";
    DWORD written = 0;
    if (!WriteFile(m_file.Get(), text.data(), DWORD(text.size()), &written, nullptr) ||
        written != text.size()) {
        m_failed = true;
    }
}

void CSelfTestReport::Record(const char* name, const std::vector<CReportField>& fields) {
    std::string line = name;
    for (const CReportField& field : fields) {
        line += std::string("\t") + field.name + "=" + Clean(field.value);
    }
    CScopedLock lock(m_lock);
    WriteLine(line);
}

void CSelfTestReport::Comment(const std::wstring& text) {
    CScopedLock lock(m_lock);
    WriteLine("# " + Clean(ReportText(text)));
}

void CSelfTestReport::BeginStep(int n, const std::string& name, const std::wstring& text) {
    {
        CScopedLock lock(m_lock);
        m_step = n;
    }
    Record("step", {{"n", std::to_string(n)}, {"name", name}, {"text", ReportText(text)}});
}

void CSelfTestReport::OnDriverCall(const CDriverCall& call) noexcept {
    try {
        CScopedLock lock(m_lock);
        std::string line =
            "call\tn=" + std::to_string(++m_calls) + "\tstep=" + std::to_string(m_step) +
            "\tentry=" + Clean(call.entry) + "\targs=" + Clean(Join(call.arguments)) +
            "\tresult=" + std::to_string(call.result) + "\tus=" + std::to_string(call.microseconds);
        if (call.hasStatusWord) {
            line += "\tsw=" + Hex4(call.statusWord);
        }
        for (const CDriverCallOutput& output : call.returned) {
            line += "\tout." + Clean(output.name) + "=" + Clean(output.text);
        }
        if (call.stackMeasured) {
            line += "\tstack.declared=" + std::to_string(call.stackBytesDeclared) +
                    "\tstack.removed=" + std::to_string(call.stackBytesRemoved) +
                    "\tstack.guards=" + Guards(call.guardSlotsWritten);
            auto abi = std::find_if(m_abi.begin(), m_abi.end(),
                                    [&](const auto& each) { return each.first == call.entry; });
            if (abi == m_abi.end()) {
                m_abi.push_back({call.entry, CAbi()});
                abi = m_abi.end() - 1;
                abi->second.declared = call.stackBytesDeclared;
                abi->second.removed = call.stackBytesRemoved;
                abi->second.guards = call.guardSlotsWritten;
            } else if (abi->second.removed != call.stackBytesRemoved ||
                       abi->second.guards != call.guardSlotsWritten) {
                abi->second.varies = true;
            }
            ++abi->second.calls;
        }
        WriteLine(line);
    } catch (...) {
        m_failed = true;
    }
}

std::vector<std::wstring> CSelfTestReport::RecordAbi() {
    std::vector<std::wstring> differences;
    std::vector<std::pair<std::string, CAbi>> abi;
    {
        CScopedLock lock(m_lock);
        abi = m_abi;
    }
    for (const auto& each : abi) {
        const CAbi& measured = each.second;
        const bool asAssumed =
            !measured.varies && measured.guards == 0 && measured.removed == LONG(measured.declared);
        Record("abi", {{"entry", each.first},
                       {"calls", std::to_string(measured.calls)},
                       {"declared", std::to_string(measured.declared)},
                       {"removed", measured.varies ? "varies" : std::to_string(measured.removed)},
                       {"guards", measured.varies ? "varies" : Guards(measured.guards)},
                       {"verdict", asAssumed ? "as-assumed" : "differs"}});
        if (!asAssumed) {
            differences.push_back(
                Utf8ToWide(each.first) + L" took " +
                (measured.varies ? L"varying numbers of bytes"
                                 : std::to_wstring(measured.removed) + L" bytes") +
                L" off the stack where the kit's list has " + std::to_wstring(measured.declared) +
                (measured.guards != 0 ? L", and wrote through a guard slot" : L""));
        }
    }
    return differences;
}
