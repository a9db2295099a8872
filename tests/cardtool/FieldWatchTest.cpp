// cardtool's watch in-process: it reports what the monitor reports, and a
// monitor that cannot start is an error, not a watch that never sees a card.
#include "support/ReaderFixture.h"
#include "support/ThreadlessReader.h"

#include "cardtool/FieldWatch.h"

namespace {

using FieldWatchTest = ReaderFixture<CACR120Base>;

TEST_F(FieldWatchTest, PrintsTheCardThatArrives) {
    ConnectTo(L"COM1", L"card1k");
    CKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<std::wstring> lines;
    WatchField(*reader, 1, stop.Get(), [&](const std::wstring& line) { lines.push_back(line); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(12), L"  arrived  Mifare 1K  11223344");
}

TEST_F(FieldWatchTest, AMonitorThatCannotStartIsAnError) {
    ASSERT_TRUE(serialSim.PutCard(L"COM1", L"card1k"));
    CThreadlessReader<CACR120Base> threadless(ERROR_NOT_ENOUGH_MEMORY);
    threadless.SetPort(L"COM1");
    threadless.Connect();
    CKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<std::wstring> lines;
    try {
        WatchField(threadless, 1, stop.Get(),
                   [&](const std::wstring& line) { lines.push_back(line); });
        ADD_FAILURE() << "the watch started without its monitor";
    } catch (const CSystemException& error) {
        EXPECT_EQ(error.GetCode(), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    }
    EXPECT_TRUE(lines.empty());
}

} // namespace
