/*
 * Turns chaos settings, a stream and a call index into a fault, keeping no state, so equal inputs
 * give equal faults. DecideChaos mixes them into one 64-bit draw, picks the action by its
 * remainder and passes on the upper half as detail, from which ChaosFailureCode can choose an
 * error.
 */
#include "readersim/SimChaos.h"

#include "readerkit/reader/ACR120Api.h"

#include <cstring>

namespace readersim {

namespace {

// SplitMix64's finaliser: every input bit moves every output bit.
UINT64 Mix(UINT64 x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

ChaosDecision DecideChaos(const SimChaos& chaos, UINT32 stream, UINT32 index) {
    const UINT64 draw =
        Mix(Mix(Mix(chaos.seed) ^ chaos.session) ^ ((UINT64(stream) << 32) | index));
    const UINT32 roll = UINT32(draw % 10000);
    ChaosDecision decision;
    decision.detail = UINT32(draw >> 32);
    const struct {
        UINT16 chance;
        ChaosAction action;
    } actions[] = {{chaos.leaveBefore, ChaosAction::LeaveBefore},
                   {chaos.leaveAfter, ChaosAction::LeaveAfter},
                   {chaos.fail, ChaosAction::Fail},
                   {chaos.delay, ChaosAction::Delay},
                   {chaos.oddList, ChaosAction::OddList}};
    // The chances are laid end to end: with leaveBefore 100 and leaveAfter 50, rolls 0 to 99 leave
    // before, 100 to 149 leave after. A roll beyond the sum means no fault.
    UINT32 bound = 0;
    for (const auto& candidate : actions) {
        bound += candidate.chance;
        if (roll < bound) {
            decision.action = candidate.action;
            return decision;
        }
    }
    return decision;
}

INT16 ChaosFailureCode(const char* entry, UINT32 detail) {
    static const INT16 kAnyCall[] = {acr120::ERR_INTERNAL, acr120::ERR_NO_CARD,
                                     acr120::ERR_OPERATION_FAILED};
    // For a login, detail 7 gives the login error, while 8 falls through to the third general
    // code.
    if (std::strcmp(entry, "ACR120_Login") == 0 && detail % 4 == 3) {
        return acr120::ERR_LOGIN_FAILED;
    }
    return kAnyCall[detail % 3];
}

} // namespace readersim
