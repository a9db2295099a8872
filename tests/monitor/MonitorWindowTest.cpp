// Routing of the card event message to OnCardInserted / OnCardRemoved.
#include "readerkit/readerkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A base whose message processing handles one message of its own.
class CFakeWindow {
public:
    virtual ~CFakeWindow() = default;
    // Leaves the result alone unless it handles the message, so a test can tell from 42 that the
    // call got this far.
    virtual BOOL ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT& result, DWORD) {
        if (message == WM_APP + 1) {
            result = 42;
            return TRUE;
        }
        return FALSE;
    }
};

// Notes each handler call as text, so one comparison checks which handler ran, how often and with
// what type. The base is a parameter so that the tests can end the chain or let messages through
// to CFakeWindow.
template <class Base> class CRecorder : public CMonitorWindow<Base, WM_CARD_EVENT> {
public:
    void OnCardInserted(WORD cardType) override {
        calls.push_back("in" + std::to_string(cardType));
    }
    void OnCardRemoved() override { calls.push_back("out"); }
    std::vector<std::string> calls;
};

TEST(MonitorWindow, RoutesArrivalAndRemovalByTheLowByte) {
    struct Case {
        WPARAM wParam;
        const char* call;
    };
    // A low byte other than 0 is an arrival, with the card type in the high word: 0x000300FF gives
    // type 3. In 0x00020000 the low byte is 0, so it is a removal despite the 2. 0x00000100 sets a
    // bit just above the low byte and is a removal too.
    const Case cases[] = {{0x00010001, "in1"}, {0x00000001, "in0"}, {0x000300FF, "in3"},
                          {0x00020000, "out"}, {0x00000100, "out"}, {0, "out"}};
    for (const Case& c : cases) {
        CRecorder<MsgChainEnd<CFakeWindow>> window;
        // Starts at 7 so that the 0 checked below must have been set by the routing.
        LRESULT result = 7;
        EXPECT_TRUE(window.ProcessWindowMessage(nullptr, WM_CARD_EVENT, c.wParam, 99, result, 0));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(window.calls, std::vector<std::string>{c.call}) << std::hex << c.wParam;
    }
}

TEST(MonitorWindow, OtherMapsAndMessages) {
    CRecorder<CFakeWindow> window;
    LRESULT result = 7;
    // The last argument is the message map number. The same event that map 0 routes is left
    // unhandled in map 1.
    EXPECT_FALSE(window.ProcessWindowMessage(nullptr, WM_CARD_EVENT, 1, 0, result, 1));
    EXPECT_TRUE(window.calls.empty());
    EXPECT_TRUE(window.ProcessWindowMessage(nullptr, WM_APP + 1, 0, 0, result, 0));
    EXPECT_EQ(result, 42) << "handed to the base";
    CRecorder<MsgChainEnd<CFakeWindow>> ended;
    result = 7;
    EXPECT_FALSE(ended.ProcessWindowMessage(nullptr, WM_APP + 1, 0, 0, result, 0));
    EXPECT_EQ(result, 7) << "the chain end handles nothing and leaves the result";
}

} // namespace
