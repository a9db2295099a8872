// personalize: every sector's key A changed, as CardMemo changes it.
#include "cardtool/commands/Commands.h"

#include "cardtool/FailureText.h"
#include "cardtool/KeyList.h"
#include "cardtool/PlanText.h"
#include "cardtool/ToolError.h"
#include "cardtool/commands/CommandSupport.h"
#include "tools/Utf8.h"

int PersonalizeCommand(const CCommandLine& line) {
    if (!(line.Has(L"--key") || line.Has(L"--key-hex")) ||
        !(line.Has(L"--new-key") || line.Has(L"--new-key-hex"))) {
        throw CUsageError();
    }
    const CMifareKey current = KeyOption(line, L"--key");
    const CMifareKey fresh = KeyOption(line, L"--new-key");
    CMifareKey transport;
    AccessKeyToKey(L"", transport.bytes);
    CACR120Mifare reader;
    Connect(reader, line.words[1]);
    CCardSession session(reader);
    CRekeyReport report;
    try {
        RekeyCard(reader, current.bytes, fresh.bytes, transport.bytes, {}, &report);
    } catch (const ICOMSrvException& error) {
        if (report.rekeyed.empty() && report.uncertain < 0) {
            throw CToolError(L"nothing was written: " + DescribeFailure(error),
                             FailureStatus(error));
        }
        const std::vector<BYTE> uncertain =
            report.uncertain < 0 ? std::vector<BYTE>() : std::vector<BYTE>{BYTE(report.uncertain)};
        PrintText(stderr, L"cardtool: " + line.words[1] + L": the new keys stopped: " +
                              DescribeFailure(error) + L"\n  sector(s) with the new key: " +
                              NumberList(report.rekeyed) +
                              L"\n  may or may not have it: sector(s) " + NumberList(uncertain) +
                              L"\n  the others keep the old key\n  " + FinishText(line) + L"\n");
        return 3;
    }
    PrintText(stdout, L"every sector's key A is now " + KeyToHex(fresh.bytes) + L"\n");
    return 0;
}
