// Loading a key dictionary of the size the common tools ship (about 2,500
// keys in 3,300 lines with comments and duplicates): prints the time of one
// load, the best and the median of 50. And a file of 8 MiB of lines that hold
// no key: the time, the skipped lines named, and the process's peak memory.
#include "cardtool/KeyList.h"
#include "tools/wholefile/WholeFile.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

size_t PeakMemory() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakPagefileUsage;
}

// 8 MiB of one-character lines, none a key, and one key at the end.
void JunkFile(const std::wstring& path) {
    std::string text;
    for (size_t i = 0; i < (size_t(8) << 20) / 2 - 8; ++i) {
        text += "x\n";
    }
    text += "A0A1A2A3A4A5\n";
    if (!WriteWholeFile(path, std::vector<BYTE>(text.begin(), text.end()))) {
        std::printf("cannot write %ls\n", path.c_str());
        return;
    }
    const size_t before = PeakMemory();
    std::vector<CMifareKey> keys;
    CSkippedLines skipped;
    std::wstring why;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const bool read = ReadKeyFile(path, keys, why, skipped);
    const size_t notes = DescribeSkippedLines(path, skipped).size();
    QueryPerformanceCounter(&end);
    std::printf("junk key file: %zu bytes, %zu lines; %s %zu key(s), %zu line(s) skipped in %zu "
                "note(s), in "
                "%.0f ms; peak memory %.1f MiB (%.1f MiB before)\n",
                text.size(), size_t(std::count(text.begin(), text.end(), '\n')),
                read ? "read" : "refused", keys.size(), skipped.count, notes,
                double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart),
                double(PeakMemory()) / 1048576.0, double(before) / 1048576.0);
    DeleteFileW(path.c_str());
}

} // namespace

int main() {
    std::string text = "# a generated dictionary\n";
    for (int i = 0; i < 2500; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "%012llX", 0xB0B000000000ull + unsigned(i) * 104729u);
        text += std::string(key) + (i % 3 == 0 ? "  # a comment after the key\n" : "\n");
        if (i % 4 == 0) {
            text += "# a comment line\n" + std::string(key) + "\n";
        }
    }
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"readerkit-key-bench.dic";
    JunkFile(std::wstring(temp) + L"readerkit-key-bench-junk.dic");
    if (!WriteWholeFile(path, std::vector<BYTE>(text.begin(), text.end()))) {
        std::printf("cannot write %ls\n", path.c_str());
        return 1;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> milliseconds;
    size_t count = 0;
    for (int run = 0; run < 50; ++run) {
        std::vector<CMifareKey> keys;
        CSkippedLines skipped;
        std::wstring why;
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        ReadKeyFile(path, keys, why, skipped);
        QueryPerformanceCounter(&end);
        milliseconds.push_back(double(end.QuadPart - start.QuadPart) * 1000.0 /
                               double(frequency.QuadPart));
        count = keys.size();
    }
    DeleteFileW(path.c_str());
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf("key dictionary: %zu lines, %zu distinct keys; load best %.2f ms, median %.2f ms\n",
                size_t(std::count(text.begin(), text.end(), '\n')), count, milliseconds.front(),
                milliseconds[milliseconds.size() / 2]);
    return 0;
}
