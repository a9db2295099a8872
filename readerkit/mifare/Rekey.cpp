/*
 * Turns a re-key into one write request with the same new trailer for each sector, and leaves the
 * checking and ordering to the planner. RekeyCard throws on a plan problem before it carries
 * anything out. If a write fails, the plan and the progress count together give the sectors to
 * report before the exception goes on.
 */
#include "readerkit/mifare/Rekey.h"

#include <algorithm>

namespace {

const BYTE kKeySlot = 0;
// The maker's transport access conditions: data 000, trailer 001.
const BYTE kTransportData = 0, kTransportTrailer = 1;
const BYTE kGeneralPurpose = 0x00;

CMifareWriteRequest RekeyRequest(BYTE sectors, const BYTE currentKey[6], const BYTE newKeyA[6],
                                 const BYTE keyB[6],
                                 const std::vector<CMifareBlockTarget>& firstWrites) {
    CMifareWriteRequest request;
    request.targets = firstWrites;
    // The current key is tried first, and the new one then opens the sectors an earlier run
    // already changed.
    request.keys = {MifareKeyOf(currentKey), MifareKeyOf(newKeyA)};
    request.searchKeyB = false;
    request.stopAtFirstProblem = true;
    for (BYTE sector = 0; sector < sectors; ++sector) {
        CMifareBlockTarget trailer;
        trailer.block = MifareSectorBlocks(sector).back();
        MifareComposeTrailer(newKeyA, kTransportData, kTransportData, kTransportData,
                             kTransportTrailer, kGeneralPurpose, keyB, trailer.data);
        request.targets.push_back(trailer);
        // Giving both keys for the sector is what confirms them to the planner, which refuses a
        // changed trailer whose keys it cannot confirm.
        request.trailerKeys.push_back({sector, MIFARE_KEY_TYPE_A, MifareKeyOf(newKeyA)});
        request.trailerKeys.push_back({sector, MIFARE_KEY_TYPE_B, MifareKeyOf(keyB)});
    }
    return request;
}

// The sectors whose trailer the first `written` writes of the plan wrote.
void AddWrittenTrailers(const CMifareWritePlan& plan, size_t written, CRekeyReport& report) {
    // Writes are carried out in plan order, so the indexes below `written` are the ones that
    // succeeded.
    for (size_t i = 0; i < written; ++i) {
        if (MifareIsTrailer(plan.writes[i].block)) {
            report.rekeyed.push_back(MifareSectorOf(plan.writes[i].block));
        }
    }
    std::sort(report.rekeyed.begin(), report.rekeyed.end());
}

} // namespace

void RekeyCard(CACR120Mifare& reader, const BYTE currentKey[6], const BYTE newKeyA[6],
               const BYTE keyB[6], const std::vector<CMifareBlockTarget>& firstWrites,
               CRekeyReport* report) {
    CRekeyReport local;
    CRekeyReport& result = report != nullptr ? *report : local;
    result = CRekeyReport();
    CSectorLogin login(reader);
    const CMifareWritePlan plan = PlanWrites(
        login, RekeyRequest(reader.GetSectorCount(), currentKey, newKeyA, keyB, firstWrites));
    if (!plan.problems.empty()) {
        ThrowPlanProblem(login, plan);
    }
    // Added before any write, so that a failure report holds these sectors too.
    for (BYTE trailer : plan.trailersUnchanged) {
        result.rekeyed.push_back(MifareSectorOf(trailer));
    }
    CMifareWriteProgress progress;
    try {
        CarryOutWrites(login, plan, progress);
    } catch (...) {
        AddWrittenTrailers(plan, progress.written, result);
        // The unknown flag is set when a block write threw, and `written` is then the index of
        // that write. A failed login leaves it false.
        if (progress.unknown && MifareIsTrailer(plan.writes[progress.written].block)) {
            result.uncertain = MifareSectorOf(plan.writes[progress.written].block);
        }
        throw;
    }
    AddWrittenTrailers(plan, progress.written, result);
    reader.SetKey(FALSE, MIFARE_KEY_TYPE_A, kKeySlot, newKeyA);
}
