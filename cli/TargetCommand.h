// quorvex-cli's catalogue commands: the list of targets, and converting files to one
// target with its preselected choices, as the application does when "确定" is pressed
// without changing anything.
#pragma once

#include <string>
#include <vector>

namespace qv::cli {

// "--list-targets": code, caption and extension of every target, one per line.
int RunListTargets();
// "--target CODE [-o FOLDER] [-j N] FILE...": 0 when every file converted, 1 otherwise,
// 2 a usage error, 130 stopped by Ctrl-C.
int RunTargetCommand(const std::vector<std::string>& arguments);

} // namespace qv::cli
