// quorvex-cli's batch mode: one task per input file on the conversion component, run a
// few at a time, with the same output options for all.
#pragma once

#include <string>
#include <vector>

namespace qv::cli {

// Runs "[-j N] -o FOLDER --ext EXT [--progress-ms MS] [--quiet] [output options] FILE..."
// (the arguments after "--batch"); returns an exit status: 0 every task completed, 1 otherwise, 2 a usage
// error, 130 stopped by Ctrl-C.
int RunBatchCommand(const std::vector<std::string>& arguments);

} // namespace qv::cli
