// Another program on a PC/SC reader's card, for the readersim tool.
#pragma once

#include <windows.h>

#include <string>

namespace readersim {

// command "hold": connects to the card at the port with mode "shared",
// "exclusive" or "transaction" (shared, holding a transaction), prints
// "holding PORT (MODE)", and keeps it for the milliseconds; "reset": connects
// and resets the card. 0 when done, 1 when the service refused.
int RunPeer(const std::wstring& command, const std::wstring& port, const std::wstring& mode,
            DWORD milliseconds);

} // namespace readersim
