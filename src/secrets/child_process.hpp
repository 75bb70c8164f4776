#pragma once
// Runs a program as a child process, without a shell, and waits for it.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qlr {

struct ChildOutput {
    int status = 0;  // the exit status; non-zero also when the child was killed by a signal
    std::string out;
    std::string err;
};

// Starts `program` with `args` (argv[0] is the program itself), hands it `input` on its
// standard input and closes that, and collects both outputs until it ends. The error is
// the system's error number when the program cannot be started.
std::expected<ChildOutput, int> run_child(const std::string& program, const std::vector<std::string>& args,
                                          std::string_view input);

}  // namespace qlr
