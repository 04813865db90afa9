// A stand-in for the program: it updates its own file and restarts from it, as the
// shell does, so the tests can watch a real self-replacement and re-execution.
//   update_probe install-restart PACKAGE SIGNATURE_FILE PUBKEY_FILE
// Exit codes: 2 usage, 10 refused package, 11 install failed, 12 restart failed.
#include <fstream>
#include <iterator>
#include <string>

#include "update/package.hpp"

namespace {

std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::string(argv[1]) != "install-restart") return 2;
    auto package = kv::update::verify_package(slurp(argv[2]), slurp(argv[3]), slurp(argv[4]));
    if (!package) return 10;
    auto self = kv::update::own_executable();
    if (!self || !kv::update::install_package(*package, *self)) return 11;
    (void)kv::update::restart_program();
    return 12;
}
