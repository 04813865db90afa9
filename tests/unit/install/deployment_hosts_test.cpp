// A deployment file that moves the platform or the web host: downloads from the new
// hosts are allowed and the runtime archives come from there, while what the file
// sets itself is kept as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/deployment.hpp"
#include "install/download.hpp"
#include "install/java_runtime.hpp"
#include "net/url.hpp"

namespace kv {
namespace {

// An address that cannot be parsed counts as not allowed.
bool allowed(const std::string& address, const Deployment& d) {
    auto url = parse_url(address);
    return url && is_allowed_download_url(*url, d);
}

TEST(DeploymentHosts, DerivedValuesFollowTheFileAndSetValuesWin) {
    const Deployment compiled = default_deployment();
    // Entry 0 of the list follows the platform host and entry 1 the web host; the rest stay as
    // compiled. The copy leaves compiled untouched for the other cases.
    auto list = [&](std::string first, std::string second) {
        auto hosts = compiled.download_hosts;
        hosts[0] = std::move(first);
        hosts[1] = std::move(second);
        return hosts;
    };
    // Names neither the moved platform nor the web host, so a list whose first entries were
    // replaced after reading would differ from it.
    const std::vector<std::string> kOwnList = {"own.test", "a.test", "b.test", "c.test", "d.test", "e.test",
                                               "f.test",   "g.test", "h.test", "i.test", "j.test"};
    const std::string& web = compiled.web_host;
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> hosts;  // the allow-list
        std::string runtimes_on;         // the host of "classic" and "industrial"
        std::string aether;              // the "aether" runtime's address
    };
    // The path stays fixed when the web host moves, so the expected address is just a host put in
    // front of it.
    const std::string kJava = "/launcher/java/OpenJDK21U-jre_x64_linux_hotspot_21.0.13.1_2.zip";
    const Case kCases[] = {
        {"nothing moved", "{}", compiled.download_hosts, web, "https://" + web + kJava},
        {"platform host", R"({"platform_host":"127.0.0.1"})", list("127.0.0.1", web), web, "https://" + web + kJava},
        {"web host", R"({"web_host":"www.example.test"})", list(compiled.platform_host, "www.example.test"),
         "www.example.test", "https://www.example.test" + kJava},
        {"both hosts", R"({"platform_host":"10.0.0.7","web_host":"www.example.test"})",
         list("10.0.0.7", "www.example.test"), "www.example.test", "https://www.example.test" + kJava},
        {"list of its own", R"({"platform_host":"127.0.0.1","download_hosts":)" + nlohmann::json(kOwnList).dump() + "}",
         kOwnList, web, "https://" + web + kJava},
        {"runtime of its own",
         R"({"web_host":"www.example.test","java_runtimes":{"aether":{"url":"https://cdn.test/21.zip","sha256":"","size":1}}})",
         list(compiled.platform_host, "www.example.test"), "www.example.test", "https://cdn.test/21.zip"},
    };
    for (const auto& c : kCases) {
        auto d = apply_deployment_json(compiled, c.file);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->download_hosts, c.hosts) << c.name;
        EXPECT_EQ(java_runtime_for(*d, "aether").file.url, c.aether) << c.name;
        for (auto id : {"classic", "industrial"}) {
            // For these two just the host is compared; none of the cases sets an address for them,
            // so they have to follow the web host.
            auto url = parse_url(java_runtime_for(*d, id).file.url);
            ASSERT_TRUE(url) << c.name << " " << id;
            EXPECT_EQ(url->host, c.runtimes_on) << c.name << " " << id;
        }
    }
}

// What a player sees: a deployment that names only its platform can download from it.
TEST(DeploymentHosts, APlatformOfItsOwnIsAllowedAndTheCompiledOneNoLonger) {
    auto d = apply_deployment_json(default_deployment(), R"({"platform_host":"127.0.0.1","web_host":"w.test"})");
    ASSERT_TRUE(d);
    EXPECT_TRUE(allowed("https://127.0.0.1/files/client.jar", *d));
    EXPECT_TRUE(allowed("https://w.test/launcher/java/a.zip", *d));
    // A moved host takes its predecessor's place in the list and is not added beside it.
    EXPECT_FALSE(allowed("https://" + default_deployment().platform_host + "/files/client.jar", *d));
    EXPECT_FALSE(allowed("https://" + default_deployment().web_host + "/launcher/java/a.zip", *d));
    // Ties the two derived values together: a runtime address built from the new web host must
    // also pass the list built from it, or its download would be refused.
    for (auto id : {"classic", "industrial", "aether"}) {
        EXPECT_TRUE(allowed(java_runtime_for(*d, id).file.url, *d)) << id;
    }
}

}  // namespace
}  // namespace kv
