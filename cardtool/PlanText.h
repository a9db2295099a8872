// cardtool's words for what the kit's write planner found: the problems that
// stop a restore, what it leaves out, and how far a restore that stopped got.
#pragma once

#include "readerkit/readerkit.h"

#include <string>
#include <vector>

std::wstring DescribePlanProblem(const CMifarePlanProblem& problem);
std::wstring DescribeLeftOut(const CRestoreLeftOut& leftOut);
// "4, 5 and 7" or "none".
std::wstring NumberList(const std::vector<BYTE>& blocks);
