/// @file
/// The card monitor's window message, as a window receives it:
/// @verbatim
///   card arrival: wParam = (card type << 16) | 1    card removal: wParam = 0
///   lParam is always 0.
/// @endverbatim
#pragma once

#include "readerkit/win32/SystemHeaders.h"

/// The message both sample programs pass to StartMonitor.
const UINT WM_CARD_EVENT = 0x80A5;

/// Removes the card event messages still queued for the window. A window calls
/// it once the monitor has stopped: what the monitor posted before the stop
/// describes a field that is no longer watched.
void DiscardCardEvents(HWND window, UINT message) noexcept;
