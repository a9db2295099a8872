// The driver call trace of the serial binding.
#include "support/SimFixture.h"

#include "readerkit/reader/ACR120Dll.h"
#include "readerkit/reader/ACR120UDll.h"
#include "readerkit/readerkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <atomic>
#include <regex>
#include <thread>

namespace {

// Gives a pointer in the trace's form: uppercase hex padded with zeros to eight digits, longer
// when a 64-bit address needs it. A null pointer becomes 00000000, as the first expected Login
// line has it.
std::string Address(const void* pointer) {
    char text[24];
    std::snprintf(text, sizeof text, "%08llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
    return text;
}

// The member order matters: Load brings ACR120.dll into the process, and sim then looks up that
// module's handle by its full path. With sim declared before loaded there would be no module to
// find, and SetUp would stop the test.
class TraceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(loaded);
        ASSERT_TRUE(sim.IsComplete());
        sim.Reset();
        tracePath = folder.Path() + L"\\trace.log";
        // The trace creates no folders, so this one has to exist before the first line is written.
        CreateDirectoryW(folder.Path().c_str(), nullptr);
    }

    std::string TraceContent() const {
        std::vector<BYTE> bytes;
        std::string text;
        HANDLE file = CreateFileW(tracePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        // A missing file reads as empty text. Otherwise a single read takes at most 65536 bytes;
        // the thread test's 400 lines of at most 52 bytes stay well below that.
        if (file == INVALID_HANDLE_VALUE) {
            return text;
        }
        char buffer[65536];
        DWORD read = 0;
        ReadFile(file, buffer, sizeof buffer, &read, nullptr);
        CloseHandle(file);
        return std::string(buffer, read);
    }

    // The call texts of the trace, each line's time and thread prefix checked.
    std::vector<std::string> CallTexts() const {
        std::vector<std::string> texts;
        const std::string content = TraceContent();
        const std::regex line("\\[(\\d\\d):(\\d\\d):(\\d\\d)\\]\\[tid=(\\d+)\\] (.*)\r\n");
        for (auto it = std::sregex_iterator(content.begin(), content.end(), line);
             it != std::sregex_iterator(); ++it) {
            EXPECT_LT(std::stoi((*it)[1]), 24);
            // This ties the helper to calls made on the test's own thread; the test with a second
            // thread matches the content itself.
            EXPECT_EQ(std::stoul((*it)[4]), GetCurrentThreadId());
            texts.push_back((*it)[5]);
        }
        size_t total = 0;
        for (const auto& text : texts) {
            // The fixed part of a line is 19 bytes: 10 for the bracketed time, 6 for "[tid=" and
            // "]", 1 space and 2 for the line end. The digits of the thread id come on top. Bytes
            // that no match covered make the sum too small.
            total += text.size() + 19 + std::to_string(GetCurrentThreadId()).size();
        }
        EXPECT_EQ(total, content.size()) << "every byte belongs to a well-formed line";
        return texts;
    }

    SimStateFolder folder;
    CACR120Dll serial;
    bool loaded = serial.Load(GetModuleHandleW(nullptr));
    CSimControl sim{GetModuleHandleW((ExecutableDirectory() + L"ACR120.dll").c_str())};
    std::wstring tracePath;
};

TEST_F(TraceTest, GoldenCallTextsForEveryEntryPoint) {
    const BYTE uid[4] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_TRUE(sim.CreateCard(L"card", 1, uid));
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card"));
    serial.SetTraceFile(tracePath);

    UINT8 count = 0, stations[256] = {}, types[16] = {}, serials[160] = {}, type = 0, value = 0;
    UINT8 selected[10] = {};
    UINT32 haveType = 0, one = 1;
    BYTE key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, data[16] = {};
    ASSERT_EQ(serial.ACR120_Open(0, 0), 0);
    serial.ACR120_GetID(0, &count, stations);
    serial.ACR120_ListTag(0, 1, &count, &haveType, types, serials);
    type = types[0];
    serial.ACR120_MultiTagSelect(0, 1, serials, &one, &type, selected);
    serial.ACR120_WriteMasterKey(0, 1, 31, key);
    // The refused login covers a negative key number and a null key. It leaves the card selected,
    // since the next login succeeds without a new selection.
    serial.ACR120_Login(0, 1, 36, 3, -5, nullptr);
    serial.ACR120_Login(0, 1, 0, 0, 0, key);
    serial.ACR120_Read(0, 1, 1, data);
    serial.ACR120_Write(0, 1, 1, data);
    INT32 amount = 0;
    // WriteValue stores the number that the three value calls after it work on, so it has to
    // precede them.
    serial.ACR120_WriteValue(0, 1, 1, -7);
    serial.ACR120_ReadValue(0, 1, 1, &amount);
    serial.ACR120_Inc(0, 1, 1, 9, &amount);
    serial.ACR120_Dec(0, 1, 1, 2, &amount);
    serial.ACR120_ReadEEPROM(0, 1, 5, &value);
    serial.ACR120_WriteEEPROM(0, 1, 5, 0x46);
    serial.ACR120_Close(0);
    serial.ACR120_Open(1, 0);

    const std::string s = Address(serials), k = Address(key);
    // Tag and count outputs appear as *(address)=value with the value after the call, while keys,
    // block data and amounts appear as a bare address, so no key bytes reach the trace. A serial
    // number is written as ten bytes, 11223344 followed by six zero bytes. EEPROM values are
    // decimal: 0x42 is 66 and 0x46 is 70.
    const std::vector<std::string> expected = {
        "ACR120_Open(0,0) = 0",
        "ACR120_GetID(0,*(" + Address(&count) + ")=1,*(" + Address(stations) + ")=1) = 0",
        "ACR120_ListTag(0,1,*(" + Address(&count) + ")=1,*(" + Address(&haveType) + ")=1,*(" +
            Address(types) + ")=2,*(" + s + ")=11223344000000000000) = 0",
        "ACR120_MultiTagSelect(0,1,*(" + s + ")=11223344000000000000,*(" + Address(&one) +
            ")=1,*(" + Address(&type) + ")=2,*(" + Address(selected) +
            ")=11223344000000000000) = 0",
        "ACR120_WriteMasterKey(0,1,31," + k + ") = 0",
        "ACR120_Login(0,1,36,3,-5,00000000) = -2030",
        "ACR120_Login(0,1,0,0,0," + k + ") = 0",
        "ACR120_Read(0,1,1," + Address(data) + ") = 0",
        "ACR120_Write(0,1,1," + Address(data) + ") = 0",
        "ACR120_WriteValue(0,1,1,-7) = 0",
        "ACR120_ReadValue(0,1,1," + Address(&amount) + ") = 0",
        "ACR120_Inc(0,1,1,9," + Address(&amount) + ") = 0",
        "ACR120_Dec(0,1,1,2," + Address(&amount) + ") = 0",
        "ACR120_ReadEEPROM(0,1,5,*(" + Address(&value) + ")=66) = 0",
        "ACR120_WriteEEPROM(0,1,5,70) = 0",
        "ACR120_Close(0) = 0",
        "ACR120_Open(1,0) = -2000",
    };
    EXPECT_EQ(CallTexts(), expected);
    EXPECT_EQ(amount, 0) << "-7 + 9 - 2, through the stack-restoring calls";
}

TEST_F(TraceTest, NegativeResultsAndLargeValuesInTheirForms) {
    serial.SetTraceFile(tracePath);
    // The injected result stands in for the driver's answer, so neither an open port nor a card is
    // needed. -32768 and 32767 are the ends of the 16-bit range, and 200 and 255 would turn
    // negative if printed as signed bytes.
    sim.InjectResult("ACR120_Open", -3000, FALSE);
    serial.ACR120_Open(-1, -2);
    sim.InjectResult("ACR120_Read", 32767, FALSE);
    BYTE data[16];
    serial.ACR120_Read(-32768, 255, 200, data);
    const auto texts = CallTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "ACR120_Open(-1,-2) = -3000");
    EXPECT_EQ(texts[1], "ACR120_Read(-32768,255,200," + Address(data) + ") = 32767");
}

TEST_F(TraceTest, LinesAreAppendedToAnExistingFile) {
    HANDLE file =
        CreateFileW(tracePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, "old\r\n", 5, &written, nullptr);
    // The handle shares nothing, so it must be closed before the trace can open the file.
    CloseHandle(file);
    serial.SetTraceFile(tracePath);
    serial.ACR120_Open(3, 0);
    serial.ACR120_Close(7);
    const std::string content = TraceContent();
    ASSERT_EQ(content.compare(0, 5, "old\r\n"), 0);
    const size_t first = content.find("ACR120_Open(3,0) = -2000\r\n");
    const size_t second = content.find("ACR120_Close(7) = -2020\r\n");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    // The two checks above are needed first: a missing second line gives npos, which would pass
    // this comparison.
    EXPECT_LT(first, second);
}

// The path changes while another thread makes traced calls, as when a
// program sets it while the card monitor polls: every line goes whole into
// one of the two files, and no other file is made.
TEST_F(TraceTest, PathChangingWhileCallsAreTraced) {
    // A folder of their own keeps the simulator's files out of the search below.
    const std::wstring traces = folder.Path() + L"\\traces";
    ASSERT_TRUE(CreateDirectoryW(traces.c_str(), nullptr));
    // One long and one short name: a path read while half changed would name a third file.
    const std::wstring first = traces + L"\\" + std::wstring(120, L'a') + L".log";
    const std::wstring second = traces + L"\\b.log";
    serial.SetTraceFile(first);
    const int calls = 400;
    std::atomic<bool> done{false};
    std::thread caller([&] {
        for (int i = 0; i < calls; ++i) {
            serial.ACR120_Close(7);
        }
        // Set after the last call, so the path keeps changing for as long as calls are made.
        done = true;
    });
    for (int i = 0; !done; ++i) {
        serial.SetTraceFile(i % 2 ? first : second);
    }
    caller.join();

    const std::regex line(
        "\\[\\d\\d:\\d\\d:\\d\\d\\]\\[tid=\\d+\\] ACR120_Close\\(7\\) = -2020\r\n");
    size_t lines = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((traces + L"\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        const std::wstring path = traces + L"\\" + found.cFileName;
        // The search also returns "." and "..". In a do-while loop, continue goes to the
        // condition, so the next entry is still fetched.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            continue;
        }
        EXPECT_TRUE(path == first || path == second) << "a file of another name";
        // TraceContent reads whatever tracePath names, so it is pointed at each file found.
        tracePath = path;
        const std::string content = TraceContent();
        size_t matched = 0;
        for (auto it = std::sregex_iterator(content.begin(), content.end(), line);
             it != std::sregex_iterator(); ++it) {
            matched += size_t(it->length());
            ++lines;
        }
        EXPECT_EQ(matched, content.size()) << "only whole lines";
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // Summed over both files: a lost line or one written twice changes the total.
    EXPECT_EQ(lines, size_t(calls));
}

TEST_F(TraceTest, TraceOffOrUnwritableNeverDisturbsTheCall) {
    // With no trace file set, writing counts as success and leaves no file behind.
    EXPECT_TRUE(serial.WriteTrace(L"nothing"));
    EXPECT_EQ(serial.ACR120_Open(0, 0), 0);
    EXPECT_EQ(GetFileAttributesW(tracePath.c_str()), INVALID_FILE_ATTRIBUTES);

    const std::wstring missing = folder.Path() + L"\\no\\such\\dir\\trace.log";
    serial.SetTraceFile(missing);
    // Closes the port opened above, and its result is still the driver's although the trace line
    // cannot be written.
    EXPECT_EQ(serial.ACR120_Close(0), 0);
    EXPECT_FALSE(serial.WriteTrace(L"x"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
}

} // namespace
