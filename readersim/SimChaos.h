// Chaos: seeded faults at random driver calls, for soaks. Each decision comes
// from the seed, the session and the call's index in its stream: the calls of
// the thread that set chaos (the session's), or those of every other thread
// (the card monitor's polls, which run on the clock). A session therefore
// replays with the same faults.
#pragma once

#include <windows.h>

namespace readersim {

// The control's settings; chances are per 10,000 calls.
struct SimChaos {
    UINT32 seed;
    UINT32 session;
    UINT16 leaveBefore; // the cards leave the field before the call
    UINT16 leaveAfter;  // the call takes effect, then the cards leave (-3000)
    UINT16 fail;        // the call fails with a driver code, without effect
    UINT16 delay;       // the call is delayed
    UINT16 oddList;     // a list call: an extra card, or another card swapped in
    UINT16 maxDelayMilliseconds;
};

enum class ChaosAction { None, LeaveBefore, LeaveAfter, Fail, Delay, OddList };

struct ChaosDecision {
    ChaosAction action = ChaosAction::None;
    UINT32 detail = 0; // a further random number for the action's choices
};

const UINT32 CHAOS_SESSION_STREAM = 0;
const UINT32 CHAOS_POLL_STREAM = 1;

ChaosDecision DecideChaos(const SimChaos& chaos, UINT32 stream, UINT32 index);

// The driver code a failing call gives: one its entry point may return, and
// never a trailer write's read-back code, which means the write was done.
INT16 ChaosFailureCode(const char* entry, UINT32 detail);

} // namespace readersim
