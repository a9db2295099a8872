// value: a value block read, set or changed.
#include "cardtool/commands/Commands.h"

#include "cardtool/CommandText.h"
#include "cardtool/FailureText.h"
#include "cardtool/ToolError.h"
#include "cardtool/ValueBlock.h"
#include "cardtool/commands/CommandSupport.h"
#include "tools/Utf8.h"

#include <cstdint>

int ValueCommand(const CCommandLine& line) {
    const BYTE block = BYTE(WholeNumber(line.words[2], 0, 255, L"BLOCK"));
    ValueOperation operation = VALUE_READ;
    LONG amount = 0;
    const struct {
        const wchar_t* option;
        ValueOperation operation;
    } changes[] = {{L"--set", VALUE_SET}, {L"--add", VALUE_ADD}, {L"--sub", VALUE_SUBTRACT}};
    for (const auto& change : changes) {
        if (!line.Has(change.option)) {
            continue;
        }
        if (operation != VALUE_READ) {
            throw CUsageError();
        }
        operation = change.operation;
        amount = WholeNumber(line.options.at(change.option), operation == VALUE_SET ? INT32_MIN : 0,
                             INT32_MAX, change.option);
    }
    const std::vector<CMifareKey> keys = KeysOf(line);
    CACR120Mifare reader;
    Connect(reader, line.words[1]);
    CCardSession session(reader);
    try {
        const LONG value = OperateOnValue(reader, block, operation, amount, keys);
        PrintText(stdout, std::to_wstring(value) + L"\n");
        return 0;
    } catch (const ICOMSrvException& error) {
        if (operation == VALUE_READ) {
            throw;
        }
        // Refused before the change, or by the card: the block is as it was.
        throw CToolError(L"nothing was written: " + DescribeFailure(error), FailureStatus(error));
    } catch (const CValueInDoubt& doubt) {
        const std::wstring number = std::to_wstring(block);
        const std::wstring port = ShownArgument(line.words[1]);
        PrintFailure(false,
                     line.words[1] + L": the change of block " + number + L" stopped: " +
                         doubt.why + L"\n  the block may or may not have changed: read it first (" +
                         (port.empty() ? L"cardtool value with the same port and block"
                                       : L"cardtool value " + port + L" " + number) +
                         L", with its keys)",
                     doubt.status);
        return 3;
    }
}
