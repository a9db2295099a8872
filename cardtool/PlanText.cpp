#include "cardtool/PlanText.h"

#include "cardtool/AccessText.h"

namespace {

std::wstring Number(int number) {
    return std::to_wstring(number);
}

std::wstring TrailerName(BYTE block, BYTE sector) {
    return L"trailer " + Number(block) + L" (sector " + Number(sector) + L")";
}

const wchar_t* KeyName(BYTE keyType) {
    return keyType == MIFARE_KEY_TYPE_A ? L"key A" : L"key B";
}

std::wstring NoWriterWhy(const CMifarePlanProblem& problem) {
    const MifareKeys writers = MifareDataRights(problem.condition).write;
    if (writers == MIFARE_KEYS_NONE) {
        return L"the card lets no key write it";
    }
    if (problem.keyBServesNothing) {
        return L"only a key B that serves for nothing could write it";
    }
    return std::wstring(L"no key given opens it as ") +
           (writers == MIFARE_KEYS_B ? L"key B" : L"the key that may write it");
}

} // namespace

std::wstring DescribePlanProblem(const CMifarePlanProblem& problem) {
    const std::wstring trailer = TrailerName(problem.block, problem.sector);
    switch (problem.kind) {
    case MIFARE_PLAN_NO_KEY:
        return L"sector " + Number(problem.sector) + L": no key given opens it";
    case MIFARE_PLAN_NOT_WRITABLE:
        return L"block " + Number(problem.block) +
               (problem.unread ? L" cannot be read to compare with the dump, and "
                               : L" differs from the dump, and ") +
               NoWriterWhy(problem) + L" (" + DescribeDataAccess(problem.condition) + L")";
    case MIFARE_PLAN_NOT_READABLE:
        return L"block " + Number(problem.block) +
               L": no key given may read it, to keep the bytes that stay (" +
               DescribeDataAccess(problem.condition) + L")";
    case MIFARE_PLAN_BAD_ACCESS_BITS:
        return trailer + L": its access bits contradict themselves; a card would take them and "
                         L"lock the sector for good";
    case MIFARE_PLAN_KEY_NOT_CONFIRMED:
        return trailer + L": its " + KeyName(problem.keyType) +
               L" is not known to be the card's or a key given for it: it does not open the "
               L"sector, the card does not show it, and no --trailer-key " +
               Number(problem.sector) + (problem.keyType == MIFARE_KEY_TYPE_A ? L":A" : L":B") +
               L":HEX gives it (a raw, EML or JSON dump holds zeros where the card hid a key: "
               L"restore without --trailers, or from a .mct or .nfc dump, which marks it "
               L"unknown)";
    case MIFARE_PLAN_LOCKS_SECTOR:
        return trailer + L": under its access conditions no key of it could write every block of "
                         L"the sector again";
    case MIFARE_PLAN_TRAILER_NOT_WRITABLE:
        return trailer + L": no key given may write its changes under the card's conditions (" +
               DescribeTrailerAccess(problem.condition) + L")";
    }
    return trailer;
}

std::wstring DescribeLeftOut(const CRestoreLeftOut& leftOut) {
    switch (leftOut.reason) {
    case RESTORE_SECTOR_UNREAD:
        return L"sector " + Number(leftOut.sector) +
               L": its trailer in the dump has no valid access bits (a sector the dump did not "
               L"read), left out";
    case RESTORE_BLOCK_NOT_WHOLE:
        return L"block " + Number(leftOut.block) +
               L": the file does not know all of its bytes, left out";
    case RESTORE_TRAILER_NOT_WHOLE:
        return TrailerName(leftOut.block, leftOut.sector) +
               L": it differs from the card's, and the file does not know all of its bytes, "
               L"left out";
    }
    return L"";
}

std::wstring NumberList(const std::vector<BYTE>& blocks) {
    if (blocks.empty()) {
        return L"none";
    }
    std::wstring text;
    for (size_t i = 0; i < blocks.size(); ++i) {
        text += (i == 0 ? L"" : i + 1 == blocks.size() ? L" and " : L", ") + Number(blocks[i]);
    }
    return text;
}
