// A stand-in for the program: it updates its own file and restarts from it, as the
// shell does, so the tests can watch a real self-replacement and re-execution.
//   update_probe install-restart PACKAGE SIGNATURE_FILE PUBKEY_FILE
//   update_probe update   (asks the platform of $KELVARION_DEPLOYMENT)
// Exit codes: 2 usage, 10 refused package, 11 install failed, 12 restart failed,
// 20 no update, 21 check failed, 22 download or install failed.
#include <fstream>
#include <iterator>
#include <string>

#include "await_task.hpp"
#include "core/deployment.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "update/package.hpp"
#include "update/update.hpp"

namespace {

std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int install_restart(const char* package_file, const char* signature_file, const char* pubkey_file) {
    auto package = kv::update::verify_package(slurp(package_file), slurp(signature_file), slurp(pubkey_file));
    if (!package) return 10;
    auto self = kv::update::own_executable();
    if (!self || !kv::update::install_package(*package, *self)) return 11;
    (void)kv::update::restart_program();
    return 12;
}

int update() {
    auto deployment = kv::load_deployment();
    auto self = kv::update::own_executable();
    if (!deployment || !self) return 2;
    kv::Runtime runtime(2);
    kv::HttpClient client(kv::http_options_for(*deployment));
    std::string endpoint =
        "https://" + deployment->platform_host + "/api/kelvarion/update/{{target}}/{{arch}}/{{current_version}}";
    auto found = kv::test::await_task(runtime, kv::update::check_update(client, endpoint, "4.3.1"));
    if (!found) return 21;
    if (!*found) return 20;
    auto installed = kv::test::await_task(
        runtime, kv::update::download_and_install(client, **found, deployment->update_pubkey, *self, self->parent_path()));
    if (!installed) return 22;
    runtime.stop();
    (void)kv::update::restart_program();
    return 12;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "install-restart" && argc == 5) return install_restart(argv[2], argv[3], argv[4]);
    if (mode == "update" && argc == 2) return update();
    return 2;
}
