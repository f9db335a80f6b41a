// The command families' row table, as the command files name it: the rows and the frame
// are base/subcommand.h, which the session command shares.
#pragma once

#include "base/subcommand.h"

namespace vorn::cli {

using base::anyOperands;
using base::Family;
using base::findRow;
using base::joinRows;
using base::Row;
using base::Rows;
using base::UsageCheck;

}  // namespace vorn::cli
