/// @file
/// Routing of the card monitor's message to a window class as two overridable
/// operations, in the message-map scheme of the window library: a class offers
/// ProcessWindowMessage(window, message, wParam, lParam, result, mapId) and
/// chains what it does not handle to its base.
///
/// @verbatim
///   CMonitorWindow<Base, MessageNumber>  MessageNumber -> OnCardInserted / OnCardRemoved
///   MsgChainEnd<Base>                    ends a chain on a base without a message map
/// @endverbatim
#pragma once

#include "readerkit/win32/SystemHeaders.h"

/// @cond INTERNAL
/// The end of a message map chain, on a base window class that has none.
template <class Base> class MsgChainEnd : public Base {
public:
    /// Handles nothing: the message goes to the default handling.
    virtual BOOL ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD) { return FALSE; }
};
/// @endcond

/// A window class that receives the card monitor's message MessageNumber
/// (CardEvents.h) as OnCardInserted and OnCardRemoved, on the window's own
/// thread, and passes every other message to Base.
template <class Base, UINT MessageNumber> class CMonitorWindow : public Base {
public:
    /// Handles MessageNumber of map 0 (result 0, TRUE); any other message or
    /// map goes to Base.
    virtual BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      LRESULT& result, DWORD mapId) {
        if (mapId != 0) {
            return FALSE;
        }
        if (message != MessageNumber) {
            return Base::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
        }
        // Arrival when the low byte is set, the card type in the high word.
        if (LOBYTE(wParam) != 0) {
            OnCardInserted(HIWORD(wParam));
        } else {
            OnCardRemoved();
        }
        result = 0;
        return TRUE;
    }

    /// A card came into the field; cardType is a CardType. Does nothing.
    virtual void OnCardInserted(WORD /*cardType*/) {}
    /// The card left the field. Does nothing.
    virtual void OnCardRemoved() {}
};
