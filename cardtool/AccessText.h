// A sector's access conditions in words, as cardtool prints them.
#pragma once

#include "readerkit/mifare/MifareAccess.h"

#include <string>

// "read A|B, write B" and the like, for a data block's condition.
std::wstring DescribeDataAccess(BYTE condition);
// "key A write A, access bits read A write A, key B read A write A" and the
// like, for a trailer's condition.
std::wstring DescribeTrailerAccess(BYTE condition);
// Bytes 6-8 of a trailer in words, for instance "data: read A|B, write A|B;
// trailer: key A write A, access bits read A write A, key B read A write A".
std::wstring DescribeAccess(const BYTE bits[3]);
