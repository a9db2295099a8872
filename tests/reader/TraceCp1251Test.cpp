// Runs with LC_ALL=ru_RU.UTF-8: the trace line is converted with code page 1251.
#include "support/SimFixture.h"

#include "readerkit/reader/ACR120Dll.h"
#include "readerkit/reader/ACR120UDll.h"
#include "readerkit/readerkit.h"

#include <gtest/gtest.h>

namespace {

TEST(TraceCodePage, CyrillicTextIsWrittenInCp1251) {
    // The expected bytes hold only under code page 1251, so any other active code page stops the
    // test here instead of failing on the file's content.
    ASSERT_EQ(GetACP(), 1251u);
    SimStateFolder folder;
    CreateDirectoryW(folder.Path().c_str(), nullptr);
    CACR120Dll serial;
    const std::wstring path = folder.Path() + L"\\trace.log";
    serial.SetTraceFile(path);
    ASSERT_TRUE(serial.WriteTrace(L"Ридер"));
    std::vector<BYTE> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    char buffer[256];
    DWORD read = 0;
    ReadFile(file, buffer, sizeof buffer, &read, nullptr);
    CloseHandle(file);
    const std::string content(buffer, read);
    // Five letters become five bytes, the capital one D0 and its small form F0; UTF-8 would need
    // ten. The leading "] " ties the text to the end of the line's prefix.
    EXPECT_NE(content.find("] \xD0\xE8\xE4\xE5\xF0\r\n"), std::string::npos) << content;
}

} // namespace
